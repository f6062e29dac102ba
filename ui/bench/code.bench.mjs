// Benchmark (not a timed test): the Code page on a real repository of 5,000 commits whose newest
// commit adds 10,000 lines. Prints the time from choosing the project to its history on screen,
// from choosing that commit to its diff on screen, the rows the diff view drew, and the page's
// heap after each.
//
//   ORLO_TESTHOST=../build/orlo-desktop-testhost node bench/code.bench.mjs
import assert from 'node:assert/strict'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { makeLongHistory, makeRepo } from '../e2e/gitRepos.mjs'
import { skipReason } from '../e2e/harness.mjs'
import { ipc, signedInSession } from '../e2e/session.mjs'

const COMMITS = Number(process.env.ORLO_BENCH_COMMITS ?? 5000)
const DIFF_LINES = Number(process.env.ORLO_BENCH_DIFF_LINES ?? 10_000)
const ROUNDS = 5

const skip = skipReason()
if (skip) {
  console.log(`skipped: ${skip}`)
  process.exit(0)
}

const work = mkdtempSync(join(tmpdir(), 'orlo-bench-code-'))
let t = Date.now()
const big = makeLongHistory(join(work, 'big'), COMMITS, DIFF_LINES)
const small = makeRepo(join(work, 'small'), [{ message: 'one', files: { 'a.txt': 'a\n' } }])
console.log(`repository of ${COMMITS} commits made in ${Date.now() - t} ms`)

const session = await signedInSession()
try {
  const { page, backEnd } = session
  const doc = JSON.parse((await ipc(page, backEnd.token, 'load_orlo_settings')) || '{}')
  await ipc(page, backEnd.token, 'save_orlo_settings', { settingsJson: JSON.stringify({ ...doc, codeMode: true }) })
  const now = Date.now()
  const workspaces = [
    { id: `ws-${now}`, name: 'big', path: big, rules: [], lastOpened: new Date(now).toISOString() },
    { id: `ws-${now + 1}`, name: 'small', path: small, rules: [], lastOpened: new Date(now).toISOString() },
  ]
  await ipc(page, backEnd.token, 'save_workspaces', { dataJson: JSON.stringify({ workspaces, activeWorkspaceId: null }) })
  await page.goto(backEnd.url)
  await page.getByRole('navigation').getByRole('button', { name: 'Code' }).click()
  await page.getByTestId('workspace-card').nth(1).waitFor()
  const cdp = await page.context().newCDPSession(page)
  const heapMb = async () => {
    await cdp.send('HeapProfiler.collectGarbage')
    const { usedSize } = await cdp.send('Runtime.getHeapUsage')
    return (usedSize / 1048576).toFixed(1)
  }

  const history = []
  const diff = []
  let rows = 0
  for (let round = 0; round < ROUNDS; round++) {
    // Choose the small project first so each round starts from another project's lists.
    await page.getByTestId('workspace-card').filter({ hasText: 'small' }).click()
    await page.getByTestId('commit').filter({ hasText: 'one' }).waitFor()
    history.push(
      await page.evaluate(async () => {
        const card = [...document.querySelectorAll('[data-testid="workspace-card"]')].find((c) => c.textContent.startsWith('big'))
        const t0 = performance.now()
        card.click()
        while (!document.querySelector('[data-testid="commit"]')?.textContent.includes(`Commit number`))
          await new Promise((r) => requestAnimationFrame(r))
        return performance.now() - t0
      }),
    )
    const result = await page.evaluate(async () => {
      const first = document.querySelector('[data-testid="commit"]')
      const t0 = performance.now()
      first.click()
      while (!document.querySelector('[data-testid="commit-panel"] [data-testid="diff-view"]'))
        await new Promise((r) => requestAnimationFrame(r))
      await new Promise((r) => requestAnimationFrame(r))
      return { ms: performance.now() - t0, rows: document.querySelectorAll('[data-diff-line]').length }
    })
    diff.push(result.ms)
    rows = result.rows
  }
  assert.equal(await page.getByTestId('commit').count(), 30)
  await page.getByTestId('commit-panel').getByText(`+${DIFF_LINES + 1}`).first().waitFor()

  // Scrolling the long diff to its end shows its last line.
  const view = page.getByTestId('commit-panel').getByTestId('diff-view').first()
  await view.getByText('+++ b/big.txt').waitFor()
  await view.evaluate((el) => el.scrollTo(0, el.scrollHeight))
  await view.getByText(`line ${DIFF_LINES} of the large change`).waitFor()

  // The back end's share: the same commands called directly from the page.
  const direct = await page.evaluate(
    async ([token, path]) => {
      const ipcCall = async (cmd, args) => {
        const t0 = performance.now()
        const res = await fetch('/ipc/' + cmd, {
          method: 'POST',
          headers: { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' },
          body: JSON.stringify(args),
        })
        const body = await res.json()
        return { ms: performance.now() - t0, body }
      }
      const log = await ipcCall('git_log', { path, count: 30 })
      const diff = await ipcCall('git_diff', { path, commitHash: log.body[0].hash })
      return { log: log.ms, diff: diff.ms }
    },
    [backEnd.token, big],
  )
  console.log(`back end alone: git_log ${direct.log.toFixed(0)} ms, git_diff ${direct.diff.toFixed(0)} ms`)
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)].toFixed(0)
  console.log(`history of a ${COMMITS}-commit repository on screen: median ${median(history)} ms (${history.map((x) => x.toFixed(0)).join(', ')})`)
  console.log(`diff of ${DIFF_LINES + 1} added lines on screen: median ${median(diff)} ms (${diff.map((x) => x.toFixed(0)).join(', ')}); rows drawn: ${rows}`)
  console.log(`page heap after GC: ${await heapMb()} MB`)
} finally {
  await session.close()
  rmSync(work, { recursive: true, force: true })
}
