// Real git repositories for the Code page's tests and benchmark: the installed git with a pinned
// author and pinned dates, no user or system configuration, and "main" as the first branch.
import { execFileSync } from 'node:child_process'
import { mkdirSync, writeFileSync } from 'node:fs'
import { dirname, join } from 'node:path'

export const AUTHOR = 'Ada Tester'
const BASE_SECONDS = Date.parse('2026-01-05T09:00:00Z') / 1000

function env(seconds) {
  const date = `@${seconds} +0000`
  return {
    ...process.env,
    GIT_CONFIG_NOSYSTEM: '1',
    GIT_CONFIG_GLOBAL: '/dev/null',
    GIT_AUTHOR_NAME: AUTHOR,
    GIT_AUTHOR_EMAIL: 'ada@example.test',
    GIT_COMMITTER_NAME: AUTHOR,
    GIT_COMMITTER_EMAIL: 'ada@example.test',
    GIT_AUTHOR_DATE: date,
    GIT_COMMITTER_DATE: date,
  }
}

export function git(cwd, args, { input, at = 0 } = {}) {
  return execFileSync('git', args, { cwd, env: env(BASE_SECONDS + at), input, encoding: 'utf8', maxBuffer: 256 * 1024 * 1024 })
}

/** Writes files (path → text or Buffer) below `dir`, making folders on the way. */
export function writeFiles(dir, files) {
  for (const [path, content] of Object.entries(files)) {
    mkdirSync(dirname(join(dir, path)), { recursive: true })
    writeFileSync(join(dir, path), content)
  }
}

/**
 * A repository in `dir` with one commit per entry of `commits` ({ message, files }), an hour
 * apart, oldest first.
 */
export function makeRepo(dir, commits) {
  mkdirSync(dir, { recursive: true })
  git(dir, ['-c', 'init.defaultBranch=main', 'init', '-q'])
  commits.forEach(({ message, files }, i) => {
    writeFiles(dir, files)
    git(dir, ['add', '-A'])
    git(dir, ['commit', '-q', '-m', message], { at: i * 3600 })
  })
  return dir
}

/**
 * A repository of `count` commits made through fast-import (each touching one small file), whose
 * newest commit adds `diffLines` lines in one file.
 */
export function makeLongHistory(dir, count, diffLines) {
  mkdirSync(dir, { recursive: true })
  git(dir, ['-c', 'init.defaultBranch=main', 'init', '-q'])
  const parts = []
  const blob = (text) => `data ${Buffer.byteLength(text)}\n${text}\n`
  for (let i = 0; i < count; i++) {
    const when = BASE_SECONDS + i * 60
    const message = `Commit number ${i + 1}`
    parts.push(`commit refs/heads/main\nmark :${i + 1}\nauthor ${AUTHOR} <ada@example.test> ${when} +0000\ncommitter ${AUTHOR} <ada@example.test> ${when} +0000\n`)
    parts.push(blob(message))
    if (i > 0) parts.push(`from :${i}\n`)
    parts.push(`M 100644 inline notes/file-${i % 50}.txt\n${blob(`change ${i}\n`)}`)
    if (i === count - 1) {
      const big = Array.from({ length: diffLines }, (_, n) => `line ${n + 1} of the large change, some text to make it wide`).join('\n') + '\n'
      parts.push(`M 100644 inline big.txt\n${blob(big)}`)
    }
    parts.push('\n')
  }
  git(dir, ['fast-import', '--quiet'], { input: parts.join('') })
  git(dir, ['checkout', '-q', 'main'])
  return dir
}
