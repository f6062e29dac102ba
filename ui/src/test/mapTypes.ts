// Reads the typed command and event maps with the TypeScript checker (node only, for the
// contract tests): per command its argument keys and whether its answer is exactly null, per
// event the member names of each form its payload may take.
import ts from 'typescript'
import { resolve } from 'node:path'

export interface CommandType {
  /** Argument key → whether the page may leave it out. */
  args: Map<string, boolean>
  /** The answer type as written by the checker, e.g. `null`, `string`, `AuthState`. */
  result: string
  resultIsNull: boolean
  /** The members of the answer when it is one object type (null left out): name → may be absent. */
  resultMembers: Map<string, boolean> | null
}

/** One form of an event's payload: member name → whether it may be absent. Null: not an object. */
export type PayloadForm = Map<string, boolean> | null

function checkerFor(file: string) {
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
  const iface = (name: string) =>
    source.statements.find((s): s is ts.InterfaceDeclaration => ts.isInterfaceDeclaration(s) && s.name.text === name)!
  return { checker, iface }
}

function members(checker: ts.TypeChecker, type: ts.Type): Map<string, boolean> {
  const out = new Map<string, boolean>()
  for (const p of checker.getPropertiesOfType(type)) out.set(p.name, (p.flags & ts.SymbolFlags.Optional) !== 0)
  return out
}

export function commandTypes(): Map<string, CommandType> {
  const { checker, iface } = checkerFor(resolve(__dirname, '../frame/commands.ts'))
  const map = iface('CommandMap')
  const out = new Map<string, CommandType>()
  for (const entry of checker.getPropertiesOfType(checker.getTypeAtLocation(map))) {
    const entryType = checker.getTypeOfSymbolAtLocation(entry, map)
    const argsType = checker.getTypeOfSymbolAtLocation(entryType.getProperty('args')!, map)
    const resultType = checker.getTypeOfSymbolAtLocation(entryType.getProperty('result')!, map)
    const forms = (resultType.isUnion() ? resultType.types : [resultType]).filter((t) => t.flags !== ts.TypeFlags.Null)
    const single = forms.length === 1 ? forms[0] : null
    const isObject =
      single !== null &&
      (single.flags & ts.TypeFlags.Object) !== 0 &&
      !checker.isArrayType(single) &&
      checker.getIndexInfosOfType(single).length === 0
    out.set(entry.name, {
      args: members(checker, argsType),
      result: checker.typeToString(resultType),
      resultIsNull: resultType.flags === ts.TypeFlags.Null,
      resultMembers: isObject ? members(checker, single) : null,
    })
  }
  return out
}

/** Event name → the forms of its payload (a union gives several). */
export function eventTypes(): Map<string, PayloadForm[]> {
  const { checker, iface } = checkerFor(resolve(__dirname, '../frame/events.ts'))
  const map = iface('EventMap')
  const out = new Map<string, PayloadForm[]>()
  for (const entry of checker.getPropertiesOfType(checker.getTypeAtLocation(map))) {
    const type = checker.getTypeOfSymbolAtLocation(entry, map)
    const forms = type.isUnion() ? type.types : [type]
    out.set(
      entry.name,
      forms.map((t) =>
        t.flags & ts.TypeFlags.Object && !checker.isArrayType(t) && checker.getIndexInfosOfType(t).length === 0
          ? members(checker, t)
          : null,
      ),
    )
  }
  return out
}
