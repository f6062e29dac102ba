// The settings page's "Apps" tab: detected office applications and document generation.
import { useEffect } from 'react'
import { Spinner } from '../frame/widgets/Spinner'
import { appsOf, DocumentStore, resolveDefaultAppEntry } from './workspaceStore'
import { LoadError } from '../frame/widgets/LoadView'

const GROUPS = [
  { category: 'microsoft', name: 'Microsoft Office', colour: '#0078D4', chip: '#EBF5FF' },
  { category: 'adobe', name: 'Adobe Creative Cloud', colour: '#FF0000', chip: '#FFF1F1' },
  { category: 'apple', name: 'Apple iWork', colour: '#1a1a1a', chip: '#F5F5F5' },
  { category: 'other', name: 'Other', colour: '#666', chip: '#F5F5F5' },
]

const cardClass = 'rounded-2xl border border-[#E8E8E8] bg-white p-5'

export function AppsTab() {
  const appsState = DocumentStore((s) => s.apps)
  const apps = DocumentStore(appsOf)
  const isLoading = appsState.status === 'loading'
  const templates = DocumentStore((s) => s.templates)
  useEffect(() => {
    void DocumentStore.getState().detectApps()
  }, [])
  return (
    <div className="flex flex-col gap-4" data-testid="apps-tab">
      <div className={cardClass}>
        <div className="flex items-center">
          <h3 className="flex-1 text-[15px] font-semibold">Detected Applications</h3>
          <button type="button" onClick={() => void DocumentStore.getState().detectApps()} className="text-[12px] text-[#7A5C12] hover:underline">
            Refresh
          </button>
        </div>
        <p className="mb-3 mt-1 text-[12px] text-[#666]">
          ORLO automatically detects installed apps. Installed apps can be used to open generated documents and via MCP integrations.
        </p>
        {appsState.status === 'failed' && (
          <div className="mb-3">
            <LoadError message={appsState.error} onRetry={() => void DocumentStore.getState().detectApps()} />
          </div>
        )}
        {isLoading ? (
          <div className="py-3">
            <Spinner size={18} track="#E8E8E8" />
          </div>
        ) : appsState.status === 'failed' && appsState.data === undefined ? null : apps.length === 0 ? (
          <p className="text-[12px] text-[#666]">No supported applications detected.</p>
        ) : (
          <div className="flex flex-col gap-3">
            {GROUPS.map((g) => {
              const members = apps.filter((a) => a.category === g.category)
              if (members.length === 0) return null
              return (
                <div key={g.category}>
                  <div className="mb-1.5 flex items-center gap-2 text-[12px]">
                    <span className="font-medium">{g.name}</span>
                    <span className="text-[#6B6B6B]">{members.length} detected</span>
                  </div>
                  <div className="flex flex-wrap gap-1.5">
                    {members.map((a) => (
                      <span key={a.id} className="flex items-center gap-1.5 rounded-full px-2.5 py-1 text-[11px]" style={{ background: g.chip }}>
                        <span className="h-1.5 w-1.5 rounded-full" style={{ background: g.colour }} />
                        {a.name}
                      </span>
                    ))}
                  </div>
                </div>
              )
            })}
          </div>
        )}
      </div>
      <div className={cardClass}>
        <h3 className="text-[15px] font-semibold">Generate Documents</h3>
        <p className="mb-3 mt-1 text-[12px] text-[#666]">Create documents pre-filled with your client data. Opens directly in your installed apps.</p>
        <div className="grid grid-cols-[repeat(auto-fill,minmax(240px,1fr))] gap-3">
          {templates.map((t) => (
            <div key={t.id} className="rounded-xl border border-[#F0F0F0] bg-[#FAFAFA] p-3" data-testid="document-template">
              <div className="text-[13px] font-medium">{t.label}</div>
              <div className="mb-2 text-[11px] text-[#666]">{t.description}</div>
              <div className="flex flex-wrap gap-1.5">
                {t.formats.map((f) => {
                  const app = resolveDefaultAppEntry(apps, f.defaultApp)
                  return (
                    <button
                      type="button"
                      key={f.format}
                      onClick={() => void DocumentStore.getState().generateDocument(t.id, f.format, app?.path ?? '')}
                      className="rounded-lg border border-[#E8E8E8] bg-white px-2.5 py-1 text-[11px] hover:border-[#D4A843]"
                    >
                      {f.label}
                      {app ? ` (${app.name})` : ''}
                    </button>
                  )
                })}
              </div>
            </div>
          ))}
        </div>
      </div>
      <div className="rounded-2xl border border-[#E9D5FF] bg-[#FAF5FF] p-4 text-[12px] text-[#6B21A8]">
        <div className="mb-1 font-semibold">Cloud App Integration via MCP</div>
        For cloud-connected workflows — editing OneDrive documents, sending Outlook emails, or processing PDFs via Adobe API — enable{' '}
        <b>Microsoft Graph</b> or <b>Adobe PDF Services</b> in the MCP Servers tab. These extend ORLO beyond local file generation into
        live app integration.
      </div>
    </div>
  )
}
