import { beforeEach, describe, expect, it, vi } from 'vitest'
import { SiteStore } from '../account/siteStore'
import { CloudProviderStore } from '../config/cloudProviderStore'
import { SettingsStore } from '../config/settingsStore'
import { SkillPackStore } from '../skills/skillPackStore'
import { ToastStore } from '../frame/toasts'
import { fakeBackend, settle, type FakeBackend } from '../test/fakeBackend'
import { LocalModelStore } from '../account/localModelStore'
import { LOCAL_ENGINE_LOST, toolOutcome } from './chatRules'
import { ChatStore, startChatListeners } from './chatStore'

// The chat store listens once for the life of the page; every test installs a new fake back end
// whose listeners are re-registered by resetting the module flag through a fresh start.
let backend: FakeBackend
beforeEach(async () => {
  backend = fakeBackend()
  ChatStore.setState(ChatStore.getInitialState(), true)
  SettingsStore.setState(SettingsStore.getInitialState(), true)
  CloudProviderStore.setState(CloudProviderStore.getInitialState(), true)
  SiteStore.setState(SiteStore.getInitialState(), true)
  LocalModelStore.setState(LocalModelStore.getInitialState(), true)
  SkillPackStore.setState(SkillPackStore.getInitialState(), true)
  ToastStore.setState(ToastStore.getInitialState(), true)
  backend.on('skill_list_packs', []).on('skill_get_loaded_packs', [])
  startChatListeners(true)
})

const chat = ChatStore.getState
/** The providers as the back end lists them, those named holding a key. */
const keyed = (...ids: string[]) =>
  ['anthropic', 'openai', 'gemini', 'custom'].map((id) => ({ id, configured: ids.includes(id), model: '' }))
const active = () => chat().conversations.find((c) => c.id === chat().activeConversationId)!

/** A chat command that stays open until the test ends it. */
function holdOpen(cmd: 'chat_local' | 'chat_cloud' | 'chat_cli') {
  let end!: (v: null) => void
  let fail!: (e: unknown) => void
  backend.on(cmd, () => new Promise<null>((res, rej) => ((end = res), (fail = rej))))
  return { end: () => end(null), fail: (e: unknown) => fail(e) }
}

describe('sending', () => {
  it('makes a titled conversation, classifies, and sends the site context', async () => {
    backend.on('classify_message', 'local').on('chat_local', null)
    SiteStore.setState({ activeSiteDomain: 'a.com', activeSite: { domain: 'a.com', name: 'A', products: ['seo'] } })
    const text = 'How are the leads on my main site doing this month, compared with the last one?'
    await chat().sendMessage(text)
    expect(chat().conversations).toHaveLength(1)
    expect(active().title).toBe(text.slice(0, 50))
    expect(backend.callsOf('chat_local')).toEqual([
      { message: text, conversationId: active().id, history: [], siteDomain: 'a.com', siteProducts: ['seo'] },
    ])
    expect([chat().isStreaming, chat().streamTier]).toEqual([true, 'local'])
  })

  it.each([
    ['an Anthropic key', keyed('anthropic', 'openai'), 'chat_cloud', 'anthropic', 'cloud'],
    ['only an OpenAI key', keyed('openai'), 'chat_cloud', 'openai', 'cloud'],
    ['no key', keyed(), 'chat_local', undefined, 'local'],
  ] as const)('a message the router calls complex, with %s, goes where a key is, else to the local model', async (_case, providers, command, providerId, tier) => {
    backend.on('classify_message', 'cloud').on('get_cloud_providers', [...providers]).on(command, null)
    await chat().sendMessage('Draft client update')
    expect(backend.callsOf(command)).toHaveLength(1)
    expect((backend.callsOf(command)[0] as { providerId?: string }).providerId).toBe(providerId)
    expect([active().messages[0].llmTier, chat().streamTier]).toEqual([tier, tier])
    backend.emit('chat-stream-done', { conversation_id: active().id, full_content: 'Dear client' })
    expect(active().messages.map((m) => [m.role, m.llmTier])).toEqual([
      ['user', tier],
      ['assistant', tier],
    ])
  })

  it('a complex message whose providers cannot be read says so and sends nothing', async () => {
    backend.on('classify_message', 'cloud').on('get_cloud_providers', () => Promise.reject('keyring locked'))
    await chat().sendMessage('Draft client update')
    expect(backend.calls.filter((c) => c.cmd.startsWith('chat_'))).toEqual([])
    expect(active().messages.map((m) => [m.role, m.content, m.llmTier])).toEqual([
      ['user', 'Draft client update', null],
      ['assistant', '**Error:** Could not read the cloud providers: keyring locked', null],
    ])
    expect(chat().isStreaming).toBe(false)
  })

  it.each([
    // No key: the image goes nowhere, so it has no tier.
    ['ollama', 'image', 'chat_cloud', null],
    ['claude', 'image', 'chat_cli', 'cloud'],
    ['copilot', null, 'chat_cli', 'cloud'],
  ] as const)('engine %s with %s goes to %s', async (engine, image, command, tier) => {
    backend.on(command, null).on('get_cloud_providers', keyed())
    SettingsStore.setState({ activeEngine: engine as never })
    const attachments = image ? [{ type: 'image' as const, name: 'a.png', mediaType: 'image/png', data: 'QQ==' }] : undefined
    await chat().sendMessage('look', attachments)
    expect(backend.callsOf('classify_message')).toEqual([])
    const args: Record<string, unknown> = backend.callsOf(command)[0]
    expect(active().messages[0].llmTier).toBe(tier)
    if (command === 'chat_cloud') {
      expect(args.providerId).toBe('anthropic')
      expect(args.attachments).toEqual([{ type: 'image', name: 'a.png', media_type: 'image/png', data: 'QQ==' }])
    } else expect([args.engine, args.model, 'attachments' in args]).toEqual([engine, SettingsStore.getState().engineModels[engine], false])
  })

  it('turns a failed turn into an error message, and a failed classification too', async () => {
    backend.on('classify_message', 'cloud').on('get_cloud_providers', keyed('anthropic'))
    backend.on('chat_cloud', () => Promise.reject('Anthropic error 429: slow down'))
    await chat().sendMessage('first')
    backend.on('classify_message', () => Promise.reject('classifier gone'))
    await chat().sendMessage('second')
    expect(active().messages.map((m) => [m.role, m.content, m.llmTier])).toEqual([
      ['user', 'first', 'cloud'],
      ['assistant', '**Error:** Rate limit reached — wait a moment and try again.', 'cloud'],
      // It reached no model: no tier.
      ['user', 'second', null],
      ['assistant', '**Error:** classifier gone', null],
    ])
    expect(chat().isStreaming).toBe(false)
  })
})

describe('a turn on the wire', () => {
  it('keeps each conversation its own turn: switching away and back shows it again', async () => {
    backend.on('classify_message', 'local')
    holdOpen('chat_local')
    void chat().sendMessage('first question')
    await settle()
    const first = chat().activeConversationId!
    chat().clearConversation()
    void chat().sendMessage('second question')
    await settle()
    const second = chat().activeConversationId!

    backend.emit('chat-stream', { conversation_id: first, content: 'early ', done: false })
    backend.emit('chat-stream', { conversation_id: second, content: 'Hello ', done: false })
    backend.emit('chat-tool-call', { conversation_id: first, call_id: 'k1', tool_name: 'orlo_read_file', server_id: '', input: {} })
    backend.emit('chat-tool-call', { conversation_id: second, call_id: 'k2', tool_name: 'orlo_list_files', server_id: '', input: { path: '.' } })
    backend.emit('chat-tool-result', { conversation_id: second, tool_name: 'orlo_list_files', server_id: '', result: 'a.txt', is_error: false })
    expect(chat().streamingContent).toBe('Hello ')
    expect(chat().pendingToolCalls).toEqual([
      { callId: 'k2', toolName: 'orlo_list_files', serverId: '', input: '{"path":"."}', status: 'done', result: 'a.txt', isError: false },
    ])

    chat().setActiveConversation(first)
    expect([chat().isStreaming, chat().streamingContent, chat().pendingToolCalls.map((c) => c.toolName)]).toEqual([
      true,
      'early ',
      ['orlo_read_file'],
    ])
    // the other turn's end files its reply without ending the shown one
    backend.emit('chat-stream-done', { conversation_id: second, full_content: 'Hello world' })
    expect(chat().isStreaming).toBe(true)
    backend.emit('chat-stream-done', { conversation_id: first, full_content: 'first answer' })
    expect(chat().isStreaming).toBe(false)
    const byId = (id: string) => chat().conversations.find((c) => c.id === id)!.messages
    expect(byId(first).map((m) => [m.role, m.content, m.toolCalls?.map(toolOutcome)])).toEqual([
      ['user', 'first question', undefined],
      ['assistant', 'first answer', ['not-run']],
    ])
    expect(byId(second)[1]).toMatchObject({ content: 'Hello world', llmTier: 'local', toolCalls: [{ toolName: 'orlo_list_files' }] })
  })

  it('stop cancels the back-end turn, shows it stopped once answered, and files nothing of it later', async () => {
    backend.on('classify_message', 'cloud').on('get_cloud_providers', keyed('anthropic'))
    let answerCancel!: (n: number) => void
    backend.on('cancel_chat', () => new Promise<number>((r) => (answerCancel = r)))
    const turn = holdOpen('chat_cloud')
    void chat().sendMessage('go')
    await settle()
    const id = active().id
    const stop = chat().cancelRequest()
    expect(backend.callsOf('cancel_chat')).toEqual([{ conversationId: id }])
    backend.emit('chat-stream', { conversation_id: id, content: 'Part', done: false })
    await settle()
    expect(chat().isStreaming).toBe(true) // not shown stopped before the back end took the Stop
    turn.fail('Cancelled') // the turn may end before the Stop's answer arrives
    await settle()
    answerCancel(1)
    await stop
    expect(chat().isStreaming).toBe(false)
    backend.emit('chat-stream', { conversation_id: id, content: ' more', done: false })
    backend.emit('chat-stream-done', { conversation_id: id, full_content: 'Part more and complete' })
    await settle()
    expect(active().messages.map((m) => [m.content, m.llmTier])).toEqual([
      ['go', 'cloud'],
      ['Part\n\n*— cancelled*', 'cloud'],
    ])

    // the next send in this chat waits until a stopped request has let go
    backend.on('cancel_chat', 1)
    const next = holdOpen('chat_cloud')
    void chat().sendMessage('again')
    await settle()
    await chat().cancelRequest()
    const again = chat().sendMessage('once more')
    await settle()
    expect(backend.callsOf('chat_cloud')).toHaveLength(2)
    next.fail('Cancelled')
    await settle()
    expect(backend.callsOf('chat_cloud')).toHaveLength(3)
    next.end()
    await again
  })

  it('a Stop the back end refuses is shown and the turn goes on', async () => {
    backend.on('classify_message', 'local').on('cancel_chat', () => Promise.reject('the program is quitting'))
    const turn = holdOpen('chat_local')
    void chat().sendMessage('go')
    await settle()
    await chat().cancelRequest()
    expect(chat().isStreaming).toBe(true)
    expect(ToastStore.getState().toasts.map((t) => [t.message, t.type])).toEqual([
      ['Could not stop the reply: the program is quitting', 'error'],
    ])
    backend.emit('chat-stream-done', { conversation_id: active().id, full_content: 'Finished' })
    turn.end()
    await settle()
    expect(active().messages.map((m) => m.content)).toEqual(['go', 'Finished'])
  })

  it('keeps text that arrived before a failure as an incomplete reply, and retries its question', async () => {
    backend.on('classify_message', 'local')
    const turn = holdOpen('chat_local')
    void chat().sendMessage('tell me all')
    await settle()
    backend.emit('chat-stream', { conversation_id: active().id, content: 'The first half', done: false })
    turn.fail('Stream ended early')
    // The turn's last event comes with its failure: the cut reply is filed then.
    await vi.waitFor(() => expect(active().messages[1]).toMatchObject({ content: 'The first half', incomplete: true }))
    const cut = active().messages[1]
    expect(chat().isStreaming).toBe(false)
    holdOpen('chat_local')
    void chat().retry(cut.id)
    await settle()
    expect(active().messages.map((m) => m.content)).toEqual(['tell me all'])
    expect(backend.callsOf('chat_local').at(-1)?.message).toBe('tell me all')
  })

  it('a local turn that never reached the local engine says so with a Retry, and each local turn reads the engine again', async () => {
    let running = false
    backend
      .on('classify_message', 'local')
      .on('get_ollama_status', () => ({ installed: true, running, models: [], selected_model: 'qwen3:8b' }))
      .on('chat_local', () => Promise.reject('Ollama stream request failed: error sending request: Couldn\'t connect to server'))
    await chat().sendMessage('are you there?')
    await vi.waitFor(() => expect(active().messages).toHaveLength(2))
    expect(active().messages[1]).toMatchObject({
      content: `**Error:** ${LOCAL_ENGINE_LOST}`,
      retryable: true,
      errorDetail: 'Ollama stream request failed: error sending request: Couldn\'t connect to server',
    })
    await vi.waitFor(() => expect(LocalModelStore.getState().status.data?.running).toBe(false))

    running = true
    backend.on('chat_local', null)
    await chat().retry(active().messages[1].id)
    expect(active().messages.map((m) => m.content)).toEqual(['are you there?'])
    await vi.waitFor(() => expect(LocalModelStore.getState().status.data?.running).toBe(true))
    backend.emit('chat-stream-done', { conversation_id: active().id, full_content: 'Here.' })
    expect(backend.callsOf('get_ollama_status')).toHaveLength(2)

    // A cloud turn's failure is the cloud's, and leaves the local engine alone.
    backend.on('classify_message', 'cloud').on('get_cloud_providers', keyed('anthropic')).on('chat_cloud', () => Promise.reject('Stream read error: reset'))
    await chat().sendMessage('draft it')
    await vi.waitFor(() => expect(active().messages).toHaveLength(4))
    expect(active().messages[3]).toMatchObject({ content: '**Error:** Stream read error: reset', llmTier: 'cloud' })
    expect(active().messages[3].retryable).toBeUndefined()
    expect(backend.callsOf('get_ollama_status')).toHaveLength(2)
  })

  it('files a failed turn only once its last event is in, text that came after the failure included', async () => {
    backend.on('classify_message', 'local').sendTurnEndsByHand()
    const turn = holdOpen('chat_local')
    void chat().sendMessage('tell me all')
    await settle()
    const id = active().id
    backend.emit('chat-stream', { conversation_id: id, content: 'The first half', done: false })
    vi.useFakeTimers()
    try {
      turn.fail('Stream ended early')
      // The answer overtook the turn's last pieces: nothing is filed while they are on their way.
      await vi.advanceTimersByTimeAsync(1500)
      expect(active().messages).toHaveLength(1)
    } finally {
      vi.useRealTimers()
    }
    backend.emit('chat-stream', { conversation_id: id, content: ', then the second', done: false })
    backend.emit('chat-turn-end', { conversation_id: id })
    await vi.waitFor(() =>
      expect(active().messages[1]).toMatchObject({ content: 'The first half, then the second', incomplete: true }),
    )
  })

  it('says why a turn failed as its last event says, when its answer was lost on the way', async () => {
    backend.on('classify_message', 'local').sendTurnEndsByHand()
    const turn = holdOpen('chat_local')
    void chat().sendMessage('count slowly')
    await settle()
    const id = active().id
    backend.emit('chat-turn-end', { conversation_id: id, error: 'Local model sent nothing for 2 minutes' })
    turn.fail(new TypeError('Failed to fetch'))
    await vi.waitFor(() => expect(active().messages[1]?.content).toBe('**Error:** Local model sent nothing for 2 minutes'))
  })

  it('shows interjections at once and sends the unread ones as the next message', async () => {
    backend.on('classify_message', 'local').on('push_interrupt', null)
    const turn = holdOpen('chat_local')
    void chat().sendMessage('draft it')
    await settle()
    const id = active().id
    await chat().interject('read this one')
    await chat().interject('and this one')
    expect(active().messages.map((m) => [m.content, m.interjection ?? false])).toEqual([
      ['draft it', false],
      ['read this one', true],
      ['and this one', true],
    ])
    // the model read the first (a tool ran) but not the second
    backend.on('take_interrupts', ['and this one'])
    backend.emit('chat-stream-done', { conversation_id: id, full_content: 'Drafted.' })
    turn.end()
    await settle()
    expect(backend.callsOf('take_interrupts')).toEqual([{ conversationId: id }])
    expect(active().messages.map((m) => m.content)).toEqual(['draft it', 'read this one', 'Drafted.', 'and this one'])
    expect(backend.callsOf('chat_local').at(-1)?.message).toBe('and this one')
    expect(chat().isStreaming).toBe(true)
  })

  it('edit and resend cuts the conversation and re-titles an emptied one', async () => {
    backend.on('classify_message', 'local').on('chat_local', null)
    await chat().sendMessage('old first')
    backend.emit('chat-stream-done', { conversation_id: active().id, full_content: 'reply' })
    await chat().editAndResend(active().messages[0].id, 'new first')
    expect([active().title, active().messages.map((m) => m.content)]).toEqual(['new first', ['new first']])
  })

  it('reloads the skill packs after a successful skill tool', async () => {
    backend.emit('chat-tool-result', { conversation_id: 'x', tool_name: 'orlo_create_skill', server_id: '', result: 'ok', is_error: false })
    backend.emit('chat-tool-result', { conversation_id: 'x', tool_name: 'orlo_create_skill', server_id: '', result: 'no', is_error: true })
    await settle()
    expect(backend.callsOf('skill_get_loaded_packs')).toHaveLength(1)
  })

  it('deleting the active conversation leaves none active and forgets the agent session', async () => {
    backend.on('clear_cli_session', null)
    const a = chat().createConversation()
    const b = chat().createConversation()
    chat().deleteConversation(a)
    expect(chat().activeConversationId).toBe(b)
    chat().deleteConversation(b)
    expect([chat().activeConversationId, chat().conversations]).toEqual([null, []])
    expect(backend.callsOf('clear_cli_session')).toEqual([{ conversationId: a }, { conversationId: b }])
  })
})
