// The page's chat conversations (in memory only): routing each message to an engine, the
// streamed reply and its tool calls, and the end of a turn.
import { onAccountReset } from '../account/accountReset'
import { LocalModelStore } from '../account/localModelStore'
import { SiteStore } from '../account/siteStore'
import { errorText } from '../frame/bridge'
import { call } from '../frame/commands'
import { isoTimestamp, timeRandomId } from '../frame/ids'
import { createStore } from '../frame/store'
import { ToastStore } from '../frame/toasts'
import { listenForGood } from '../frame/useListen'
import { CloudProviderStore } from '../config/cloudProviderStore'
import { SettingsStore } from '../config/settingsStore'
import { SkillPackStore } from '../skills/skillPackStore'
import { answerSkillPhrase } from '../skills/skillPhrases'
import {
  chatErrorMessage,
  cloudTarget,
  LOCAL_ENGINE_LOST,
  LOCAL_REPLY_CUT,
  LOCAL_STREAM_FAILURES,
  fileToolResult,
  historyOf,
  interjectionsToResend,
  rejectToolCall,
  routeOf,
  titleOf,
  toolInputText,
  turnFailure,
  type Attachment,
  type ChatMessage,
  type CloudTarget,
  type Conversation,
  type Tier,
  type ToolCallEntry,
} from './chatRules'

/** A turn under way in one conversation. */
export interface TurnView {
  content: string
  tier: Tier | null
  toolCalls: ToolCallEntry[]
}

export interface ChatState {
  conversations: Conversation[]
  activeConversationId: string | null
  /** Every conversation's turn under way, so leaving a chat and coming back shows it again. */
  turns: Record<string, TurnView>
  // The active conversation's turn, as the page draws it.
  isStreaming: boolean
  streamingContent: string
  streamTier: Tier | null
  pendingToolCalls: ToolCallEntry[]
  isSpeaking: boolean
  pendingReadAloud: string | null
  createConversation: () => string
  setActiveConversation: (id: string) => void
  sendMessage: (text: string, attachments?: Attachment[]) => Promise<void>
  /** Text typed while the active conversation's reply streams: shown at once, handed to the turn. */
  interject: (text: string) => Promise<void>
  /** Stops the active turn; the turn shows as stopped once the back end has answered. */
  cancelRequest: () => Promise<void>
  editAndResend: (messageId: string, text: string) => Promise<void>
  /** Sends again the user message that an incomplete reply answered. */
  retry: (messageId: string) => Promise<void>
  /** Marks the call with that id, refused on its approval card. */
  markToolRejected: (conversationId: string, callId: string) => void
  clearConversation: () => void
  deleteConversation: (id: string) => void
  /** Spoken replies (the voice area's output). */
  speak: (text: string) => Promise<void>
  speakBrief: (text: string) => Promise<void>
  readPendingAloud: () => Promise<void>
  stopSpeaking: () => void
}

/** What says a reply aloud; the voice area installs its output at start. */
export interface SpeechOutput {
  speak: (text: string) => Promise<void>
  speakBrief: (text: string) => Promise<void>
  readPendingAloud: () => Promise<void>
  stopSpeaking: () => void
}

// Until an output is installed nothing is said, and stopping only clears the flag.
let speech: SpeechOutput = {
  speak: async () => {},
  speakBrief: async () => {},
  readPendingAloud: async () => {},
  stopSpeaking: () => ChatStore.setState({ isSpeaking: false }),
}

export function setSpeechOutput(output: SpeechOutput): void {
  speech = output
}

function message(role: 'user' | 'assistant', content: string, llmTier: Tier | null, extra: Partial<ChatMessage> = {}): ChatMessage {
  return { id: timeRandomId(), role, content, llmTier, createdAt: isoTimestamp(), ...extra }
}

const NO_CALLS: ToolCallEntry[] = []

/** The fields that draw the active conversation's turn. */
function shown(turns: Record<string, TurnView>, activeId: string | null) {
  const turn = activeId ? turns[activeId] : undefined
  return {
    isStreaming: turn !== undefined,
    streamingContent: turn?.content ?? '',
    streamTier: turn?.tier ?? null,
    pendingToolCalls: turn?.toolCalls ?? NO_CALLS,
  }
}

function without<T>(record: Record<string, T>, key: string): Record<string, T> {
  const { [key]: _gone, ...rest } = record
  return rest
}

interface Interjection {
  id: string
  text: string
  delivered: boolean
}

/** What the page knows of a turn's command besides what it draws. */
interface Running {
  cancelled: boolean
  /** A Stop whose answer has not come yet; true once the back end took it. */
  stopping?: Promise<boolean>
  ended: boolean
  /** Settles when the turn has ended (`end` was called). */
  whenEnded: Promise<void>
  end: () => void
  /** Settles when the chat command has answered. */
  settled: Promise<void>
  /** Settles on `chat-turn-end`, the turn's last event: every piece of its text is in. */
  lastEvent: Promise<void>
  markLastEvent: () => void
  /** Why the turn failed, as its last event said: the answer's own connection may fail apart. */
  failure?: string
  pushes: Promise<unknown>[]
  interjections: Interjection[]
}
const running = new Map<string, Running>()
/** How long a failed turn waits for its last event when none comes (a refused call sends none). */
const TURN_END_BOUND_MS = 2000

/** Told when a turn is stopped or its chat deleted, so its waiting approvals go too. */
const stopListeners = new Set<(conversationId: string) => void>()
export function onTurnStopped(fn: (conversationId: string) => void): void {
  stopListeners.add(fn)
}

// The store's end of a turn, which the done event shares.
let endTurnOf: (conversationId: string, rec: Running | undefined, reply: ChatMessage | null) => void = () => {}

export const ChatStore = createStore<ChatState>((set, get) => {
  // Every change goes through here, so the drawn turn always follows the active conversation.
  const put = (update: (s: ChatState) => Partial<ChatState>) =>
    set((s) => {
      const p = update(s)
      const turns = p.turns ?? s.turns
      const active = 'activeConversationId' in p ? (p.activeConversationId ?? null) : s.activeConversationId
      return { ...p, ...shown(turns, active) }
    })

  const appendTo = (id: string, ...added: ChatMessage[]) =>
    put((s) => ({
      conversations: s.conversations.map((c) => (c.id === id ? { ...c, messages: [...c.messages, ...added] } : c)),
    }))

  const activeOrNew = (): string => {
    const id = get().activeConversationId
    if (id && get().conversations.some((c) => c.id === id)) return id
    return get().createConversation()
  }

  /** Ends a conversation's visible turn with its reply (none for a stop before any text). */
  const endTurn = (conversationId: string, rec: Running | undefined, reply: ChatMessage | null) => {
    put((s) => ({
      conversations: reply
        ? s.conversations.map((c) => (c.id === conversationId ? { ...c, messages: [...c.messages, reply] } : c))
        : s.conversations,
      turns: without(s.turns, conversationId),
    }))
    if (!rec) return
    rec.end()
    void resendUnread(conversationId, rec)
  }

  endTurnOf = endTurn

  // Text typed during the reply that the model never read goes as the next message, so it is
  // neither lost nor handed to a later turn that uses a tool.
  const resendUnread = async (conversationId: string, rec: Running) => {
    if (rec.interjections.length === 0) return
    await Promise.allSettled(rec.pushes)
    let unread: number
    try {
      const left = await call('take_interrupts', { conversationId })
      unread = Array.isArray(left) ? left.length : 0
    } catch {
      unread = rec.interjections.length // unknown: sending twice beats losing it
    }
    const again = interjectionsToResend(rec.interjections, unread)
    if (again.length === 0) return
    const ids = new Set(again.map((i) => i.id))
    put((s) => ({
      conversations: s.conversations.map((c) =>
        c.id === conversationId ? { ...c, messages: c.messages.filter((m) => !ids.has(m.id)) } : c,
      ),
    }))
    if (!get().conversations.some((c) => c.id === conversationId)) return
    await startTurn(conversationId, again.map((i) => i.text).join('\n\n'))
  }

  const startTurn = async (conversationId: string, text: string, attachments?: Attachment[]) => {
    // One turn per conversation at a time: a stopped one first lets go of its request.
    const prior = running.get(conversationId)
    if (prior) {
      await prior.settled
      await prior.whenEnded
    }
    const hasImages = Array.isArray(attachments) && attachments.length > 0
    const { activeEngine, engineModels } = SettingsStore.getState()
    const route = routeOf(activeEngine, hasImages)
    // A send that fails before its turn starts is shown like any failed turn, not dropped silently;
    // it reached no model, so it carries no tier.
    const refuse = (reason: string) =>
      appendTo(conversationId, message('user', text, null), message('assistant', `**Error:** ${reason}`, null))
    let tier: Tier | null
    if (route.command === 'classify') {
      try {
        tier = (await call('classify_message', { message: text })) === 'cloud' ? 'cloud' : 'local'
      } catch (e) {
        return refuse(chatErrorMessage(errorText(e)))
      }
    } else tier = route.tier
    let target: CloudTarget | null = null
    if (route.command !== 'chat_cli' && tier === 'cloud') {
      const providers = await CloudProviderStore.getState().fetchProviders()
      if (!providers.data) return refuse(providers.error ?? 'Could not read the cloud providers')
      target = cloudTarget(hasImages, providers.data)
      tier = target.tier
    }

    const before = get().conversations.find((c) => c.id === conversationId)?.messages ?? []
    const userMessage = message('user', text, tier, hasImages ? { attachments } : {})
    put((s) => ({
      conversations: s.conversations.map((c) =>
        c.id === conversationId
          ? { ...c, messages: [...c.messages, userMessage], title: c.messages.length === 0 ? titleOf(text) : c.title }
          : c,
      ),
      turns: { ...s.turns, [conversationId]: { content: '', tier, toolCalls: [] } },
    }))
    let settle!: () => void
    let ended!: () => void
    let last!: () => void
    const rec: Running = {
      cancelled: false,
      ended: false,
      whenEnded: new Promise<void>((r) => (ended = r)),
      end: () => {
        rec.ended = true
        ended()
      },
      settled: new Promise<void>((r) => (settle = r)),
      lastEvent: new Promise<void>((r) => (last = r)),
      markLastEvent: () => last(),
      pushes: [],
      interjections: [],
    }
    running.set(conversationId, rec)

    const history = historyOf(before)
    const site = SiteStore.getState()
    const siteDomain = site.activeSiteDomain ?? ''
    const siteProducts = site.activeSite?.products ?? []
    const base = { message: text, conversationId, history, siteDomain, siteProducts }
    const local = route.command !== 'chat_cli' && target === null
    // Whether the failure below has read the local engine's status already.
    let statusRead = false
    try {
      if (route.command === 'chat_cli')
        await call('chat_cli', { ...base, engine: activeEngine, model: engineModels[activeEngine] ?? '' })
      else if (target?.command === 'chat_cloud')
        await call('chat_cloud', {
          ...base,
          providerId: target.providerId,
          attachments: hasImages
            ? attachments!.map((a) => ({ type: a.type, name: a.name, media_type: a.mediaType, data: a.data }))
            : undefined,
        })
      else await call('chat_local', base)
    } catch (e) {
      // A turn ended by a Stop in flight is shown as stopped, not as failed.
      if (rec.stopping) await rec.stopping
      // Events of the turn sent just before its failure may still be on their way: the loopback
      // host carries events and answers on two connections with no order between them. The
      // turn's last event says they are all in. A call refused before its turn began sends no
      // event at all, so the wait is bounded.
      if (!rec.cancelled && !rec.ended)
        await Promise.race([rec.whenEnded, rec.lastEvent, new Promise((r) => setTimeout(r, TURN_END_BOUND_MS))])
      const failure = rec.failure ?? errorText(e)
      // A local stream that broke off: whether the engine still runs tells a reply cut off from
      // an engine that stopped (the status is news for the sidebar too).
      let engineRunning = false
      if (!rec.cancelled && !rec.ended && local && LOCAL_STREAM_FAILURES.some((lead) => failure.startsWith(lead))) {
        await LocalModelStore.getState().fetchStatus({ quiet: true })
        statusRead = true
        const status = LocalModelStore.getState().status
        engineRunning = status.status !== 'failed' && status.data?.running === true
      }
      if (!rec.cancelled && !rec.ended) {
        // Text that arrived before the failure is kept, marked as cut off, with a retry.
        const partial = get().turns[conversationId]?.content ?? ''
        const { words: reason, detail } = turnFailure(failure, target?.command === 'chat_cloud' ? target.providerId : null, local, engineRunning)
        const behind = detail === null ? {} : { errorDetail: detail }
        const reply =
          partial !== ''
            ? // "The reply was cut off before it finished" says all of a cut the engine outlived.
              message('assistant', partial, tier, { incomplete: true, ...(reason === LOCAL_REPLY_CUT ? {} : { failure: reason }), ...behind })
            : message('assistant', `**Error:** ${reason}`, tier, reason === LOCAL_ENGINE_LOST || reason === LOCAL_REPLY_CUT ? { retryable: true, ...behind } : behind)
        endTurn(conversationId, rec, reply)
      }
    } finally {
      // Whether the local engine answered is news for its status (the sidebar, the line under
      // the input), which would otherwise wait for the next poll.
      if (local && !statusRead) void LocalModelStore.getState().fetchStatus({ quiet: true })
      settle()
      if (running.get(conversationId) === rec) {
        // The reply's closing event may still be on its way; the record goes once both are in.
        const drop = () => {
          if (running.get(conversationId) === rec) running.delete(conversationId)
        }
        void rec.whenEnded.then(drop)
      }
    }
  }

  return {
    conversations: [],
    activeConversationId: null,
    turns: {},
    ...shown({}, null),
    isSpeaking: false,
    pendingReadAloud: null,

    createConversation: () => {
      const conversation: Conversation = { id: timeRandomId(), title: 'New Chat', messages: [], createdAt: isoTimestamp() }
      put((s) => ({ conversations: [conversation, ...s.conversations], activeConversationId: conversation.id }))
      return conversation.id
    },

    setActiveConversation: (id) => put(() => ({ activeConversationId: id })),

    sendMessage: async (text, attachments) => {
      const answer = await answerSkillPhrase(text)
      if (answer !== null) {
        const id = activeOrNew()
        appendTo(id, message('user', text, 'local'), message('assistant', answer, 'local'))
        return
      }
      await startTurn(activeOrNew(), text, attachments)
    },

    interject: async (text) => {
      const conversationId = get().activeConversationId
      const turn = conversationId ? get().turns[conversationId] : undefined
      const rec = conversationId ? running.get(conversationId) : undefined
      if (!conversationId || !turn || !rec || rec.ended) return
      const shownMessage = message('user', text, turn.tier, { interjection: true })
      appendTo(conversationId, shownMessage)
      const entry: Interjection = { id: shownMessage.id, text, delivered: true }
      rec.interjections.push(entry)
      const push = call('push_interrupt', { conversationId, message: text })
      rec.pushes.push(
        push.catch(() => {
          entry.delivered = false
        }),
      )
      await push
    },

    cancelRequest: async () => {
      const conversationId = get().activeConversationId
      if (!conversationId || !get().turns[conversationId]) return
      const rec = running.get(conversationId)
      if (rec?.stopping) return
      const stopping = call('cancel_chat', { conversationId }).then(
        () => true,
        (e) => {
          ToastStore.getState().addToast({ message: `Could not stop the reply: ${errorText(e)}`, type: 'error' })
          return false
        },
      )
      if (rec) rec.stopping = stopping
      const stopped = await stopping
      if (rec) rec.stopping = undefined
      if (!stopped) return
      if (rec) rec.cancelled = true
      for (const fn of stopListeners) fn(conversationId)
      // What streamed until the back end took the Stop; a turn that ended meanwhile keeps its reply.
      const turn = get().turns[conversationId]
      if (!turn) return
      const reply = turn.content !== '' ? message('assistant', `${turn.content}\n\n*— cancelled*`, turn.tier) : null
      endTurn(conversationId, rec, reply)
    },

    editAndResend: async (messageId, text) => {
      const s = get()
      const active = s.conversations.find((c) => c.id === s.activeConversationId)
      if (!active || s.turns[active.id]) return
      const at = active.messages.findIndex((m) => m.id === messageId)
      if (at < 0) return
      put((st) => ({
        conversations: st.conversations.map((c) => (c.id === active.id ? { ...c, messages: c.messages.slice(0, at) } : c)),
      }))
      await get().sendMessage(text)
    },

    retry: async (messageId) => {
      const s = get()
      const active = s.conversations.find((c) => c.id === s.activeConversationId)
      const at = active?.messages.findIndex((m) => m.id === messageId) ?? -1
      if (!active || at < 0) return
      const asked = active.messages
        .slice(0, at)
        .reverse()
        .find((m) => m.role === 'user')
      if (asked) await get().editAndResend(asked.id, asked.content)
    },

    markToolRejected: (conversationId, callId) =>
      put((s) => {
        const turn = s.turns[conversationId]
        if (!turn) return {}
        return { turns: { ...s.turns, [conversationId]: { ...turn, toolCalls: rejectToolCall(turn.toolCalls, callId) } } }
      }),

    clearConversation: () => put(() => ({ activeConversationId: null })),

    deleteConversation: (id) => {
      // Best-effort clean-up of a chat gone from the page: nothing of it is shown again.
      call('clear_cli_session', { conversationId: id }).catch(() => {})
      const rec = running.get(id)
      if (get().turns[id]) {
        if (rec) rec.cancelled = true
        // The conversation is gone from the page: a Stop that fails has nothing left to show.
        call('cancel_chat', { conversationId: id }).catch(() => {})
        for (const fn of stopListeners) fn(id)
      }
      if (rec) {
        rec.end()
        rec.interjections = []
      }
      put((s) => ({
        conversations: s.conversations.filter((c) => c.id !== id),
        activeConversationId: s.activeConversationId === id ? null : s.activeConversationId,
        turns: without(s.turns, id),
      }))
    },

    speak: (text) => speech.speak(text),
    speakBrief: (text) => speech.speakBrief(text),
    readPendingAloud: () => speech.readPendingAloud(),
    stopSpeaking: () => speech.stopSpeaking(),
  }
})

// Events of a turn feed that conversation's turn; those of a stopped turn find none and go.
let listening = false
/** Registers the handlers once for the page; `again` registers anew (a test's new back end). */
export function startChatListeners(again = false): void {
  if (listening && !again) return
  listening = true
  const updateTurn = (id: string | undefined, change: (t: TurnView) => TurnView) =>
    ChatStore.setState((s) => {
      const turn = id ? s.turns[id] : undefined
      if (!id || !turn) return s
      const turns = { ...s.turns, [id]: change(turn) }
      return { turns, ...shown(turns, s.activeConversationId) }
    })
  void listenForGood('chat-stream', ({ payload }) => {
    if (typeof payload?.content !== 'string') return
    updateTurn(payload.conversation_id, (t) => ({ ...t, content: t.content + payload.content }))
  }, 'Chat replies')
  void listenForGood('chat-tool-call', ({ payload }) => {
    const entry: ToolCallEntry = {
      callId: String(payload?.call_id ?? ''),
      toolName: String(payload?.tool_name ?? ''),
      serverId: String(payload?.server_id ?? ''),
      input: toolInputText(payload?.input),
      status: 'calling',
    }
    updateTurn(payload?.conversation_id, (t) => ({ ...t, toolCalls: [...t.toolCalls, entry] }))
  }, 'Chat replies')
  void listenForGood('chat-tool-result', ({ payload }) => {
    const toolName = String(payload?.tool_name ?? '')
    const serverId = String(payload?.server_id ?? '')
    const result = typeof payload?.result === 'string' ? payload.result : toolInputText(payload?.result)
    updateTurn(payload?.conversation_id, (t) => ({
      ...t,
      toolCalls: fileToolResult(t.toolCalls, toolName, serverId, result, payload?.is_error === true),
    }))
    if (toolName.startsWith('orlo_') && toolName.includes('skill') && payload?.is_error !== true)
      // A refresh of the skills list; the skills section shows its own reads' failures.
      SkillPackStore.getState().loadPersistedState().catch(() => {})
  }, 'Chat replies')
  void listenForGood('chat-turn-end', ({ payload }) => {
    const id = payload?.conversation_id
    const rec = id ? running.get(id) : undefined
    if (!rec) return
    if (typeof payload?.error === 'string') rec.failure = payload.error
    rec.markLastEvent()
  }, 'Chat replies')
  void listenForGood('chat-stream-done', ({ payload }) => {
    const id = payload?.conversation_id
    const turn = id ? ChatStore.getState().turns[id] : undefined
    // A reply whose turn was stopped, or whose chat is gone, is not filed.
    if (!id || !turn) return
    const reply = message('assistant', String(payload?.full_content ?? ''), turn.tier)
    if (turn.toolCalls.length > 0) reply.toolCalls = [...turn.toolCalls]
    endTurnOf(id, running.get(id), reply)
    const { talkMode, autoSpeak } = SettingsStore.getState()
    // Spoken replies are deliberately quiet when speech fails: the reply is on screen.
    if (talkMode && autoSpeak) ChatStore.getState().speakBrief(reply.content).catch(() => {})
  }, 'Chat replies')
}

onAccountReset(() => {
  running.clear()
  ChatStore.setState({ conversations: [], activeConversationId: null, turns: {}, ...shown({}, null) })
})
