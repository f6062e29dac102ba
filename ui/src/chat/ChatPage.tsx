// The chat page: the active conversation, the welcome with suggestions, the streaming reply,
// the plan, the approvals and the input. While a reply streams, typing goes to the running
// turn as an interrupt.
import { useEffect, useRef, useState } from 'react'
import { useLocation, useNavigate } from 'react-router'
import { AuthStore } from '../account/authStore'
import { PRODUCT_TITLE } from '../frame/buildSettings'
import { Icon } from '../frame/widgets/icons'
import { MOD_KEY } from '../frame/keys'
import { logos } from '../frame/logos'
import { engineName } from '../config/settingsDocument'
import { SettingsStore } from '../config/settingsStore'
import { ApprovalCards } from './ApprovalCards'
import { ChatInput } from './ChatInput'
import type { Attachment } from './chatRules'
import { ChatStore } from './chatStore'
import { MessageView, StreamingBubble } from './MessageView'
import { scrollToEnd } from './followScroll'
import { PlanPanel } from './PlanPanel'

export const SUGGESTIONS: [string, string, string][] = [
  ["What's my business health?", 'Analytics', 'analytics'],
  ["Show me today's leads", 'Sales', 'clients'],
  ['Check my site uptime', 'Monitoring', 'status'],
  ['Draft a social media post', 'Content', 'reports'],
  ['Summarize client activity', 'Reports', 'reports'],
  ['Review SEO performance', 'SEO', 'intelligence'],
]

export function greeting(hour: number, firstName?: string | null): string {
  const words = hour < 12 ? 'Good morning' : hour < 17 ? 'Good afternoon' : 'Good evening'
  return firstName ? `${words}, ${firstName}` : words
}

/** A finished background task handed over by its "View" button. */
export interface TaskResultView {
  title: string
  text: string
}

function EmptyState({ onPick }: { onPick: (text: string) => void }) {
  const firstName = AuthStore((s) => s.session.data?.user?.first_name)
  const engine = SettingsStore((s) => s.activeEngine)
  const model = SettingsStore((s) => s.engineModels[s.activeEngine])
  return (
    <div className="flex flex-col items-center pt-6 text-center">
      <div className="flex h-20 w-20 animate-pulse items-center justify-center rounded-full border border-[#F0EBE0]">
        <img src={logos.symbolDark} alt="" className="h-16 w-16 object-contain" />
      </div>
      <h1 className="font-display mt-4 text-[30px] font-black text-[#1a1a1a]">{greeting(new Date().getHours(), firstName)}</h1>
      <div className="mt-1 text-[12px] uppercase tracking-[0.15em] text-[#7A5C12]">{PRODUCT_TITLE}</div>
      <p className="mt-3 text-[14px] text-[#666]">Ask me anything about your business, clients, leads, or products.</p>
      <div className="mt-4 flex items-center gap-1.5 rounded-full border border-[#E8E8E8] bg-white px-3 py-1 text-[11px] text-[#555]">
        <span className="h-1.5 w-1.5 rounded-full" style={{ background: engine === 'ollama' ? '#22C55E' : '#D4A843' }} />
        {engineName(engine)} · {model}
      </div>
      <div className="mt-10 grid w-full max-w-[32rem] grid-cols-3 gap-3">
        {SUGGESTIONS.map(([text, category, icon]) => (
          <button
            key={text}
            type="button"
            onClick={() => onPick(text)}
            className="flex flex-col items-start gap-2 rounded-xl border border-[#EFEFEF] bg-white p-3 text-left transition hover:-translate-y-0.5 hover:border-[#D4A843] hover:shadow-[0_4px_12px_rgba(212,168,67,0.15)]"
          >
            <span className="flex h-10 w-10 items-center justify-center rounded-lg bg-[#FFF9EE] text-[#7A5C12]">
              <Icon name={icon} size={20} />
            </span>
            <span className="text-[9px] uppercase text-[#6B6B6B]">{category}</span>
            <span className="text-[12px] text-[#333]">{text}</span>
          </button>
        ))}
      </div>
      <div className="mt-6 flex gap-4 text-[11px] text-[#6B6B6B]">
        <span>
          <kbd className="rounded border border-[#E8E8E8] px-1">{MOD_KEY} K</kbd> Command palette
        </span>
        <span>
          <kbd className="rounded border border-[#E8E8E8] px-1">{MOD_KEY} N</kbd> New chat
        </span>
      </div>
    </div>
  )
}

export function ChatPage() {
  const location = useLocation()
  const navigate = useNavigate()
  const activeId = ChatStore((s) => s.activeConversationId)
  const conversation = ChatStore((s) => s.conversations.find((c) => c.id === s.activeConversationId))
  const isStreaming = ChatStore((s) => s.isStreaming)
  const streamTier = ChatStore((s) => s.streamTier)
  const isSpeaking = ChatStore((s) => s.isSpeaking)
  const talkMode = SettingsStore((s) => s.talkMode)
  const anchor = useRef<HTMLDivElement>(null)
  const [taskResult, setTaskResult] = useState<TaskResultView | null>(null)

  useEffect(() => {
    const handed = (location.state as { taskResult?: TaskResultView } | null)?.taskResult
    if (handed) {
      setTaskResult(handed)
      navigate('.', { replace: true, state: null })
    }
  }, [location.state, navigate])

  const messages = conversation?.messages ?? []
  useEffect(() => {
    scrollToEnd(anchor.current)
  }, [messages.length])

  const send = async (text: string, attachments?: Attachment[]) => {
    if (!ChatStore.getState().isStreaming) return ChatStore.getState().sendMessage(text, attachments)
    // While a reply streams, the text joins the running turn (shown at once); images are not sent.
    await ChatStore.getState().interject(text)
  }

  return (
    <div className="flex h-full flex-col bg-[#F8F8F8]">
      <div className="min-h-0 flex-1 overflow-y-auto px-12 pb-6 pt-10" data-testid="message-area" tabIndex={0}>
        <div className="group/list mx-auto w-full max-w-[42rem]" data-streaming={isStreaming}>
          {taskResult && (
            <div className="mb-6 rounded-2xl border border-[#F0EBE0] bg-white p-5" data-testid="task-result">
              <div className="mb-2 flex items-center">
                <span className="text-[13px] font-semibold text-[#1a1a1a]">{taskResult.title}</span>
                <button type="button" aria-label="Close" onClick={() => setTaskResult(null)} className="ml-auto text-[#6B6B6B]">
                  ×
                </button>
              </div>
              <div className="whitespace-pre-wrap break-words text-[13px] text-[#333]">{taskResult.text}</div>
            </div>
          )}
          {messages.length === 0 && !isStreaming && <EmptyState onPick={(t) => void send(t)} />}
          {messages.map((m) => (
            <MessageView key={m.id} message={m} isSpeaking={isSpeaking} />
          ))}
          <PlanPanel />
          {isStreaming && <StreamingBubble tier={streamTier} anchor={anchor} />}
          <div ref={anchor} />
        </div>
      </div>
      <div className="shrink-0">
        {isStreaming && (
          <div className="flex justify-center pb-1">
            <button
              type="button"
              onClick={() => ChatStore.getState().cancelRequest()}
              className="flex items-center gap-1.5 rounded-full border border-[#E8E8E8] bg-white px-3 py-1 text-[12px] text-[#555] hover:border-[#DC2626] hover:text-[#B91C1C]"
            >
              <span className="h-2 w-2 bg-current" /> Stop generating
            </button>
          </div>
        )}
        {isSpeaking && talkMode && (
          <button
            type="button"
            onClick={() => ChatStore.getState().stopSpeaking()}
            className="w-full bg-[#FFF7ED] py-2 text-[12px] text-[#7A5C12]"
          >
            ORLO is speaking — click to stop
          </button>
        )}
        <ApprovalCards conversationId={activeId} />
        <ChatInput onSend={send} placeholder={isStreaming ? 'Send a message to ORLO while it works...' : undefined} />
      </div>
    </div>
  )
}
