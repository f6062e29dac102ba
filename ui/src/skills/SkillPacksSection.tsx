// The skill packs section of the settings page: list, search, pin, create, export, delete,
// and imports of a file or a folder, each reviewed before anything is installed.
import { useEffect, useState } from 'react'
import { PathPromptHost } from '../code/PathChoice'
import { errorText } from '../frame/bridge'
import type { SkillPackContent } from '../frame/commands'
import { ToastStore } from '../frame/toasts'
import { goldButton, Modal, whiteButton } from '../frame/widgets/controls'
import { OutlineIcon } from '../frame/widgets/icons'
import { categoryChips, contextExcerpt, filterPacks, plural, serversUsed } from './packList'
import { packsOf, SkillPackStore } from './skillPackStore'
import { LoadError } from '../frame/widgets/LoadView'

const toast = (message: string, type: 'success' | 'error') => ToastStore.getState().addToast({ message, type })

/** What a review holds: one previewed file or the packs of a previewed folder. */
interface Review {
  kind: 'file' | 'folder'
  path: string
  previewId?: string
  packs: SkillPackContent[]
}

function PackReview({ pack }: { pack: SkillPackContent }) {
  const [open, setOpen] = useState<string | null>(null)
  const m = pack.manifest
  const procedures = (pack.procedures ?? []) as { id?: string; name?: string; trigger?: string; steps?: { server_id?: string | null }[] }[]
  const contexts = pack.context_files ?? []
  const required = m.required_mcp_servers ?? []
  const row = 'rounded-lg border px-3 py-2 text-[12px]'
  return (
    <div className="flex flex-col gap-4" data-testid="pack-review">
      <div>
        <div className="flex items-start justify-between gap-3">
          <div className="min-w-0">
            <div className="text-[15px] font-semibold text-[#1a1a1a]">{m.name}</div>
            <div className="text-[12px] text-[#666]">{`v${m.version} by ${m.author || 'Unknown'}`}</div>
          </div>
          <div className="flex shrink-0 flex-wrap justify-end gap-1">
            {(m.tags ?? []).slice(0, 3).map((t) => (
              <span key={t} className="rounded-full bg-[#F5F5F5] px-2 py-0.5 text-[11px] text-[#6b6b6b]">
                {t}
              </span>
            ))}
          </div>
        </div>
        {m.description && <p className="mt-2 text-[12px] leading-relaxed text-[#555]">{m.description}</p>}
      </div>
      <div>
        <div className="mb-1.5 text-[11px] font-semibold uppercase tracking-wide text-[#666]">Contents</div>
        <div className="flex flex-col gap-1.5">
          <div className={`${row} border-[#F0F0F0] bg-[#F7F7F7] text-[#555]`}>{plural(procedures.length, 'procedure')}</div>
          <div className={`${row} border-[#F0F0F0] bg-[#F7F7F7] text-[#555]`}>{plural((pack.commands ?? []).length, 'command')}</div>
          <div
            className={`${row} ${contexts.length > 0 ? 'border-[#F0EBE0] bg-[#FFF9EE] text-[#7A5C12]' : 'border-[#F0F0F0] bg-[#F7F7F7] text-[#555]'}`}
          >
            {plural(contexts.length, 'context file') + (contexts.length > 0 ? ' — will be injected into AI prompts' : '')}
          </div>
        </div>
      </div>
      {required.length > 0 && (
        <div>
          <div className="mb-1.5 text-[11px] font-semibold uppercase tracking-wide text-[#666]">Requires MCP Servers</div>
          <div className="flex flex-col gap-1.5">
            {required.map((id) => (
              <div key={id} className={`${row} flex items-center gap-2 border-[#FEE2E2] bg-[#FEF2F2] text-[#991B1B]`}>
                <OutlineIcon name="warning" size={14} />
                {id}
              </div>
            ))}
          </div>
        </div>
      )}
      {contexts.length > 0 && (
        <div>
          <div className="mb-1.5 text-[11px] font-semibold uppercase tracking-wide text-[#666]">Context Files</div>
          <div className="flex flex-col gap-1.5">
            {contexts.map((f) => (
              <div key={f.filename} className="rounded-lg border border-[#F0F0F0]">
                <button
                  type="button"
                  aria-expanded={open === f.filename}
                  onClick={() => setOpen((o) => (o === f.filename ? null : f.filename))}
                  className="w-full px-3 py-2 text-left text-[12px] font-medium text-[#1a1a1a]"
                >
                  {`${f.filename} (${f.content.length.toLocaleString()} chars)`}
                </button>
                {open === f.filename && (
                  <pre tabIndex={0} className="mx-3 mb-3 max-h-[120px] overflow-y-auto whitespace-pre-wrap break-words rounded bg-[#F7F7F7] p-2 font-mono text-[11px] text-[#333]">
                    {contextExcerpt(f.content)}
                  </pre>
                )}
              </div>
            ))}
          </div>
        </div>
      )}
      {procedures.length > 0 && (
        <div>
          <div className="mb-1.5 text-[11px] font-semibold uppercase tracking-wide text-[#666]">Procedures</div>
          <div className="flex flex-col gap-1.5">
            {procedures.map((p, i) => {
              const uses = serversUsed(p)
              return (
                <div key={p.id ?? i} className={`${row} border-[#F0F0F0] bg-white`}>
                  <div className="font-medium text-[#1a1a1a]">{p.name}</div>
                  <div className="text-[#666]">{`${(p.steps ?? []).length} steps — trigger: "${p.trigger ?? ''}"`}</div>
                  {uses.length > 0 && <div className="text-[#7A5C12]">{`Uses: ${uses.join(', ')}`}</div>}
                </div>
              )
            })}
          </div>
        </div>
      )}
    </div>
  )
}

export function SkillPackReviewDialog({
  packs,
  importing,
  onConfirm,
  onCancel,
}: {
  packs: SkillPackContent[]
  importing: boolean
  onConfirm: () => void
  onCancel: () => void
}) {
  const label = packs.length === 1 ? 'Import Pack' : `Import ${packs.length} Packs`
  return (
    <Modal width={520} maxHeight="80vh" label="Review Skill Pack" onClose={onCancel}>
      <div className="border-b border-[#F0F0F0] px-6 py-4">
        <div className="flex items-center gap-2 text-[#7A5C12]">
          <OutlineIcon name="warning" size={18} />
          <h2 className="font-display text-[17px] font-bold text-[#1a1a1a]">Review Skill Pack</h2>
        </div>
        <p className="mt-1 text-[12px] text-[#6b6b6b]">Review the contents before importing. Skill packs can modify ORLO's behavior.</p>
      </div>
      <div className="flex min-h-0 flex-1 flex-col gap-6 overflow-y-auto px-6 py-4" tabIndex={0}>
        {packs.map((p, i) => (
          <div key={`${p.manifest.id}-${i}`} className={i > 0 ? 'border-t border-[#F0F0F0] pt-5' : ''}>
            <PackReview pack={p} />
          </div>
        ))}
      </div>
      <div className="flex items-center justify-between gap-3 border-t border-[#F0F0F0] px-6 py-4">
        <span className="text-[11px] text-[#666]">Only import packs from sources you trust.</span>
        <div className="flex shrink-0 gap-2">
          <button type="button" onClick={onCancel} className={whiteButton}>
            Cancel
          </button>
          <button
            type="button"
            disabled={importing}
            onClick={onConfirm}
            className={goldButton}
          >
            {importing ? 'Importing...' : label}
          </button>
        </div>
      </div>
    </Modal>
  )
}

export function SkillPacksSection() {
  const packsState = SkillPackStore((s) => s.packs)
  const packs = SkillPackStore(packsOf)
  const pinned = SkillPackStore((s) => s.pinnedPackIds)
  const [newName, setNewName] = useState('')
  const [creating, setCreating] = useState(false)
  const [review, setReview] = useState<Review | null>(null)
  const [importing, setImporting] = useState(false)
  const [folderImporting, setFolderImporting] = useState(false)
  const [category, setCategory] = useState<string | null>(null)
  const [search, setSearch] = useState('')

  useEffect(() => {
    void SkillPackStore.getState().fetchPacks()
  }, [])

  const shown = filterPacks(packs, category, search)
  const store = SkillPackStore.getState

  const create = async () => {
    const name = newName.trim()
    if (!name) return
    setCreating(true)
    await store().createPack(name, '', [])
    setNewName('')
    setCreating(false)
  }

  const importFile = async () => {
    setImporting(true)
    try {
      const preview = await store().previewImport()
      if (preview) setReview({ kind: 'file', path: preview.path, previewId: preview.content.preview_id, packs: [preview.content] })
    } catch (e) {
      toast(`Invalid pack: ${errorText(e)}`, 'error')
    } finally {
      setImporting(false)
    }
  }

  const importFolder = async () => {
    setFolderImporting(true)
    try {
      const preview = await store().previewDirectory()
      if (preview && preview.packs.length > 0) setReview({ kind: 'folder', ...preview })
      else if (preview) store().discardPreview(preview.previewId)
    } catch (e) {
      toast(`Bulk import failed: ${errorText(e)}`, 'error')
    } finally {
      setFolderImporting(false)
    }
  }

  const confirm = async () => {
    if (!review) return
    setImporting(true)
    try {
      if (review.kind === 'file') {
        await store().confirmImport(review.path, review.previewId)
        toast(`"${review.packs[0].manifest.name}" imported`, 'success')
      } else {
        const n = await store().confirmDirectory(review.path, review.previewId!)
        if (n > 0) toast(`Imported ${n} skill packs`, 'success')
      }
    } catch (e) {
      toast(`${review.kind === 'file' ? 'Import failed' : 'Bulk import failed'}: ${errorText(e)}`, 'error')
    } finally {
      setReview(null)
      setImporting(false)
    }
  }

  const cancel = () => {
    store().discardPreview(review?.previewId)
    setReview(null)
  }

  const small = 'rounded-md px-2.5 py-1 text-[12px] font-medium'
  return (
    <div className="mt-[14px] border-t border-[#F0F0F0] pt-[14px]" data-testid="skill-packs">
      <PathPromptHost />
      <div className="flex flex-wrap items-start justify-between gap-3">
        <div className="min-w-0">
          <div className="text-[14px] font-semibold text-[#1a1a1a]">Skill Packs</div>
          <div className="text-[12px] text-[#666]">Pin packs to always include them. ORLO auto-selects others based on context.</div>
        </div>
        <div className="flex shrink-0 items-center gap-2">
          <button
            type="button"
            disabled={folderImporting}
            onClick={() => void importFolder()}
            className={`${small} border border-[#E8E8E8] bg-white text-[#1a1a1a] disabled:opacity-50`}
          >
            {folderImporting ? 'Importing...' : 'Import Folder'}
          </button>
          <button
            type="button"
            disabled={importing}
            onClick={() => void importFile()}
            className={`${small} border border-[#E8E8E8] bg-white text-[#1a1a1a] disabled:opacity-50`}
          >
            {importing ? 'Importing...' : 'Import'}
          </button>
          <span className="text-[12px] text-[#666]">{plural(packs.length, 'pack')}</span>
        </div>
      </div>
      {packs.length > 6 && (
        <div className="mt-3 flex flex-col gap-2">
          <input
            aria-label="Search skill packs"
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            placeholder="Search skill packs..."
            className="rounded-lg border border-[#E8E8E8] px-3 py-1.5 text-[13px] outline-none focus:border-[#D4A843]"
          />
          <div className="flex flex-wrap gap-1.5">
            <button
              type="button"
              onClick={() => setCategory(null)}
              className={`rounded-full px-2.5 py-0.5 text-[11px] ${category === null ? 'bg-[#1a1a1a] text-white' : 'bg-[#F5F5F5] text-[#6b6b6b]'}`}
            >
              {`All (${packs.length})`}
            </button>
            {categoryChips(packs).map(([c, n]) => (
              <button
                key={c}
                type="button"
                onClick={() => setCategory((cur) => (cur === c ? null : c))}
                className={`rounded-full px-2.5 py-0.5 text-[11px] ${category === c ? 'bg-[#1a1a1a] text-white' : 'bg-[#F5F5F5] text-[#6b6b6b]'}`}
              >
                {`${c} (${n})`}
              </button>
            ))}
          </div>
        </div>
      )}
      {packsState.status === 'failed' && (
        <div className="mt-3">
          <LoadError message={packsState.error} onRetry={() => void store().fetchPacks()} />
        </div>
      )}
      <div className="mt-3 flex max-h-[320px] flex-col gap-1.5 overflow-y-auto">
        {shown.map((p) => {
          const isPinned = pinned.includes(p.id)
          return (
            <div key={p.id} data-testid="pack-row" className="flex items-center gap-3 rounded-lg border border-[#F0F0F0] bg-white px-3 py-2">
              <div className="min-w-0 flex-1">
                <div className="flex min-w-0 items-center gap-1.5">
                  <span className="truncate text-[13px] font-medium text-[#1a1a1a]">{p.name}</span>
                  {p.category && <span className="shrink-0 rounded-full bg-[#F5F5F5] px-1.5 py-px text-[10px] text-[#666]">{p.category}</span>}
                </div>
                <div className="max-w-[300px] truncate text-[11px] text-[#666]">
                  {p.description || `${p.procedure_count} procedures · ${p.context_file_count} context files`}
                </div>
              </div>
              <div className="flex shrink-0 gap-1">
                <button
                  type="button"
                  aria-label={`${isPinned ? 'Unpin' : 'Pin'} ${p.name}`}
                  onClick={() => void (isPinned ? store().unpinPack(p.id) : store().pinPack(p.id))}
                  className={`${small} ${isPinned ? 'bg-[#FFF8E7] text-[#7A5C12]' : 'bg-[#F5F5F5] text-[#6b6b6b]'}`}
                >
                  {isPinned ? 'Pinned' : 'Pin'}
                </button>
                <button
                  type="button"
                  aria-label={`Export ${p.name}`}
                  onClick={() => void store().exportPack(p.id).catch((e) => toast(`Export failed: ${errorText(e)}`, 'error'))}
                  className={`${small} bg-[#F5F5F5] text-[#1a1a1a]`}
                >
                  Export
                </button>
                <button
                  type="button"
                  aria-label={`Delete ${p.name}`}
                  onClick={() => void store().deletePack(p.id)}
                  className={`${small} text-[#B91C1C] hover:bg-[#FEF2F2]`}
                >
                  Delete
                </button>
              </div>
            </div>
          )
        })}
        {packs.length > 0 && shown.length === 0 && (
          <p className="py-3 text-[12px] text-[#666]">{`No packs match "${search !== '' ? search : (category ?? '')}"`}</p>
        )}
      </div>
      <div className="mt-3 flex gap-2">
        <input
          aria-label="New skill pack name"
          value={newName}
          onChange={(e) => setNewName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') void create()
          }}
          placeholder="New skill pack name..."
          className="min-w-0 flex-1 rounded-lg border border-[#E8E8E8] px-3 py-1.5 text-[13px] outline-none focus:border-[#D4A843]"
        />
        <button
          type="button"
          disabled={creating || newName.trim() === ''}
          onClick={() => void create()}
          className="rounded-lg bg-[#D4A843] px-4 py-1.5 text-[13px] font-semibold text-[#1a1a1a] disabled:opacity-50"
        >
          {creating ? 'Creating...' : 'Create'}
        </button>
      </div>
      <p className="mt-2 text-[11px] text-[#666]">Say "load my [name] skills", "export my [name] pack", or "import a pack" by voice.</p>
      {review && <SkillPackReviewDialog packs={review.packs} importing={importing} onConfirm={() => void confirm()} onCancel={cancel} />}
    </div>
  )
}
