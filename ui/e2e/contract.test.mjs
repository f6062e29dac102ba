// The command map against the real program: read-only commands called as the page calls them,
// each answer held against its shape typed next to the map (src/test/answerShapes.ts); and a
// `background-failure` passed through the program's event bus shown to the user as a toast.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { build } from 'esbuild'
import { screenshot, skipReason } from './harness.mjs'
import { ipc, signedInSession } from './session.mjs'

const skip = skipReason()

// The shapes are TypeScript (type-checked against the map); bundled here to run under node.
async function loadShapes() {
  const out = await build({
    entryPoints: [new URL('../src/test/answerShapes.ts', import.meta.url).pathname],
    bundle: true,
    format: 'esm',
    platform: 'neutral',
    write: false,
  })
  return import('data:text/javascript;base64,' + Buffer.from(out.outputFiles[0].text).toString('base64'))
}

describe('command map against the real program', { skip: skip ?? false }, () => {
  let session

  before(async () => {
    session = await signedInSession()
  })
  after(async () => {
    await session?.close()
  })

  it('answers every read-only command in the shape the map types', async () => {
    const { READ_ONLY_CONTRACT, shapeFaults } = await loadShapes()
    const faults = []
    for (const [command, { args, answer }] of Object.entries(READ_ONLY_CONTRACT)) {
      let value
      try {
        value = await ipc(session.page, session.backEnd.token, command, args)
      } catch (e) {
        faults.push(`${command}: failed: ${e.message}`)
        continue
      }
      faults.push(...shapeFaults(value, answer).map((f) => `${command} ${f}`))
    }
    assert.ok(Object.keys(READ_ONLY_CONTRACT).length >= 15)
    assert.deepEqual(faults, [])
  })

  it('shows a background failure to the user', async () => {
    const { page, backEnd } = session
    const failure = { source: 'webhooks', id: 'd-1', error: 'Store error: database is locked' }
    await ipc(page, backEnd.token, 'plugin:event|emit', { event: 'background-failure', payload: failure })
    const toast = page.getByRole('alert').filter({ hasText: 'A webhook delivery could not be recorded in its log' })
    await toast.waitFor()
    // The store's words behind Details.
    assert.match(await toast.innerText(), /^A webhook delivery could not be recorded in its log\s*Details$/)
    await toast.getByRole('button', { name: 'Details' }).click()
    assert.equal(await toast.getByTestId('error-details').innerText(), 'Store error: database is locked')
    await page.setViewportSize({ width: 1280, height: 800 })
    await screenshot(page, 'background-failure-1280')
    await page.setViewportSize({ width: 900, height: 600 })
    await screenshot(page, 'background-failure-900')
    assert.deepEqual(session.pageErrors, [])
  })
})
