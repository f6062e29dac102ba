// The page's chat conversations (in memory only): routing each message to an engine, the
// streamed reply and its tool calls, and the end of a turn.
import { onAccountReset } from '../account/accountReset'
import { SiteStore } from '../account/siteStore'
import { errorText, listen } from '../frame/bridge'
import { call } from '../frame/commands'
import { isoTimestamp, timeRandomId } from '../frame/ids'
import { createStore } from '../frame/store'
import { SettingsStore } from '../settings/settingsStore'
import { SkillPackStore } from '../skills/skillPackStore'
import * as spoken from '../voice/spokenReplies'
import { answerSkillPhrase } from '../skills/skillPhrases'
import {
  chatErrorMessage,
  fileToolResult,
  historyOf,
  routeOf,
  titleOf,
  toolInputText,
  type Attachment,
  type ChatMessage,
  type Conversation,
  type Tier,
  type ToolCallEntry,
} from './chatRules'

export interface ChatState {
  conversations: Conversation[]
  activeConversationId: string | null
  isStreaming: boolean
  streamingContent: string
  streamTier: Tier | null
  /** The conversation of the turn shown as streaming; events of other conversations do not feed it. */
  streamConversationId: string | null
  pendingToolCalls: ToolCallEntry[]
  isSpeaking: boolean
  pendingReadAloud: string | null
  createConversation: () => string
  setActiveConversation: (id: string) => void
  sendMessage: (text: string, attachments?: Attachment[]) => Promise<void>
  cancelRequest: () => void
  editAndResend: (messageId: string, text: string) => Promise<void>
  clearConversation: () => void
  deleteConversation: (id: string) => void
  /** Spoken replies (the voice area's output). */
  speak: (text: string) => Promise<void>
  speakBrief: (text: string) => Promise<void>
  readPendingAloud: () => Promise<void>
  stopSpeaking: () => void
}

interface StreamEvent {
  conversation_id?: string
  content?: string
}
interface ToolCallEvent {
  conversation_id?: string
  tool_name?: string
  server_id?: string
  input?: unknown
}
interface ToolResultEvent {
  conversation_id?: string
  tool_name?: string
  result?: unknown
  is_error?: boolean
}
interface DoneEvent {
  conversation_id?: string
  full_content?: string
}

function message(role: 'user' | 'assistant', content: string, llmTier: Tier, extra: Partial<ChatMessage> = {}): ChatMessage {
  return { id: timeRandomId(), role, content, llmTier, createdAt: isoTimestamp(), ...extra }
}

const IDLE = { isStreaming: false, streamingContent: '', streamTier: null, streamConversationId: null } as const

// The tier of each conversation's latest turn, so a reply that arrives after its turn was
// cancelled or hidden is still tagged with the engine that answered it.
const turnTier = new Map<string, Tier>()

export const ChatStore = createStore<ChatState>((set, get) => {
  const appendTo = (id: string, ...added: ChatMessage[]) =>
    set((s) => ({
      conversations: s.conversations.map((c) => (c.id === id ? { ...c, messages: [...c.messages, ...added] } : c)),
    }))

  const activeOrNew = (): string => {
    const id = get().activeConversationId
    if (id && get().conversations.some((c) => c.id === id)) return id
    return get().createConversation()
  }

  return {
    conversations: [],
    activeConversationId: null,
    ...IDLE,
    pendingToolCalls: [],
    isSpeaking: false,
    pendingReadAloud: null,

    createConversation: () => {
      const conversation: Conversation = { id: timeRandomId(), title: 'New Chat', messages: [], createdAt: isoTimestamp() }
      set((s) => ({ conversations: [conversation, ...s.conversations], activeConversationId: conversation.id }))
      return conversation.id
    },

    setActiveConversation: (id) =>
      set({ activeConversationId: id, streamingContent: '', isStreaming: false, streamConversationId: null }),

    sendMessage: async (text, attachments) => {
      const answer = await answerSkillPhrase(text)
      if (answer !== null) {
        const id = activeOrNew()
        appendTo(id, message('user', text, 'local'), message('assistant', answer, 'local'))
        return
      }

      const conversationId = activeOrNew()
      const hasImages = Array.isArray(attachments) && attachments.length > 0
      const { activeEngine, engineModels } = SettingsStore.getState()
      const route = routeOf(activeEngine, hasImages)
      let tier: Tier
      if (route.command === 'classify') {
        try {
          tier = (await call('classify_message', { message: text })) === 'cloud' ? 'cloud' : 'local'
        } catch (e) {
          // A failed classification is shown like any failed turn, not dropped silently.
          appendTo(
            conversationId,
            message('user', text, 'local'),
            message('assistant', `**Error:** ${chatErrorMessage(errorText(e))}`, 'local'),
          )
          return
        }
      } else tier = route.tier

      const before = get().conversations.find((c) => c.id === conversationId)?.messages ?? []
      const userMessage = message('user', text, tier, hasImages ? { attachments } : {})
      turnTier.set(conversationId, tier)
      set((s) => ({
        conversations: s.conversations.map((c) =>
          c.id === conversationId
            ? { ...c, messages: [...c.messages, userMessage], title: c.messages.length === 0 ? titleOf(text) : c.title }
            : c,
        ),
        isStreaming: true,
        streamingContent: '',
        streamTier: tier,
        streamConversationId: conversationId,
        pendingToolCalls: [],
      }))

      const history = historyOf(before)
      const site = SiteStore.getState()
      const siteDomain = site.activeSiteDomain ?? ''
      const siteProducts = site.activeSite?.products ?? []
      const base = { message: text, conversationId, history, siteDomain, siteProducts }
      try {
        if (route.command === 'chat_cli')
          await call('chat_cli', { ...base, engine: activeEngine, model: engineModels[activeEngine] ?? '' })
        else if (tier === 'cloud')
          await call('chat_cloud', {
            ...base,
            providerId: 'anthropic',
            attachments: hasImages
              ? attachments!.map((a) => ({ type: a.type, name: a.name, media_type: a.mediaType, data: a.data }))
              : undefined,
          })
        else await call('chat_local', base)
      } catch (e) {
        appendTo(conversationId, message('assistant', `**Error:** ${chatErrorMessage(errorText(e))}`, tier))
        if (get().streamConversationId === conversationId) set({ ...IDLE })
      }
    },

    cancelRequest: () => {
      const s = get()
      if (!s.isStreaming) return
      const target = s.streamConversationId ?? s.activeConversationId
      if (s.streamingContent !== '' && target)
        appendTo(target, message('assistant', `${s.streamingContent}\n\n*— cancelled*`, s.streamTier ?? 'local'))
      set({ ...IDLE })
    },

    editAndResend: async (messageId, text) => {
      const s = get()
      const active = s.conversations.find((c) => c.id === s.activeConversationId)
      if (!active || s.isStreaming) return
      const at = active.messages.findIndex((m) => m.id === messageId)
      if (at < 0) return
      set((st) => ({
        conversations: st.conversations.map((c) => (c.id === active.id ? { ...c, messages: c.messages.slice(0, at) } : c)),
      }))
      await get().sendMessage(text)
    },

    clearConversation: () => set({ activeConversationId: null, ...IDLE }),

    deleteConversation: (id) => {
      call('clear_cli_session', { conversationId: id }).catch(() => {})
      turnTier.delete(id)
      set((s) => ({
        conversations: s.conversations.filter((c) => c.id !== id),
        activeConversationId: s.activeConversationId === id ? null : s.activeConversationId,
        ...(s.streamConversationId === id ? IDLE : {}),
      }))
    },

    speak: (text) => spoken.speak(text),
    speakBrief: (text) => spoken.speakBrief(text),
    readPendingAloud: () => spoken.readPendingAloud(),
    stopSpeaking: () => spoken.stopSpeaking(),
  }
})

// Events of a turn: only the visible turn's conversation feeds the streaming bubble; every
// finished reply is filed into its own conversation.
let listening = false
/** Registers the handlers once for the page; `again` registers anew (a test's new back end). */
export function startChatListeners(again = false): void {
  if (listening && !again) return
  listening = true
  const visible = (id: string | undefined) => id !== undefined && id === ChatStore.getState().streamConversationId
  listen<StreamEvent>('chat-stream', ({ payload }) => {
    if (!visible(payload?.conversation_id) || typeof payload?.content !== 'string') return
    ChatStore.setState((s) => ({ streamingContent: s.streamingContent + payload.content }))
  }).catch(() => {})
  listen<ToolCallEvent>('chat-tool-call', ({ payload }) => {
    if (!visible(payload?.conversation_id)) return
    const entry: ToolCallEntry = {
      toolName: String(payload.tool_name ?? ''),
      serverId: String(payload.server_id ?? ''),
      input: toolInputText(payload.input),
      status: 'calling',
    }
    ChatStore.setState((s) => ({ pendingToolCalls: [...s.pendingToolCalls, entry] }))
  }).catch(() => {})
  listen<ToolResultEvent>('chat-tool-result', ({ payload }) => {
    const toolName = String(payload?.tool_name ?? '')
    if (visible(payload?.conversation_id)) {
      const result = typeof payload.result === 'string' ? payload.result : toolInputText(payload.result)
      ChatStore.setState((s) => ({
        pendingToolCalls: fileToolResult(s.pendingToolCalls, toolName, result, payload.is_error === true),
      }))
    }
    if (toolName.startsWith('orlo_') && toolName.includes('skill') && payload?.is_error !== true)
      SkillPackStore.getState().loadPersistedState().catch(() => {})
  }).catch(() => {})
  listen<DoneEvent>('chat-stream-done', ({ payload }) => {
    const id = payload?.conversation_id
    const s = ChatStore.getState()
    const isVisible = visible(id)
    const tier = (isVisible ? s.streamTier : undefined) ?? (id ? turnTier.get(id) : undefined) ?? 'local'
    const reply = message('assistant', String(payload?.full_content ?? ''), tier)
    if (isVisible && s.pendingToolCalls.length > 0) reply.toolCalls = [...s.pendingToolCalls]
    ChatStore.setState((st) => ({
      conversations: st.conversations.map((c) => (c.id === id ? { ...c, messages: [...c.messages, reply] } : c)),
      ...(isVisible ? { ...IDLE, pendingToolCalls: [] } : {}),
    }))
    const { talkMode, autoSpeak } = SettingsStore.getState()
    if (talkMode && autoSpeak) ChatStore.getState().speakBrief(reply.content).catch(() => {})
  }).catch(() => {})
}

onAccountReset(() => {
  turnTier.clear()
  ChatStore.setState({ conversations: [], activeConversationId: null, ...IDLE, pendingToolCalls: [] })
})
