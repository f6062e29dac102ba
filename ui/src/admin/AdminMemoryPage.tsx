// The assistant memories kept by the admin service: list by category, search, add and delete.
import { useCallback, useEffect, useState } from 'react'
import { AdminConsoleStore, type AdminMemory } from './adminConsoleStore'
import { capitalise, cut, MEMORY_CATEGORIES, memoryLook } from './adminRules'
import { Spinner } from '../frame/widgets/Spinner'
import { AdminHeader, BinIcon, Chip, ConfirmDelete, GoldButton } from './adminParts'

export function AdminMemoryPage() {
  const [memories, setMemories] = useState<AdminMemory[]>([])
  const [loading, setLoading] = useState(true)
  const [category, setCategory] = useState<string | null>(null)
  const [query, setQuery] = useState('')
  const [searching, setSearching] = useState(false)
  const [formOpen, setFormOpen] = useState(false)
  const [content, setContent] = useState('')
  const [newCategory, setNewCategory] = useState('fact')
  const [confirming, setConfirming] = useState<string | null>(null)

  const load = useCallback(async () => {
    setLoading(true)
    try {
      const all = await AdminConsoleStore.getState().getMemories()
      setMemories(category === null ? all : all.filter((m) => m.category === category))
      setLoading(false)
    } catch {
      // A failed read leaves the page as it was.
    }
  }, [category])

  useEffect(() => {
    void load()
  }, [load])

  const search = async () => {
    const q = query.trim()
    if (q === '') return load()
    setSearching(true)
    setLoading(true)
    try {
      setMemories(await AdminConsoleStore.getState().searchMemories(q))
      setLoading(false)
    } catch {
      // Stays in its loading state, as a failed read does.
    }
  }
  const clear = () => {
    setQuery('')
    setSearching(false)
    void load()
  }
  const choose = (c: string | null) => {
    setSearching(false)
    setCategory(c === category ? null : c)
  }
  const save = async () => {
    const text = content.trim()
    if (text === '') return
    try {
      await AdminConsoleStore.getState().addMemory(text, newCategory)
    } catch {
      return
    }
    setContent('')
    setFormOpen(false)
    void load()
  }
  const remove = async (id: string) => {
    setConfirming(null)
    try {
      await AdminConsoleStore.getState().deleteMemory(id)
      setMemories((ms) => ms.filter((m) => m.id !== id))
    } catch {
      // The card stays while the service keeps the memory.
    }
  }

  return (
    <div className="h-full overflow-y-auto">
      <AdminHeader
        title="Memory"
        subtitle={`${memories.length} memories stored`}
        right={<GoldButton onClick={() => setFormOpen(!formOpen)}>+ Add Memory</GoldButton>}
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
              if (e.key === 'Enter') void search()
            }}
            placeholder="Search memories..."
            className="min-w-0 flex-1 rounded-lg border border-[#E8E8E8] bg-white px-3 py-2 text-[12px] outline-none focus:border-[#D4A843]"
          />
          <button
            type="button"
            onClick={() => (searching ? clear() : void search())}
            className="rounded-lg border border-[#E8E8E8] bg-white px-3 py-2 text-[12px]"
          >
            {searching ? 'Clear' : 'Search'}
          </button>
        </div>
        <div className="mb-4 flex flex-wrap gap-1.5">
          <Chip label="All" chosen={category === null} gold onClick={() => choose(null)} />
          {MEMORY_CATEGORIES.map((c) => (
            <Chip key={c} label={capitalise(c)} chosen={category === c} onClick={() => choose(c)} />
          ))}
        </div>
        {loading ? (
          <Spinner size={24} track="#E8E8E8" />
        ) : memories.length === 0 ? (
          <div className="rounded-2xl border border-[#EFEFEF] bg-white p-6 text-center text-[13px] text-[#999]">No memories found</div>
        ) : (
          <div className="flex flex-col gap-2">
            {memories.map((m) => {
              const look = memoryLook(m.category)
              return (
                <div key={m.id} className="group relative overflow-hidden rounded-xl border border-[#EFEFEF] bg-white" data-testid="memory">
                  <div className="px-4 py-3">
                  <div className="mb-1 flex flex-wrap items-center gap-2 text-[10px]">
                    <span className="rounded-full px-2 py-0.5" style={{ background: look.background, color: look.text }}>
                      {capitalise(m.category ?? 'fact')}
                    </span>
                    {typeof m.relevance_score === 'number' && <span className="text-[#888]">{Math.round(m.relevance_score * 100)}% relevant</span>}
                    {(m.access_count ?? 0) > 0 && <span className="text-[#aaa]">recalled {m.access_count}x</span>}
                  </div>
                  <p className="pr-8 text-[12px] text-[#1a1a1a]">{cut(m.content ?? '', 500)}</p>
                  <button
                    type="button"
                    aria-label="Delete memory"
                    onClick={() => setConfirming(m.id)}
                    className="absolute right-3 top-3 text-[#bbb] opacity-0 hover:text-[#DC2626] focus:opacity-100 group-hover:opacity-100"
                  >
                    <BinIcon />
                  </button>
                  </div>
                  {confirming === m.id && <ConfirmDelete what="memory" onConfirm={() => void remove(m.id)} onCancel={() => setConfirming(null)} />}
                </div>
              )
            })}
          </div>
        )}
      </div>
    </div>
  )
}
