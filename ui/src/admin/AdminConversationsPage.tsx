// The conversations recorded by the admin service, each opening to its messages.
import { useCallback, useEffect, useRef, useState } from 'react'
import { AdminConsoleStore, type AdminConversation, type AdminMessage } from './adminConsoleStore'
import { ageText, cut } from './adminRules'
import { Spinner } from '../frame/widgets/Spinner'
import { AdminHeader, BinIcon, ConfirmDelete, GoldButton } from './adminParts'

function roleColour(role: string | undefined) {
  if (role === 'user') return '#D4A843'
  if (role === 'assistant') return '#2563EB'
  return '#999'
}

function Messages({ messages }: { messages: AdminMessage[] | null }) {
  if (messages === null)
    return (
      <div className="p-4">
        <Spinner size={24} track="#E8E8E8" />
      </div>
    )
  if (messages.length === 0) return <div className="p-4 text-[12px] text-[#999]">No messages</div>
  return (
    <div className="flex flex-col gap-3 p-4">
      {messages.map((m, i) => (
        <div key={i} data-testid="conversation-message">
          <div className="flex items-center gap-2">
            <span className="text-[10px] font-semibold uppercase" style={{ color: roleColour(m.role) }}>
              {m.role}
            </span>
            {m.timestamp && <span className="text-[10px] text-[#bbb]">{new Date(m.timestamp).toLocaleString()}</span>}
          </div>
          <p className="whitespace-pre-wrap break-words text-[12px] text-[#1a1a1a]">{cut(typeof m.content === 'string' ? m.content : JSON.stringify(m.content ?? ''), 800)}</p>
        </div>
      ))}
    </div>
  )
}

export function AdminConversationsPage() {
  const [conversations, setConversations] = useState<AdminConversation[]>([])
  const [loading, setLoading] = useState(true)
  const [selected, setSelected] = useState<string | null>(null)
  const [messages, setMessages] = useState<AdminMessage[] | null>(null)
  const selectedRef = useRef<string | null>(null)
  const [confirming, setConfirming] = useState<string | null>(null)

  const load = useCallback(async () => {
    setLoading(true)
    try {
      setConversations(await AdminConsoleStore.getState().getConversations())
      setLoading(false)
    } catch {
      // A failed read leaves the page as it was.
    }
  }, [])
  useEffect(() => {
    void load()
  }, [load])

  const select = async (id: string) => {
    if (selectedRef.current === id) {
      selectedRef.current = null
      setSelected(null)
      return
    }
    selectedRef.current = id
    setSelected(id)
    setMessages(null)
    let found: AdminMessage[] = []
    try {
      found = (await AdminConsoleStore.getState().getConversationMessages(id))?.messages ?? []
    } catch {
      // Shown as no messages.
    }
    // Messages of a conversation that is no longer open are not shown.
    if (selectedRef.current === id) setMessages(found)
  }

  const remove = async (id: string) => {
    setConfirming(null)
    try {
      await AdminConsoleStore.getState().deleteConversation(id)
    } catch {
      return
    }
    setConversations((cs) => cs.filter((c) => c.id !== id))
    if (selectedRef.current === id) {
      selectedRef.current = null
      setSelected(null)
    }
  }

  const now = Date.now()
  return (
    <div className="h-full overflow-y-auto">
      <AdminHeader
        title="Conversations"
        subtitle={`${conversations.length} conversations`}
        right={<GoldButton onClick={() => void load()}>Refresh</GoldButton>}
      />
      <div className="px-10 pb-10">
        {loading ? (
          <Spinner size={24} track="#E8E8E8" />
        ) : conversations.length === 0 ? (
          <div className="rounded-2xl border border-[#EFEFEF] bg-white p-6 text-center text-[13px] text-[#999]">No conversations found</div>
        ) : (
          <div className="flex flex-col gap-2">
            {conversations.map((c) => {
              const isOpen = selected === c.id
              return (
                <div
                  key={c.id}
                  className="group overflow-hidden rounded-xl border bg-white"
                  style={{ borderColor: isOpen ? '#D4A843' : '#EFEFEF' }}
                  data-testid="conversation"
                >
                  <div className="flex items-start gap-3 px-4 py-3">
                    <button type="button" aria-expanded={isOpen} onClick={() => void select(c.id)} className="min-w-0 flex-1 text-left">
                      <div className="flex flex-wrap items-center gap-2">
                        <span className="text-[13px] font-medium">{c.title || `Conversation ${c.id.slice(0, 8)}`}</span>
                        {c.model && <span className="rounded-full bg-[#EFF6FF] px-2 py-0.5 text-[10px] text-[#2563EB]">{c.model}</span>}
                        {c.message_count !== undefined && c.message_count !== null && (
                          <span className="text-[11px] text-[#aaa]">{c.message_count} messages</span>
                        )}
                      </div>
                      {c.summary && <p className="mt-0.5 text-[11px] text-[#888]">{cut(c.summary, 120)}</p>}
                    </button>
                    <span className="shrink-0 text-[11px] text-[#bbb]">{ageText(c.updated_at, c.created_at, now)}</span>
                    <button
                      type="button"
                      aria-label="Delete conversation"
                      onClick={() => setConfirming(c.id)}
                      className="shrink-0 text-[#bbb] opacity-0 hover:text-[#DC2626] focus:opacity-100 group-hover:opacity-100"
                    >
                      <BinIcon />
                    </button>
                  </div>
                  {confirming === c.id && (
                    <ConfirmDelete what="conversation" onConfirm={() => void remove(c.id)} onCancel={() => setConfirming(null)} />
                  )}
                  {isOpen && (
                    <div className="max-h-[400px] overflow-y-auto border-t border-[#F5F5F5]">
                      <Messages messages={messages} />
                    </div>
                  )}
                </div>
              )
            })}
          </div>
        )}
      </div>
    </div>
  )
}
