// Reads the back end's C++ sources (node only, for the contract tests): the command rows, what
// each handler reads from its arguments and whether it answers anything but null, and the
// events it emits. Files are found by walking src/, so moving a file does not break the reading.
import { readdirSync, readFileSync } from 'node:fs'
import { join, resolve } from 'node:path'

export const SOURCE_ROOT = resolve(__dirname, '../../../src')

export interface SourceFile {
  path: string
  text: string
}

function walk(dir: string, out: SourceFile[]): void {
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const path = join(dir, entry.name)
    if (entry.isDirectory()) walk(path, out)
    else if (/\.(cpp|hpp)$/.test(entry.name)) out.push({ path, text: stripComments(readFileSync(path, 'utf8')) })
  }
}

let cached: SourceFile[] | null = null
export function backEndFiles(): SourceFile[] {
  if (!cached) walk(SOURCE_ROOT, (cached = []))
  return cached
}

/** Blanks comments (keeping line breaks and string literals), so a commented-out line is not read. */
export function stripComments(text: string): string {
  let out = ''
  let i = 0
  while (i < text.length) {
    const c = text[i]
    const n = text[i + 1]
    if (c === '/' && n === '/') {
      while (i < text.length && text[i] !== '\n') i++
    } else if (c === '/' && n === '*') {
      const end = text.indexOf('*/', i + 2)
      const stop = end < 0 ? text.length : end + 2
      out += text.slice(i, stop).replace(/[^\n]/g, ' ')
      i = stop
    } else if (c === 'R' && n === '"' && !/\w/.test(text[i - 1] ?? '')) {
      // A raw string: R"delim( … )delim"
      const open = text.indexOf('(', i + 2)
      const delim = text.slice(i + 2, open)
      const end = text.indexOf(')' + delim + '"', open)
      const stop = end < 0 ? text.length : end + delim.length + 2
      out += text.slice(i, stop)
      i = stop
    } else if (c === '"' || (c === "'" && !/[0-9a-fA-F]/.test(text[i - 1] ?? ''))) {
      // A string or character literal (a digit separator like 1'000 is not one).
      let j = i + 1
      while (j < text.length && text[j] !== c && text[j] !== '\n') j += text[j] === '\\' ? 2 : 1
      out += text.slice(i, j + 1)
      i = j + 1
    } else {
      out += c
      i++
    }
  }
  return out
}

/** The text between the brace at `open` and its match; literals are skipped. */
export function blockAt(text: string, open: number): string {
  let depth = 0
  for (let i = open; i < text.length; i++) {
    const c = text[i]
    if (c === '"' || c === "'") {
      if (c === "'" && /[0-9a-fA-F]/.test(text[i - 1] ?? '')) continue
      let j = i + 1
      while (j < text.length && text[j] !== c) j += text[j] === '\\' ? 2 : 1
      i = j
    } else if (c === '{') depth++
    else if (c === '}' && --depth === 0) return text.slice(open + 1, i)
  }
  return text.slice(open + 1)
}

/** Command name → the simple name of its handler function, from the rows `{"name", Mode::…, fn}`. */
export function commandRows(): Map<string, string> {
  const rows = new Map<string, string>()
  for (const f of backEndFiles())
    for (const m of f.text.matchAll(/\{"([a-z0-9_]+)",\s*Mode::\w+,\s*(?:[\w:]+::)?(\w+)\}/g)) rows.set(m[1], m[2])
  return rows
}

interface Definition {
  file: SourceFile
  body: string
}

/** Functions defined with a `shell::Invocation&` parameter: name → definitions (overloads share a name). */
function invocationFunctions(): Map<string, Definition[]> {
  const fns = new Map<string, Definition[]>()
  const definition = /\b([A-Za-z_]\w*)\s*\(([^()]*\bInvocation\s*&[^()]*)\)\s*(?:const\s*)?(?:->\s*[^{};]+)?\{/g
  for (const file of backEndFiles()) {
    for (const m of file.text.matchAll(definition)) {
      const body = blockAt(file.text, m.index! + m[0].length - 1)
      fns.set(m[1], [...(fns.get(m[1]) ?? []), { file, body }])
    }
  }
  return fns
}

export interface HandlerFacts {
  /** Argument keys read, directly or through a helper that takes the invocation. */
  keys: Set<string>
  /** Keys read as optional (absent or null is accepted). */
  optionalKeys: Set<string>
  /** What its successful returns answer: only null, some value, or not known from the text. */
  answer: Answer
  /** The keys of the object it answers, when every answer is a JSON object written out in place. */
  objectKeys: Set<string> | null
}
type Answer = 'null' | 'value' | 'unknown'

// A return that is a failure (or an answer given later through a LateReply), not an answer; a
// chat turn's `running.failed(…)` hands its failure back.
const FAILURE_RETURN =
  /^(?:std::move\(\w+\)\.take_error\(\)|\w+\.take_error\(\)|fail\(|\w+\.failed\(|args::detail::invalid_args\(|(?:core::)?Answer::later\(\))/
const NULL_RETURN = /^(?:(?:nlohmann::)?json\(nullptr\)|nullptr)$/
const VALUE_RETURN = /^(?:(?:nlohmann::)?(?:ordered_)?json\s*[({]|json::|(?:core::)?Answer::Text\{|[\w:]*serialize_\w+\()/

function returnsOf(body: string): string[] {
  // Lambdas inside the body return their own values: their blocks are blanked first.
  let plain = body
  for (const m of body.matchAll(/\]\s*(?:\([^()]*\))?\s*(?:mutable\s*)?(?:->\s*[^{};]+)?\{/g)) {
    const inner = blockAt(body, m.index! + m[0].length - 1)
    plain = plain.replace(inner, ' '.repeat(inner.length))
  }
  return [...plain.matchAll(/\breturn\s+([^;]*);/g)].map((m) => m[1].trim())
}

function combine(answers: Answer[]): Answer {
  if (answers.includes('value')) return 'value'
  if (answers.length > 0 && answers.every((a) => a === 'null')) return 'null'
  return 'unknown'
}

// What one returned expression answers; a call of a helper of the same file that makes an
// answer is followed (`null_answer()`, `done(status)`).
function classifyReturn(expr: string, file: SourceFile, depth: number): Answer {
  const wrapped = /^(?:core::)?Answer\((.*)\)$/s.exec(expr)
  if (wrapped) expr = wrapped[1].trim()
  if (NULL_RETURN.test(expr)) return 'null'
  if (VALUE_RETURN.test(expr)) return 'value'
  const call = /^([A-Za-z_]\w*)\(/.exec(expr)
  if (!call || depth > 3) return 'unknown'
  const def = new RegExp(`Answer>?\\s+${call[1]}\\s*\\([^()]*\\)\\s*\\{`).exec(file.text)
  if (!def) return 'unknown'
  const body = blockAt(file.text, def.index + def[0].length - 1)
  return classifyBody(body, file, depth + 1)
}

function classifyBody(body: string, file: SourceFile, depth: number): Answer {
  const returns = returnsOf(body).filter((r) => !FAILURE_RETURN.test(r))
  return combine(returns.map((r) => classifyReturn(r, file, depth)))
}

// The top-level keys of a returned `json{{"k", v}, ...}` (or `json({...})`); null for anything else.
function answerKeys(expr: string): string[] | null {
  const wrapped = /^(?:core::)?Answer\((.*)\)$/s.exec(expr)
  if (wrapped) expr = wrapped[1].trim()
  const m = /^(?:nlohmann::)?(?:ordered_)?json\s*(?:\(\s*)?\{/.exec(expr)
  if (!m) return null
  const keys = literalKeys(blockAt(expr, m[0].length - 1))
  return keys && keys.length > 0 ? keys : null
}

// The keys set on a local object that is then returned: `json out = json::object(); out["k"] = …`.
function builtKeys(name: string, body: string): string[] | null {
  if (!new RegExp(`\\b(?:nlohmann::)?(?:ordered_)?json\\s+${name}\\s*(?:=\\s*(?:nlohmann::)?json::object\\(\\)|;|\\{\\s*\\})`).test(body)) return null
  const keys = [...body.matchAll(new RegExp(`\\b${name}\\["([^"]+)"\\]\\s*=[^=]`, 'g'))].map((m) => m[1])
  return keys.length > 0 ? keys : null
}

// A helper that writes the answer (`json auth_state_to_json(…) {`), anywhere in the back end.
function helperBody(name: string): string | null {
  for (const f of backEndFiles()) {
    const def = new RegExp(`(?:^|\\n)\\s*(?:static\\s+)?(?:nlohmann::)?(?:ordered_)?json\\s+(?:\\w+::)*${name}\\s*\\([^()]*\\)\\s*(?:const\\s*)?\\{`).exec(f.text)
    if (def) return blockAt(f.text, def.index + def[0].length - 1)
  }
  return null
}

function objectKeysOf(body: string, depth = 0): Set<string> | null {
  const returns = returnsOf(body).filter((r) => !FAILURE_RETURN.test(r))
  if (returns.length === 0) return null
  const all = new Set<string>()
  for (const r of returns) {
    const local = /^(?:(?:core::)?Answer\()?(?:std::move\()?([A-Za-z_]\w*)\)?\)?$/.exec(r)
    const helper = /^(?:(?:core::)?Answer\()?(?:\w+::)*([A-Za-z_]\w*)\(/.exec(r)
    const inner = !local && helper && depth < 2 && !/^(?:nlohmann::)?(?:ordered_)?json$/.test(helper[1]) ? helperBody(helper[1]) : null
    const keys = local ? builtKeys(local[1], body) : inner !== null ? [...(objectKeysOf(inner, depth + 1) ?? [])] : answerKeys(r)
    if (!keys || keys.length === 0) return null
    keys.forEach((k) => all.add(k))
  }
  return all
}

let facts: Map<string, HandlerFacts> | null = null

/** Facts of every command handler in the rows, by command name. */
export function handlerFacts(): Map<string, HandlerFacts> {
  if (facts) return facts
  const fns = invocationFunctions()
  const keysOf = (name: string, seen: Set<string>): { keys: Set<string>; optional: Set<string> } => {
    const keys = new Set<string>()
    const optional = new Set<string>()
    if (seen.has(name)) return { keys, optional }
    seen.add(name)
    for (const { body } of fns.get(name) ?? []) {
      for (const m of body.matchAll(/\b(opt_arg|arg)\s*(?:<[^;()]*>)?\s*\(\s*inv\s*,\s*"([^"]+)"/g)) {
        keys.add(m[2])
        if (m[1] === 'opt_arg') optional.add(m[2])
      }
      for (const m of body.matchAll(/\bargs::(required|optional)\s*<[^;()]*>\s*\(\s*inv\.args\s*,[^,]*,\s*"([^"]+)"/g)) {
        keys.add(m[2])
        if (m[1] === 'optional') optional.add(m[2])
      }
      // Helpers handed the invocation read arguments too.
      for (const m of body.matchAll(/\b([A-Za-z_]\w*)\s*\(\s*inv\s*[,)]/g)) {
        if (m[1] === 'arg' || m[1] === 'opt_arg' || !fns.has(m[1])) continue
        const inner = keysOf(m[1], seen)
        inner.keys.forEach((k) => keys.add(k))
        inner.optional.forEach((k) => optional.add(k))
      }
    }
    return { keys, optional }
  }
  facts = new Map()
  for (const [command, fn] of commandRows()) {
    const defs = fns.get(fn) ?? []
    const { keys, optional } = keysOf(fn, new Set())
    const answer = defs.length === 1 ? classifyBody(defs[0].body, defs[0].file, 0) : 'unknown'
    const objectKeys = defs.length === 1 ? objectKeysOf(defs[0].body) : null
    facts.set(command, { keys, optionalKeys: optional, answer, objectKeys })
  }
  return facts
}

export interface EmitSite {
  event: string
  where: string
  /** The payload's member names when it is written as a `json{{"key", …}, …}` literal, else null. */
  keys: string[] | null
}

// Member names of an object literal `{{"a", x}, {"b", json{…}}}`: the first string of each
// element at the top level.
function literalKeys(block: string): string[] | null {
  const keys: string[] = []
  let i = 0
  while (i < block.length) {
    const c = block[i]
    if (c === '{') {
      const element = blockAt(block, i)
      const key = /^\s*"([^"]*)"\s*,/.exec(element)
      if (!key) return null
      keys.push(key[1])
      i += element.length + 2
    } else if (c === ',' || /\s/.test(c)) i++
    else return null
  }
  return keys
}

/** Every `emit(…)` / `emit_ordered(…)` of the back end (the shell's relaying of page events aside). */
export function emitSites(): { sites: EmitSite[]; unnamed: string[] } {
  const sites: EmitSite[] = []
  const unnamed: string[] = []
  for (const f of backEndFiles()) {
    const rel = f.path.slice(SOURCE_ROOT.length + 1)
    for (const m of f.text.matchAll(/\b(\w+)(?:\.|->)emit(?:_ordered)?\(\s*([^,)]*)/g)) {
      const where = `${rel}:${f.text.slice(0, m.index).split('\n').length}`
      const literal = /^"([^"]+)"$/.exec(m[2].trim())
      if (!literal) {
        // `progress.emit(row, …)` is a helper of its own that calls emit with a name inside.
        if (/app/i.test(m[1])) unnamed.push(`emit(${m[2].trim()}, …)`)
        continue
      }
      const rest = f.text.slice(m.index! + m[0].length)
      const object = /^\s*,\s*(?:nlohmann::)?json\s*\{/.exec(rest)
      const keys = object ? literalKeys(blockAt(rest, object[0].length - 1)) : null
      sites.push({ event: literal[1], where, keys })
    }
  }
  return { sites, unnamed }
}
