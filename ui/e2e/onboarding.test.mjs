// A new user's first chat through the real program: the onboarding with an Anthropic key, an
// OpenAI key or none, then the dashboard's "Draft client update", which the router calls
// complex. Each case is a new installation; the model servers are local fakes.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { DONE, line } from './chat-session.mjs'
import { anthropicText, fakeAnthropic, fakeOllama, fakeOpenAi, PNG_BASE64 } from './fakes.mjs'
import { assertAccessible, screenshot, skipReason } from './harness.mjs'
import { ipc, signedInSession } from './session.mjs'

const skip = skipReason()
const SIZES = [
  [1280, 800],
  [900, 600],
]

const CASES = [
  {
    name: 'anthropic',
    button: 'Anthropic (Claude)',
    key: 'sk-ant-test-onboarding',
    served: 'anthropic',
    tier: 'cloud',
    reply: 'Dear client, from Claude.',
    line: 'Local first — some messages and all images may go to a cloud provider (Anthropic)',
  },
  {
    name: 'openai',
    button: 'OpenAI (GPT)',
    key: 'sk-test-openai-onboarding',
    served: 'openai',
    tier: 'cloud',
    reply: 'Dear client, from GPT.',
    line: 'Local first — some messages and all images may go to a cloud provider (OpenAI)',
  },
  {
    name: 'no-key',
    button: null,
    key: '',
    served: 'local',
    tier: 'local',
    reply: 'Dear client, from the local model.',
    line: 'Local — messages stay on this machine; add a cloud key in Settings for images',
  },
]

describe("a new user's first chat", { skip: skip ?? false }, () => {
  let anthropic
  let openai
  let ollama

  before(async () => {
    anthropic = await fakeAnthropic({ reply: (req, sse) => anthropicText(sse, ['Dear client, ', 'from Claude.']) })
    openai = await fakeOpenAi({ pieces: ['Dear client, ', 'from GPT.'] })
    ollama = await fakeOllama({
      chat: (req, write, end) => {
        write(line('Dear client, from the local model.'))
        write(DONE)
        end()
      },
    })
  })

  after(async () => {
    await anthropic?.close()
    await openai?.close()
    await ollama?.close()
  })

  const asked = () => ({
    anthropic: anthropic.requests.length,
    openai: openai.requests.length,
    local: ollama.requests.filter((r) => r.path === '/api/chat').length,
  })

  for (const c of CASES) {
    it(`onboards with ${c.button ?? 'no key'} and answers "Draft client update" ${c.tier === 'local' ? 'locally' : `through ${c.served}`}`, async () => {
      const session = await signedInSession({
        onboarded: false,
        overrides: {
          ollama_origin: ollama.origin,
          anthropic_messages_url: `${anthropic.origin}/v1/messages`,
          openai_chat_url: `${openai.origin}/v1/chat/completions`,
        },
      })
      try {
        const { page } = session
        await page.getByRole('button', { name: 'Get Started' }).click()
        if (c.button) await page.getByRole('button', { name: c.button }).click()
        await page.getByLabel('API key').fill(c.key)
        // No keyring answers here: the key step says the key lasts only until the program closes.
        await page.getByTestId('key-storage-warning').filter({ hasText: 'kept only until ORLO Desktop closes' }).waitFor()
        for (const [w, h] of SIZES) {
          await page.setViewportSize({ width: w, height: h })
          await screenshot(page, `onboarding-${c.name}-key-${w}x${h}`)
          await assertAccessible(page, `the key step (${c.name}) at ${w}×${h}`)
        }
        await page.setViewportSize({ width: 1280, height: 800 })
        await page.getByRole('button', { name: c.key ? 'Save & Continue' : 'Continue with Ollama' }).click()
        await page.locator('[data-step="voice"]').waitFor()
        await page.getByRole('button', { name: 'Continue', exact: true }).click()
        await page.getByRole('button', { name: 'Open ORLO' }).click()
        await page.getByRole('heading', { name: 'Dashboard' }).waitFor()

        if (c.served === 'openai')
          // The onboarding stores the public endpoint; the address is pointed at the fake with the
          // same key again, since a save with an empty key removes the stored one.
          await ipc(page, session.backEnd.token, 'save_cloud_provider', {
            providerId: 'openai',
            apiKey: c.key,
            model: 'gpt-4.1',
            baseUrl: `${openai.origin}/v1/chat/completions`,
          })

        const before = asked()
        await page.getByRole('button', { name: 'Draft client update' }).click()
        const messages = page.locator('[data-testid="message"]')
        const reply = messages.and(page.locator('[data-role="assistant"]'))
        await reply.waitFor()
        await screenshot(page, `onboarding-${c.name}-first-reply`)
        assert.equal(await reply.locator('[data-testid="content"]').textContent(), c.reply)
        const tiers = await messages.locator('[data-testid="tier"]').allTextContents()
        assert.deepEqual(tiers, [c.tier, c.tier])
        const now = asked()
        assert.deepEqual(
          Object.fromEntries(Object.keys(now).map((k) => [k, now[k] - before[k]])),
          { anthropic: 0, openai: 0, local: 0, [c.served]: 1 },
        )
        if (c.served === 'anthropic') assert.equal(anthropic.requests.at(-1).headers['x-api-key'], c.key)
        if (c.served === 'openai') assert.equal(openai.requests.at(-1).headers.authorization, `Bearer ${c.key}`)

        // The engine stays the local one, and the line under the input names where messages go.
        assert.equal(JSON.parse(await ipc(page, session.backEnd.token, 'load_orlo_settings')).activeEngine, 'ollama')
        await page.getByTestId('input-status').filter({ hasText: 'Ollama' }).waitFor()
        await page.getByTestId('privacy-line').filter({ hasText: c.line }).waitFor()
        for (const [w, h] of SIZES) {
          await page.setViewportSize({ width: w, height: h })
          await screenshot(page, `onboarding-${c.name}-first-chat-${w}x${h}`)
          await assertAccessible(page, `the first chat (${c.name}) at ${w}×${h}`)
        }
        await page.setViewportSize({ width: 1280, height: 800 })

        if (c.served === 'local') {
          // An image has no local model to go to: the reply says that a key is missing.
          await page.getByTestId('file-picker').setInputFiles({ name: 'chart.png', mimeType: 'image/png', buffer: Buffer.from(PNG_BASE64, 'base64') })
          await page.getByLabel('Message').fill('What does this chart show?')
          await page.getByLabel('Message').press('Enter')
          await messages.filter({ hasText: /No API key configured for (Claude \(Anthropic\)|OpenAI)\./ }).waitFor()
          await screenshot(page, 'onboarding-no-key-image')
        }
        assert.deepEqual(session.pageErrors, [])
      } finally {
        await session.close()
      }
    })
  }
})
