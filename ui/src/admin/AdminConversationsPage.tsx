// The conversations recorded by the admin service, each opening to its messages.
import { useEffect, useState } from 'react'
import type { Loadable } from '../frame/loadable'
import { AdminConsoleStore, type AdminMessage } from './adminConsoleStore'
import { ageText, cut } from './adminRules'
import { LoadView } from '../frame/widgets/LoadView'
import { Spinner } from '../frame/widgets/Spinner'
import { AdminHeader, countLine, BinIcon, ConfirmDelete, GoldButton } from './adminParts'

function roleColour(role: string | undefined) {
  if (role === 'user') return '#7A5C12'
  if (role === 'assistant') return '#2563EB'
  return '#666'
}

function Messages({ state }: { state: Loadable<AdminMessage[]> }) {
  return (
    <div className="p-4">
      <LoadView
        state={state}
        loading={<Spinner size={24} track="#E8E8E8" />}
        isEmpty={(list) => list.length === 0}
        empty={<div className="text-[12px] text-[#666]">No messages</div>}
      >
        {(messages) => <MessageList messages={messages} />}
      </LoadView>
    </div>
  )
}

function MessageList({ messages }: { messages: AdminMessage[] }) {
  return (
    <div className="flex flex-col gap-3">
      {messages.map((m, i) => (
        <div key={i} data-testid="conversation-message">
          <div className="flex items-center gap-2">
            <span className="text-[10px] font-semibold uppercase" style={{ color: roleColour(m.role) }}>
              {m.role}
            </span>
            {m.timestamp && <span className="text-[10px] text-[#6B6B6B]">{new Date(m.timestamp).toLocaleString()}</span>}
          </div>
          <p className="whitespace-pre-wrap break-words text-[12px] text-[#1a1a1a]">{cut(typeof m.content === 'string' ? m.content : JSON.stringify(m.content ?? ''), 800)}</p>
        </div>
      ))}
    </div>
  )
}

export function AdminConversationsPage() {
  const state = AdminConsoleStore((s) => s.conversations)
  const allMessages = AdminConsoleStore((s) => s.messages)
  const [selected, setSelected] = useState<string | null>(null)
  const [confirming, setConfirming] = useState<string | null>(null)
  const store = AdminConsoleStore.getState

  useEffect(() => {
    void store().loadConversations()
    return () => store().forget('conversations')
  }, [store])

  const select = (id: string) => {
    if (selected === id) return setSelected(null)
    setSelected(id)
    void store().loadMessages(id)
  }
  const remove = async (id: string) => {
    setConfirming(null)
    if ((await store().deleteConversation(id)) && id === selected) setSelected(null)
  }

  const now = Date.now()
  return (
    <div className="h-full overflow-y-auto">
      <AdminHeader
        title="Conversations"
        subtitle={countLine(state, (list) => `${list.length} conversations`)}
        right={<GoldButton onClick={() => void store().loadConversations()}>Refresh</GoldButton>}
      />
      <div className="px-10 pb-10">
        <LoadView
          state={state.status === 'loading' ? { status: 'loading' } : state}
          onRetry={() => void store().loadConversations()}
          loading={<Spinner size={24} track="#E8E8E8" />}
          isEmpty={(list) => list.length === 0}
          empty={<div className="rounded-2xl border border-[#EFEFEF] bg-white p-6 text-center text-[13px] text-[#666]">No conversations found</div>}
        >
          {(list) => (
          <div className="flex flex-col gap-2">
            {list.map((c) => {
              const isOpen = selected === c.id
              return (
                <div
                  key={c.id}
                  className="group overflow-hidden rounded-xl border bg-white"
                  style={{ borderColor: isOpen ? '#D4A843' : '#EFEFEF' }}
                  data-testid="conversation"
                >
                  <div className="flex items-start gap-3 px-4 py-3">
                    <button type="button" aria-expanded={isOpen} onClick={() => select(c.id)} className="min-w-0 flex-1 text-left">
                      <div className="flex flex-wrap items-center gap-2">
                        <span className="text-[13px] font-medium">{c.title || `Conversation ${c.id.slice(0, 8)}`}</span>
                        {c.model && <span className="rounded-full bg-[#EFF6FF] px-2 py-0.5 text-[10px] text-[#2563EB]">{c.model}</span>}
                        {c.message_count !== undefined && c.message_count !== null && (
                          <span className="text-[11px] text-[#6B6B6B]">{c.message_count} messages</span>
                        )}
                      </div>
                      {c.summary && <p className="mt-0.5 text-[11px] text-[#666]">{cut(c.summary, 120)}</p>}
                    </button>
                    <span className="shrink-0 text-[11px] text-[#6B6B6B]">{ageText(c.updated_at, c.created_at, now)}</span>
                    <button
                      type="button"
                      aria-label="Delete conversation"
                      onClick={() => setConfirming(c.id)}
                      className="shrink-0 text-[#6B6B6B] opacity-0 hover:text-[#B91C1C] focus:opacity-100 group-hover:opacity-100"
                    >
                      <BinIcon />
                    </button>
                  </div>
                  {confirming === c.id && (
                    <ConfirmDelete what="conversation" onConfirm={() => void remove(c.id)} onCancel={() => setConfirming(null)} />
                  )}
                  {isOpen && (
                    <div className="max-h-[400px] overflow-y-auto border-t border-[#F5F5F5]">
                      <Messages state={allMessages[c.id] ?? { status: 'loading' }} />
                    </div>
                  )}
                </div>
              )
            })}
          </div>
          )}
        </LoadView>
      </div>
    </div>
  )
}
