import { describe, expect, it } from 'vitest'
import {
  chatErrorMessage,
  cloudTarget,
  fileToolResult,
  historyOf,
  interjectionsToResend,
  privacyLine,
  rejectToolCall,
  routeOf,
  titleOf,
  toolOutcome,
  turnFailure,
  LOCAL_ENGINE_LOST,
  type ChatMessage,
  type ToolCallEntry,
} from './chatRules'

const NET = 'Could not reach the AI service — check your internet connection. You can switch to Ollama (local) in Settings for offline use.'
const KEY = 'The cloud provider refused the API key: it is invalid or expired. Update it in Settings → Cloud LLM.'
const RATE = 'Rate limit reached — wait a moment and try again.'

describe('chat rules', () => {
  it.each([
    ['ollama', false, { command: 'classify' }],
    ['ollama', true, { command: 'chat_cloud', tier: 'cloud' }],
    ['claude', false, { command: 'chat_cli', tier: 'cloud' }],
    ['gemini', true, { command: 'chat_cli', tier: 'cloud' }],
    ['copilot', false, { command: 'chat_cli', tier: 'cloud' }],
  ])('engine %s with images %s routes to %j', (engine, images, route) => {
    expect(routeOf(engine, images)).toEqual(route)
  })

  it.each([
    ['Ollama stream request failed: connection refused', NET],
    ['Anthropic request failed: timeout', NET],
    ['Anthropic error 401: {"type":"authentication_error"}', KEY],
    ['invalid_api_key', KEY],
    ['Anthropic error 429: too many requests', RATE],
    ['rate_limit_error: slow down', RATE],
    ['Rate limit exceeded', RATE],
    // "rate" inside another word is not a rate limit
    ['Could not generate an accurate answer', 'Could not generate an accurate answer'],
    ['Error code 14290', 'Error code 14290'],
    ['No API key configured for OpenAI. Go to Settings → Cloud LLM to add your key.', 'No API key configured for OpenAI. Go to Settings → Cloud LLM to add your key.'],
  ])('error %j reads %j', (text, message) => {
    expect(chatErrorMessage(text)).toBe(message)
  })

  it.each([
    ['anthropic', 'Anthropic error 401 Unauthorized: {}', 'Anthropic refused the API key'],
    ['openai', 'Cloud LLM error 401 Unauthorized: {}', 'OpenAI refused the API key'],
    ['custom', 'Cloud LLM error 403 Forbidden: {}', 'Your custom endpoint refused the API key'],
  ])('a key refused by %s names the provider and the Cloud LLM tab', (provider, text, start) => {
    const shown = chatErrorMessage(text, provider)
    expect(shown.startsWith(start)).toBe(true)
    expect(shown).toContain('Settings → Cloud LLM')
  })

  it('sends at most the 20 messages before the new one, without system messages', () => {
    const msgs: ChatMessage[] = Array.from({ length: 24 }, (_, i) => ({
      id: String(i + 1),
      role: i === 22 ? 'system' : i % 2 ? 'assistant' : 'user',
      content: `m${i + 1}`,
      llmTier: 'local',
      createdAt: '',
      attachments: [{ type: 'image', name: 'a', mediaType: 'image/png', data: 'x' }],
    }))
    const history = historyOf(msgs)
    expect(history).toHaveLength(20)
    expect(history[0]).toEqual({ role: 'assistant', content: 'm4' })
    expect(history.map((h) => h.content)).not.toContain('m23')
    expect(history[19]).toEqual({ role: 'assistant', content: 'm24' })
  })

  it('gives a tool result to the oldest running call of that tool on that server only', () => {
    const call = (toolName: string, serverId = 's'): ToolCallEntry => ({ toolName, serverId, input: '{}', status: 'calling' })
    const calls = [call('read'), call('write'), call('read')]
    const once = fileToolResult(calls, 'read', 's', 'first', false)
    expect(once.map((c) => [c.status, c.result])).toEqual([
      ['done', 'first'],
      ['calling', undefined],
      ['calling', undefined],
    ])
    const twice = fileToolResult(once, 'read', 's', 'second', true)
    expect(twice[2]).toMatchObject({ status: 'done', result: 'second', isError: true })
    expect(fileToolResult(twice, 'unknown', 's', 'x', false)).toBe(twice)
    // Two servers offer the same tool: the result goes to the call of the server that ran it.
    const shared = [call('shared.tool', 'a'), call('shared.tool', 'b')]
    expect(fileToolResult(shared, 'shared.tool', 'b', 'from b', false).map((c) => [c.serverId, c.result])).toEqual([
      ['a', undefined],
      ['b', 'from b'],
    ])
  })

  it('titles with the first 50 characters, whole characters only', () => {
    expect(titleOf('a'.repeat(60))).toBe('a'.repeat(50))
    expect(Array.from(titleOf('😀'.repeat(60)))).toHaveLength(50)
  })
})

describe('turn rules', () => {
  const CERT = "the provider's certificate was refused (a wrong clock on this computer is a common cause)"
  it.each([
    ['a cloud certificate refused: its words, the transport\'s behind', `Cloud LLM request failed: ${CERT} (details: SSL certificate problem: certificate is not yet valid)`, false,
      `Cloud LLM request failed: ${CERT}`, 'SSL certificate problem: certificate is not yet valid'],
    ['a local stream cut: the engine lost, the back end\'s own detail behind', 'Stream read error: the reply stopped before its end (details: transfer closed)', true,
      LOCAL_ENGINE_LOST, 'transfer closed'],
    ['words that replace a text without detail keep the text behind', 'Ollama stream request failed: refused', true, LOCAL_ENGINE_LOST, 'Ollama stream request failed: refused'],
    ['a broken connection said as one, the transport behind', 'Cloud LLM request failed: the connection broke off (details: Connection reset by peer)', false,
      NET, 'Connection reset by peer'],
    ['a plain text stays whole, nothing behind', 'Stream read error: reset', false, 'Stream read error: reset', null],
  ])('a failed turn: %s', (_case, text, local, words, detail) => {
    expect(turnFailure(text, 'anthropic', local)).toEqual({ words, detail })
  })

  it.each([
    // sent, unread left in the back end → sent again
    [[true, true], 0, []],
    [[true, true], 1, [1]],
    [[true, true], 2, [0, 1]],
    [[true, false, true], 1, [1, 2]],
    [[false], 0, [0]],
  ])('interjections %j with %i unread resend %j', (delivered, unread, expected) => {
    const sent = delivered.map((d, i) => ({ i, delivered: d }))
    expect(interjectionsToResend(sent, unread).map((s) => s.i)).toEqual(expected)
  })

  const keys = (...ids: string[]) =>
    ['anthropic', 'openai', 'gemini', 'custom'].map((id) => ({ id, configured: ids.includes(id), model: '' }))
  const CLOUD = (providerId: string) => ({ command: 'chat_cloud', tier: 'cloud', providerId })
  const LOCAL = { command: 'chat_local', tier: 'local' }
  it.each([
    ['text, Anthropic only', false, keys('anthropic'), CLOUD('anthropic')],
    ['text, OpenAI only', false, keys('openai'), CLOUD('openai')],
    ['text, Anthropic beside others', false, keys('openai', 'anthropic', 'custom'), CLOUD('anthropic')],
    ['text, no Anthropic: the first listed with a key', false, keys('custom', 'gemini'), CLOUD('gemini')],
    ['text, no key at all', false, keys(), LOCAL],
    ['text, no provider listed', false, [], LOCAL],
    ['images, OpenAI only', true, keys('openai'), CLOUD('openai')],
    // Anthropic's refusal says that a key is missing: images never go to the local model, and
    // nothing leaves the machine, so the message has no tier.
    ['images, no key at all', true, keys(), { ...CLOUD('anthropic'), tier: null }],
  ])('a cloud message with %s goes to %j', (_case, images, providers, target) => {
    expect(cloudTarget(images, providers)).toEqual(target)
  })

  it.each([
    ['ollama', 'anthropic', /may go to a cloud provider \(Anthropic\)/],
    ['ollama', 'openai', /may go to a cloud provider \(OpenAI\)/],
    ['ollama', null, /^Local — messages stay on this machine; add a cloud key in Settings for images$/],
    ['ollama', undefined, /may go to a cloud provider$/],
    ['claude', null, /go to Anthropic through Claude CLI/],
    ['gemini', undefined, /go to Google through Gemini CLI/],
    ['copilot', 'openai', /go to GitHub through Copilot CLI/],
  ])('the privacy line for %s with the provider %s says where messages go', (engine, provider, text) =>
    expect(privacyLine(engine, provider)).toMatch(text),
  )

  it('a rejected call reads rejected, one without a result not run', () => {
    const calls = [
      { callId: '1', toolName: 'a', serverId: '', input: '{}', status: 'calling' as const },
      { callId: '2', toolName: 'a', serverId: '', input: '{}', status: 'calling' as const },
    ]
    expect(rejectToolCall(calls, '2').map(toolOutcome)).toEqual(['not-run', 'rejected'])
    // A question without a call's id marks nothing rather than some call of that name.
    expect(rejectToolCall(calls, '')).toBe(calls)
  })
})
