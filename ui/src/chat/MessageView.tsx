// One chat message, the streaming reply, and the tool calls of a turn.
import { memo, useEffect, useRef, useState, type RefObject } from 'react'
import { ErrorDetails } from '../frame/widgets/ErrorText'
import { Icon } from '../frame/widgets/icons'
import { useStoreSelectorPerFrame } from '../frame/store'
import { SettingsStore } from '../config/settingsStore'
import { toolOutcome, type ChatMessage, type Tier, type ToolCallEntry } from './chatRules'
import { ChatStore, type ChatState } from './chatStore'
import { formatMessageHtml } from './formatMessage'
import { scrollToEnd } from './followScroll'

/** A tool result as the card shows it: its first 300 characters, "..." when longer. */
export function resultPreview(result: string): string {
  const chars = Array.from(result)
  return chars.length > 300 ? chars.slice(0, 300).join('') + '...' : result
}

export function toolToggleText(count: number): string {
  return `${count} tool${count === 1 ? '' : 's'} used`
}

function TierBadge({ tier, inUser }: { tier: Tier; inUser?: boolean }) {
  const look = inUser
    ? { background: 'rgba(255,255,255,0.1)', color: 'rgba(255,255,255,0.5)' }
    : tier === 'cloud'
      ? { background: '#EFF6FF', color: '#1D4ED8' }
      : { background: '#F0FDF4', color: '#15803d' }
  return (
    <span className="rounded-full px-2 py-0.5 text-[10px] font-medium" style={look} data-testid="tier">
      {tier}
    </span>
  )
}

const timeOf = (iso: string) => {
  const d = new Date(iso)
  return Number.isNaN(d.getTime()) ? '' : d.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' })
}

function StatusMark({ call }: { call: ToolCallEntry }) {
  if (call.status === 'calling') return <span className="h-2 w-2 animate-pulse rounded-full bg-[#D4A843]" />
  return call.isError ? (
    <span className="flex h-3.5 w-3.5 items-center justify-center rounded-full border border-[#DC2626] text-[9px] font-bold text-[#B91C1C]">!</span>
  ) : (
    <span className="text-[12px] text-[#047857]">✓</span>
  )
}

export function LiveToolCalls({ calls }: { calls: ToolCallEntry[] }) {
  return (
    <div className="flex flex-col gap-1.5" data-testid="live-tool-calls">
      {calls.map((c, i) => (
        <div key={i} className="flex items-center gap-2 rounded-xl border border-[#F0EBE0] bg-[#FFF9EE] px-3.5 py-2.5">
          <StatusMark call={c} />
          <span className="font-mono text-[11px] font-semibold text-[#7A5C12]">{c.toolName}</span>
          <span
            className="ml-auto text-[10px]"
            style={{ color: c.status === 'calling' ? '#6B6B6B' : c.isError ? '#B91C1C' : '#047857' }}
          >
            {c.status === 'calling' ? 'running...' : c.isError ? 'error' : 'done'}
          </span>
        </div>
      ))}
    </div>
  )
}

// Mark, colour and word of each way a finished turn's tool call ended.
const OUTCOME_LOOK: Record<ReturnType<typeof toolOutcome>, [string, string, string]> = {
  ok: ['✓', '#047857', ''],
  error: ['✕', '#B91C1C', 'error'],
  rejected: ['⊘', '#B91C1C', 'rejected'],
  'not-run': ['–', '#666', 'not run'],
}

function ToolCallList({ calls }: { calls: ToolCallEntry[] }) {
  const [open, setOpen] = useState(false)
  return (
    <div className="mt-2">
      <button
        type="button"
        onClick={() => setOpen(!open)}
        className="flex items-center gap-1 rounded-md border border-[#F0EBE0] bg-[#FFF9EE] px-2 py-0.5 text-[11px] font-semibold text-[#7A5C12]"
      >
        {toolToggleText(calls.length)}
        <span className={`inline-block transition-transform ${open ? 'rotate-90' : ''}`}>›</span>
      </button>
      {open && (
        <div className="mt-1.5 flex flex-col gap-1">
          {calls.map((c, i) => {
            const outcome = toolOutcome(c)
            const [mark, color, word] = OUTCOME_LOOK[outcome]
            return (
            <div key={i} className="rounded-lg border border-[#F0F0F0] bg-[#FAFAFA] px-2.5 py-1.5" data-testid="tool-call" data-outcome={outcome}>
              <div className="flex items-center gap-1.5">
                <span style={{ color }}>{mark}</span>
                <span className="font-mono text-[11px] font-semibold">{c.toolName}</span>
                {word && (
                  <span className="ml-auto text-[10px]" style={{ color }}>
                    {word}
                  </span>
                )}
              </div>
              {outcome !== 'rejected' && c.result !== undefined && c.result !== '' && (
                <div className="max-h-[80px] overflow-hidden whitespace-pre-wrap break-words font-mono text-[10px] text-[#666]">
                  {resultPreview(c.result)}
                </div>
              )}
            </div>
            )
          })}
        </div>
      )}
    </div>
  )
}

function EditBox({ message, onDone }: { message: ChatMessage; onDone: () => void }) {
  const [text, setText] = useState(message.content)
  const area = useRef<HTMLTextAreaElement>(null)
  useEffect(() => {
    const el = area.current
    if (!el) return
    el.style.height = 'auto'
    el.style.height = `${el.scrollHeight}px`
  }, [text])
  useEffect(() => area.current?.focus(), [])
  const send = () => {
    const trimmed = text.trim()
    if (trimmed === '') return
    onDone()
    void ChatStore.getState().editAndResend(message.id, trimmed)
  }
  return (
    <div className="flex flex-col gap-2">
      <textarea
        ref={area}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !e.shiftKey) {
            e.preventDefault()
            send()
          } else if (e.key === 'Escape') onDone()
        }}
        className="w-full resize-none bg-transparent text-white outline-none"
      />
      <div className="flex justify-end gap-2 text-[12px]">
        <button type="button" onClick={onDone} className="text-white/60">
          Cancel
        </button>
        <button type="button" onClick={send} className="rounded-md bg-[#D4A843] px-3 py-1 text-[#1a1a1a]">
          Send
        </button>
      </div>
    </div>
  )
}

// Memoised, and reading nothing of the chat store itself (the page hands it `isSpeaking`): a
// long conversation is neither drawn again nor asked anything for every streamed piece.
export const MessageView = memo(function MessageView({ message, isSpeaking }: { message: ChatMessage; isSpeaking: boolean }) {
  const isUser = message.role === 'user'
  const talkMode = SettingsStore((s) => s.talkMode)
  const [editing, setEditing] = useState(false)
  return (
    <div
      className={`mb-6 flex ${isUser ? 'justify-end' : 'justify-start'}`}
      data-role={message.role}
      data-testid="message"
      data-interjection={message.interjection ? 'true' : undefined}
    >
      <div
        className={`max-w-[75%] rounded-2xl px-5 py-4 text-[14px] leading-relaxed ${
          isUser ? 'bg-[#1A1A1A] text-white' : 'border border-[#E8E8E8] bg-white text-[#333333]'
        }`}
        data-surface={isUser ? 'dark' : undefined}
      >
        {message.attachments && message.attachments.length > 0 && (
          <div className={`flex flex-wrap gap-1.5 ${message.content ? 'mb-2.5' : ''}`}>
            {message.attachments.map((a, i) => (
              <img
                key={i}
                src={`data:${a.mediaType};base64,${a.data}`}
                alt={a.name}
                className="max-h-[150px] max-w-[200px] rounded-lg border border-white/20 object-cover"
              />
            ))}
          </div>
        )}
        {isUser ? (
          editing ? (
            <EditBox message={message} onDone={() => setEditing(false)} />
          ) : (
            <div className="whitespace-pre-wrap break-words" data-testid="content">
              {message.content}
            </div>
          )
        ) : (
          <div
            className="whitespace-pre-wrap break-words"
            data-testid="content"
            // The only raw-HTML path of the page: formatMessageHtml escapes everything first.
            dangerouslySetInnerHTML={{ __html: formatMessageHtml(message.content) }}
          />
        )}
        {message.errorDetail && !message.incomplete && (
          <div className="mt-1.5 text-[12px] text-[#B91C1C]">
            <ErrorDetails detail={message.errorDetail} />
          </div>
        )}
        {message.incomplete && (
          <div className="mt-2.5 flex items-center gap-2 rounded-lg border border-[#FDE68A] bg-[#FFFBEB] px-2.5 py-1.5 text-[12px] text-[#B45309]" data-testid="incomplete">
            <span className="min-w-0 flex-1">
              The reply was cut off before it finished{message.failure ? ` (${message.failure})` : ''}.
              {message.errorDetail && <ErrorDetails detail={message.errorDetail} />}
            </span>
            <RetryButton messageId={message.id} />
          </div>
        )}
        {message.retryable && (
          <div className="mt-2.5">
            <RetryButton messageId={message.id} />
          </div>
        )}
        {message.toolCalls && message.toolCalls.length > 0 && <ToolCallList calls={message.toolCalls} />}
        <div className={`mt-2.5 flex items-center gap-2.5 text-[11px] ${isUser ? 'text-white/70' : 'text-[#6B6B6B]'}`}>
          {message.llmTier && <TierBadge tier={message.llmTier} inUser={isUser} />}
          <span>{timeOf(message.createdAt)}</span>
          {message.interjection && <span className="text-white/60">Sent during the reply</span>}
          {/* Hidden while a turn streams, by the list's data-streaming (no redraw of every message). */}
          {isUser && !editing && (
            <button
              type="button"
              onClick={() => setEditing(true)}
              className="text-white/70 group-data-[streaming=true]/list:hidden hover:text-white"
            >
              <span className="flex items-center gap-1">
                <Icon name="pencil" size={11} /> Edit
              </span>
            </button>
          )}
          {!isUser && talkMode && (
            <button
              type="button"
              onClick={() =>
                isSpeaking ? ChatStore.getState().stopSpeaking() : void ChatStore.getState().speak(message.content)
              }
              className={isSpeaking ? 'text-[#7A5C12]' : 'text-[#6B6B6B] hover:text-[#7A5C12]'}
            >
              <span className="flex items-center gap-1">
                <Icon name={isSpeaking ? 'stop' : 'speaker'} size={11} /> {isSpeaking ? 'Stop' : 'Play'}
              </span>
            </button>
          )}
        </div>
      </div>
    </div>
  )
})

const streamedText = (s: ChatState) => s.streamingContent

/** The reply under way; it alone reads the streamed text, and keeps the end of the list in view. */
export function StreamingBubble({ tier, anchor }: { tier: Tier | null; anchor?: RefObject<HTMLDivElement | null> }) {
  // Pieces can arrive faster than frames are drawn: the bubble shows the text once per frame.
  const text = useStoreSelectorPerFrame(ChatStore, streamedText)
  const calls = ChatStore((s) => s.pendingToolCalls)
  useEffect(() => {
    scrollToEnd(anchor?.current)
  }, [text, anchor])
  return (
    <div className="mb-6 flex justify-start" data-testid="streaming-bubble">
      <div className="max-w-[75%] rounded-2xl border border-[#E8E8E8] bg-white px-5 py-4 text-[14px] leading-relaxed text-[#333333]">
        {calls.length > 0 && (
          <div className={text ? 'mb-2' : ''}>
            <LiveToolCalls calls={calls} />
          </div>
        )}
        {text ? (
          <div className="whitespace-pre-wrap break-words">
            {text}
            <span className="ml-0.5 inline-block h-4 w-0.5 animate-pulse bg-[#D4A843] align-middle" />
          </div>
        ) : (
          calls.length === 0 && (
            <div className="flex items-center gap-2 text-[#6B6B6B]">
              <span className="h-2 w-2 animate-pulse rounded-full bg-[#D4A843]" />
              ORLO is thinking...
            </div>
          )
        )}
        {tier && (
          <div className="mt-2.5">
            <TierBadge tier={tier} />
          </div>
        )}
      </div>
    </div>
  )
}

/** Sends again the question a failed or cut-off reply answered; hidden while a turn streams. */
function RetryButton({ messageId }: { messageId: string }) {
  return (
    <button
      type="button"
      onClick={() => void ChatStore.getState().retry(messageId)}
      className="shrink-0 rounded-md bg-[#D4A843] px-2.5 py-0.5 text-[12px] font-medium text-[#1a1a1a] group-data-[streaming=true]/list:hidden"
    >
      Retry
    </button>
  )
}
