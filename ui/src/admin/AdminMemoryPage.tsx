// The assistant memories kept by the admin service: list by category, search, add and delete.
import { useEffect, useState } from 'react'
import { AdminConsoleStore } from './adminConsoleStore'
import { capitalise, cut, MEMORY_CATEGORIES, memoryLook } from './adminRules'
import { LoadView } from '../frame/widgets/LoadView'
import { Spinner } from '../frame/widgets/Spinner'
import { AdminHeader, countLine, BinIcon, Chip, ConfirmDelete, GoldButton } from './adminParts'

export function AdminMemoryPage() {
  const state = AdminConsoleStore((s) => s.memories)
  const category = AdminConsoleStore((s) => s.memoryCategory)
  const searching = AdminConsoleStore((s) => s.memorySearching)
  const [query, setQuery] = useState('')
  const [formOpen, setFormOpen] = useState(false)
  const [content, setContent] = useState('')
  const [newCategory, setNewCategory] = useState('fact')
  const [confirming, setConfirming] = useState<string | null>(null)
  const store = AdminConsoleStore.getState

  useEffect(() => {
    void store().loadMemories(true)
    return () => store().forget('memory')
  }, [store])

  // A new read (another category, a search) shows the spinner, not the list it replaces.
  const shown = state.status === 'loading' ? { status: 'loading' as const } : state
  const search = () => void store().searchMemories(query)
  const clear = () => {
    setQuery('')
    void store().loadMemories()
  }
  const save = async () => {
    const text = content.trim()
    if (text === '') return
    // A refused memory keeps the form open with its text; the failure has had its toast.
    if (!(await store().addMemory(text, newCategory))) return
    setContent('')
    setFormOpen(false)
  }
  const remove = (id: string) => {
    setConfirming(null)
    void store().deleteMemory(id)
  }

  return (
    <div className="h-full overflow-y-auto">
      <AdminHeader
        title="Memory"
        subtitle={countLine(state, (list) => `${list.length} memories stored`)}
        right={
          <>
            <GoldButton onClick={() => (searching ? search() : void store().loadMemories(true))} disabled={state.status === 'loading'}>
              Refresh
            </GoldButton>
            <GoldButton onClick={() => setFormOpen(!formOpen)}>+ Add Memory</GoldButton>
          </>
        }
      />
      <div className="px-10 pb-10">
        {formOpen && (
          <div className="mb-4 rounded-2xl border border-[#EFEFEF] bg-white p-4" data-testid="memory-form">
            <textarea
              rows={3}
              value={content}
              onChange={(e) => setContent(e.target.value)}
              placeholder="Memory content..."
              className="w-full resize-none rounded-lg border border-[#E8E8E8] px-3 py-2 text-[12px] outline-none focus:border-[#D4A843]"
            />
            <div className="mt-2 flex flex-wrap items-center gap-1.5">
              {MEMORY_CATEGORIES.map((c) => (
                <Chip key={c} label={capitalise(c)} chosen={newCategory === c} onClick={() => setNewCategory(c)} />
              ))}
              <div className="flex-1" />
              <GoldButton onClick={() => void save()}>Save</GoldButton>
            </div>
          </div>
        )}
        <div className="mb-3 flex max-w-[350px] gap-2">
          <input
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter') search()
            }}
            placeholder="Search memories..."
            className="min-w-0 flex-1 rounded-lg border border-[#E8E8E8] bg-white px-3 py-2 text-[12px] outline-none focus:border-[#D4A843]"
          />
          <button
            type="button"
            onClick={() => (searching ? clear() : search())}
            className="rounded-lg border border-[#E8E8E8] bg-white px-3 py-2 text-[12px]"
          >
            {searching ? 'Clear' : 'Search'}
          </button>
        </div>
        <div className="mb-4 flex flex-wrap gap-1.5">
          <Chip label="All" chosen={category === null} gold onClick={() => store().chooseMemoryCategory(null)} />
          {MEMORY_CATEGORIES.map((c) => (
            <Chip key={c} label={capitalise(c)} chosen={category === c} onClick={() => store().chooseMemoryCategory(c)} />
          ))}
        </div>
        <LoadView
          state={shown}
          onRetry={() => (searching ? search() : void store().loadMemories(true))}
          loading={<Spinner size={24} track="#E8E8E8" />}
          isEmpty={(list) => list.length === 0}
          empty={<div className="rounded-2xl border border-[#EFEFEF] bg-white p-6 text-center text-[13px] text-[#666]">No memories found</div>}
        >
          {(list) => (
          <div className="flex flex-col gap-2">
            {list.map((m) => {
              const look = memoryLook(m.category)
              return (
                <div key={m.id} className="group relative overflow-hidden rounded-xl border border-[#EFEFEF] bg-white" data-testid="memory">
                  <div className="px-4 py-3">
                  <div className="mb-1 flex flex-wrap items-center gap-2 text-[10px]">
                    <span className="rounded-full px-2 py-0.5" style={{ background: look.background, color: look.text }}>
                      {capitalise(m.category ?? 'fact')}
                    </span>
                    {typeof m.relevance_score === 'number' && <span className="text-[#666]">{Math.round(m.relevance_score * 100)}% relevant</span>}
                    {(m.access_count ?? 0) > 0 && <span className="text-[#6B6B6B]">recalled {m.access_count}x</span>}
                  </div>
                  <p className="pr-8 text-[12px] text-[#1a1a1a] [overflow-wrap:anywhere]">{cut(m.content ?? '', 500)}</p>
                  <button
                    type="button"
                    aria-label="Delete memory"
                    onClick={() => setConfirming(m.id)}
                    className="absolute right-3 top-3 text-[#6B6B6B] opacity-0 hover:text-[#B91C1C] focus:opacity-100 group-hover:opacity-100"
                  >
                    <BinIcon />
                  </button>
                  </div>
                  {confirming === m.id && <ConfirmDelete what="memory" onConfirm={() => remove(m.id)} onCancel={() => setConfirming(null)} />}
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
