// What the AI Engine tab says reaches the maker's service with no cloud key stored, held
// against what the program sends the faked web service: its error reports, the device's
// registration and the job requests, each answered 500 as by a failing service.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { assertAccessible, screenshot, skipReason } from './harness.mjs'
import { ipc, signedInSession } from './session.mjs'

const skip = skipReason()

describe('what leaves the computer with the local engine', { skip: skip ?? false }, () => {
  let session
  let page
  const refused = new Set(['POST /api/orlo/telemetry/', 'POST /api/orlo/jobs/claim/'])

  before(async () => {
    session = await signedInSession({
      overrides: (service) => ({ service_origin: service.origin, telemetry_flush_delay: 200, job_worker_start_delay: 100, job_worker_interval: 200 }),
      routes: (req, res, send) => refused.has(`${req.method} ${req.path}`) && (send(res, 500, { detail: 'down' }), true),
    })
    page = session.page
  })
  after(async () => {
    await session?.close()
  })

  it('names what the service receives, and that is what it receives', async () => {
    const sent = (line) => session.service.requests.filter((r) => `${r.method} ${r.path}` === line)
    const until = async (check, what) => {
      const end = Date.now() + 10_000
      while (!check()) {
        if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
        await new Promise((r) => setTimeout(r, 50))
      }
    }
    await ipc(page, session.backEnd.token, 'send_frontend_error', { message: 'e2e page error', stack: '', component: 'e2e' })
    const report = () => sent('POST /api/orlo/telemetry/').find((r) => r.body?.logs?.some((l) => l.message.includes('e2e page error')))
    await until(report, 'an error report')
    await until(() => sent('POST /api/orlo/jobs/claim/').length > 0, 'a job request')
    const { body } = report()
    assert.ok(body.device_id && body.platform && body.app_version, JSON.stringify(body))
    const [registration] = sent('POST /api/orlo/devices/register/')
    assert.ok(registration.body.device_id && registration.body.device_name, JSON.stringify(registration.body))
    assert.ok(sent('POST /api/orlo/jobs/claim/')[0].body.device_id)

    await page.getByRole('navigation', { name: 'Main' }).getByText('Settings', { exact: true }).click()
    await page.getByRole('tab', { name: 'AI Engine', exact: true }).click()
    await page.getByText('with no cloud key stored, your messages stay on this computer.', { exact: false }).waitFor()
    const line = await page.getByTestId('service-data-line').textContent()
    for (const what of ['error reports', "device's id", 'the platform', 'name when you sign in', 'every 10 seconds for jobs'])
      assert.ok(line.includes(what), `the line names ${what}: ${line}`)
    assert.equal(await page.getByText(/no data leaves/i).count(), 0)
    for (const [w, h] of [
      [1280, 800],
      [900, 600],
    ]) {
      await page.setViewportSize({ width: w, height: h })
      await page.getByTestId('service-data-line').scrollIntoViewIfNeeded()
      await screenshot(page, `settings-engine-service-data-${w}x${h}`)
      await assertAccessible(page, `the AI Engine tab with no cloud key at ${w}×${h}`)
    }
    assert.deepEqual(session.pageErrors, [])
  })
})
