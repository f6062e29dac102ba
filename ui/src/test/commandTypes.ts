// Reads the typed command map with the TypeScript checker (node only, for the contract tests):
// per command, its argument keys and whether its answer is typed as exactly null.
import ts from 'typescript'
import { resolve } from 'node:path'

export interface CommandType {
  /** Argument key → whether the page may leave it out. */
  args: Map<string, boolean>
  /** The answer type as written by the checker, e.g. `null`, `string`, `AuthState`. */
  result: string
  resultIsNull: boolean
}

export function commandTypes(): Map<string, CommandType> {
  const file = resolve(__dirname, '../frame/commands.ts')
  const program = ts.createProgram([file], {
    strict: true,
    target: ts.ScriptTarget.ES2022,
    module: ts.ModuleKind.ESNext,
    moduleResolution: ts.ModuleResolutionKind.Bundler,
    jsx: ts.JsxEmit.ReactJSX,
    skipLibCheck: true,
    noEmit: true,
    types: [],
  })
  const checker = program.getTypeChecker()
  const source = program.getSourceFile(file)!
  const map = source.statements.find(
    (s): s is ts.InterfaceDeclaration => ts.isInterfaceDeclaration(s) && s.name.text === 'CommandMap',
  )!
  const out = new Map<string, CommandType>()
  for (const entry of checker.getPropertiesOfType(checker.getTypeAtLocation(map))) {
    const entryType = checker.getTypeOfSymbolAtLocation(entry, map)
    const argsType = checker.getTypeOfSymbolAtLocation(entryType.getProperty('args')!, map)
    const resultType = checker.getTypeOfSymbolAtLocation(entryType.getProperty('result')!, map)
    const args = new Map<string, boolean>()
    for (const p of checker.getPropertiesOfType(argsType)) args.set(p.name, (p.flags & ts.SymbolFlags.Optional) !== 0)
    out.set(entry.name, {
      args,
      result: checker.typeToString(resultType),
      resultIsNull: resultType.flags === ts.TypeFlags.Null,
    })
  }
  return out
}
