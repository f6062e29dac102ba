// The connections page's "Local Apps" tab: the detected applications, searchable, grouped by
// category, each card opening to show where the application lives.
import { useEffect, useState } from 'react'
import type { DetectedApp } from '../frame/codeRecords'
import { CodeIcon } from './codeIcons'
import { appsOf, DocumentStore } from './workspaceStore'
import { LoadError } from '../frame/widgets/LoadView'

const CATEGORIES: Record<string, { description: string; icon: string }> = {
  Browser: { description: 'Web browsing and web apps', icon: 'globe' },
  Editor: { description: 'Code editors and IDEs', icon: 'code' },
  Terminal: { description: 'Terminal emulators and shells', icon: 'terminal' },
  Office: { description: 'Documents, spreadsheets, presentations', icon: 'file' },
  Design: { description: 'Design and creative tools', icon: 'pen' },
  Communication: { description: 'Messaging and video calls', icon: 'message' },
  Database: { description: 'Database clients and tools', icon: 'database' },
  Other: { description: 'Other applications', icon: 'grid' },
}

export function categoryEntry(category: string) {
  return Object.hasOwn(CATEGORIES, category) ? CATEGORIES[category] : CATEGORIES.Other
}

/** The applications that match the search (name or category, any case), grouped by category. */
export function groupApps(apps: DetectedApp[], search: string): { category: string; apps: DetectedApp[] }[] {
  const needle = search.toLowerCase()
  const shown = search.trim() === '' ? apps : apps.filter((a) => a.name.toLowerCase().includes(needle) || a.category.toLowerCase().includes(needle))
  const groups = new Map<string, DetectedApp[]>()
  for (const a of shown) {
    const key = a.category === '' ? 'Other' : a.category
    groups.set(key, [...(groups.get(key) ?? []), a])
  }
  return [...groups].map(([category, members]) => ({ category, apps: members }))
}

export function LocalAppsTab() {
  const appsState = DocumentStore((s) => s.apps)
  const apps = DocumentStore(appsOf)
  const isLoading = appsState.status === 'loading'
  const [search, setSearch] = useState('')
  const [openId, setOpenId] = useState<string | null>(null)
  useEffect(() => {
    if (appsOf(DocumentStore.getState()).length === 0) void DocumentStore.getState().detectApps()
  }, [])
  const groups = groupApps(apps, search)
  return (
    <div className="flex flex-col gap-4" data-testid="local-apps">
      <div className="flex items-center gap-2">
        <input
          value={search}
          onChange={(e) => setSearch(e.target.value)}
          placeholder="Search apps..."
          className="w-full max-w-[320px] rounded-lg border border-[#E8E8E8] bg-white px-3 py-2 text-[12px] outline-none focus:border-[#D4A843]"
        />
        <button
          type="button"
          disabled={isLoading}
          onClick={() => void DocumentStore.getState().detectApps()}
          className="flex items-center gap-1.5 rounded-lg border border-[#E8E8E8] bg-white px-3 py-2 text-[12px] disabled:opacity-50"
        >
          <CodeIcon name="refresh" size={13} className={isLoading ? 'animate-spin' : ''} />
          {isLoading ? 'Scanning...' : 'Rescan'}
        </button>
      </div>
      <div className="flex gap-3 rounded-2xl border border-[#F0EBE0] bg-[#FFF9EE] p-4">
        <CodeIcon name="info" size={18} className="shrink-0 text-[#7A5C12]" />
        <div>
          <div className="text-[13px] font-semibold">Local App Integration</div>
          <p className="mt-1 text-[12px] text-[#666]">
            {/* Nothing here switches an application on: detected ones are used as they are. */}
            ORLO detects applications installed on your machine and opens the documents it generates with them. Apps run on your
            computer — no data leaves your machine.
          </p>
        </div>
      </div>
      {appsState.status === 'failed' && (
        <LoadError message={appsState.error} onRetry={() => void DocumentStore.getState().detectApps()} />
      )}
      {appsState.status === 'failed' && appsState.data === undefined ? null : apps.length === 0 && !isLoading ? (
        <div className="flex flex-col items-center gap-2 py-12 text-center">
          <CodeIcon name="grid" size={40} className="text-[#ddd]" />
          <p className="text-[13px] font-medium">No apps detected</p>
          <p className="text-[12px] text-[#666]">Click "Rescan" to detect applications on your system.</p>
        </div>
      ) : (
        groups.map((g) => {
          const entry = categoryEntry(g.category)
          return (
            <div key={g.category}>
              <div className="mb-2 flex items-center gap-2">
                <CodeIcon name={entry.icon} size={14} className="text-[#7A5C12]" />
                <span className="text-[12px] font-bold uppercase tracking-[0.1em] text-[#555]">{g.category}</span>
                <span className="text-[11px] text-[#6B6B6B]">— {entry.description}</span>
              </div>
              <div className="flex flex-col gap-2">
                {g.apps.map((a) => {
                  const open = openId === a.id
                  return (
                    <div key={a.id} className="rounded-xl border border-[#E8E8E8] bg-white">
                      <button
                        type="button"
                        aria-expanded={open}
                        onClick={() => setOpenId(open ? null : a.id)}
                        className="flex w-full items-center gap-3 px-4 py-3 text-left"
                      >
                        <span className="flex h-8 w-8 items-center justify-center rounded-lg bg-[#F5F5F5] text-[13px] text-[#666]">
                          {a.name.charAt(0)}
                        </span>
                        <span className="flex-1 text-[13px] font-medium">{a.name}</span>
                        <span className="rounded-full bg-[#ECFDF5] px-2 py-0.5 text-[10px] text-[#047857]">Detected</span>
                        <CodeIcon name="chevron" size={14} className={`text-[#6B6B6B] transition-transform ${open ? 'rotate-180' : ''}`} />
                      </button>
                      {open && (
                        <div className="ml-[60px] border-t border-[#F5F5F5] py-2 pr-4">
                          <div className="text-[10px] font-semibold uppercase text-[#6B6B6B]">Path</div>
                          <div className="truncate font-mono text-[11px] text-[#555]">{a.path}</div>
                        </div>
                      )}
                    </div>
                  )
                })}
              </div>
            </div>
          )
        })
      )}
    </div>
  )
}
