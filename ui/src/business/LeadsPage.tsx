// The leads of the active client: pipeline counts, a form to add one by hand, a filtered and
// searchable table whose status pills move a lead, and the pipeline chart.
import { memo, useEffect, useMemo, useState } from 'react'
import { SiteStore, type SiteEntry } from '../account/siteStore'
import { ClientStore, NO_CLIENTS } from './clientStore'
import { LeadStore, leadSources, leadStatuses, statusLook } from './leadStore'
import { formatMoney, formatNumber, scoreColor, shortDate } from './rules'
import type { Lead } from '../frame/businessRecords'
import { Card, useGrowingCount } from './ui'
import { LoadError } from '../frame/widgets/LoadView'
import { Spinner } from '../frame/widgets/Spinner'
import { SyncOrEmpty, useSyncInDoubt } from '../account/SyncFailure'
import { useMenuButton } from '../frame/widgets/menuButton'
import { StaleDataNote } from './StaleDataNote'

/** The leads of the chosen site: those without a site, of its domain, or of one of its products. */
export function narrowLeads(leads: Lead[], site: SiteEntry | null): Lead[] {
  if (!site) return leads
  return leads.filter((l) => !l.site || l.site === site.domain || site.products.includes(l.product))
}

/** The status filter ("all" keeps every status) and the search over name, email and company. */
export function filterLeads(leads: Lead[], filter: string, search: string): Lead[] {
  const q = search.toLowerCase()
  return leads.filter((l) => {
    if (filter !== 'all' && l.status !== filter) return false
    if (!q) return true
    return (l.name ?? '').toLowerCase().includes(q) || (l.email ?? '').toLowerCase().includes(q) || (l.company ?? '').toLowerCase().includes(q)
  })
}

/** "Estimated Value ($)" as a number: 0 when empty or not a number. */
export function readValue(text: string): number {
  const n = parseFloat(text)
  return Number.isFinite(n) ? n : 0
}

const EMPTY_FORM = { name: '', email: '', phone: '', company: '', source: 'manual', value: '' }

function LeadForm({ form, setForm, onDone, onCancel }: { form: typeof EMPTY_FORM; setForm: (f: typeof EMPTY_FORM) => void; onDone: () => void; onCancel: () => void }) {
  const field = (key: 'name' | 'email' | 'phone' | 'company', placeholder: string) => (
    <input
      aria-label={placeholder}
      placeholder={placeholder}
      value={form[key]}
      onChange={(e) => setForm({ ...form, [key]: e.target.value })}
      className="rounded-lg border border-[#E8E8E8] px-3 py-2 text-[13px] outline-none focus:border-[#D4A843]"
    />
  )
  const submit = async () => {
    const added = await LeadStore.getState().createLead({
      name: form.name,
      email: form.email,
      phone: form.phone,
      company: form.company,
      source: form.source,
      value: readValue(form.value),
    })
    // A refused lead keeps the form open with what was typed; the refusal has had its toast.
    if (!added) return
    setForm(EMPTY_FORM)
    onDone()
  }
  return (
    <div className="rounded-2xl border-2 border-[#D4A843] bg-white p-5" data-testid="lead-form">
      <h2 className="mb-3 text-[15px] font-bold">Add New Lead</h2>
      <div className="grid grid-cols-1 gap-3 sm:grid-cols-2">
        {field('name', 'Full Name *')}
        {field('email', 'Email *')}
        {field('phone', 'Phone')}
        {field('company', 'Company')}
        <select
          aria-label="Source"
          value={form.source}
          onChange={(e) => setForm({ ...form, source: e.target.value })}
          className="rounded-lg border border-[#E8E8E8] bg-white px-3 py-2 text-[13px]"
        >
          {leadSources.map((s) => (
            <option key={s.value} value={s.value}>
              {s.label}
            </option>
          ))}
        </select>
        <input
          aria-label="Estimated Value ($)"
          placeholder="Estimated Value ($)"
          type="number"
          value={form.value}
          onChange={(e) => setForm({ ...form, value: e.target.value })}
          className="rounded-lg border border-[#E8E8E8] px-3 py-2 text-[13px] outline-none focus:border-[#D4A843]"
        />
      </div>
      <div className="mt-4 flex gap-2">
        <button
          type="button"
          disabled={form.name.trim() === ''}
          onClick={() => void submit()}
          className="rounded-lg bg-[#D4A843] px-4 py-2 text-[13px] font-semibold text-[#1a1a1a] disabled:opacity-50"
        >
          Add Lead
        </button>
        <button type="button" onClick={onCancel} className="rounded-lg border border-[#E8E8E8] px-4 py-2 text-[13px] text-[#666]">
          Cancel
        </button>
      </div>
    </div>
  )
}

function StatusMenu({ lead, open, setOpen }: { lead: Lead; open: boolean; setOpen: (id: string | null) => void }) {
  const look = statusLook(lead.status)
  const { buttonProps, menuProps, choose } = useMenuButton({ open, setOpen: (o) => setOpen(o ? lead.id : null), fixed: true })
  // The menu is placed on the window, so the table's scrolling box does not cut it off.
  const r = open ? buttonProps.ref.current?.getBoundingClientRect() : undefined
  const at = r && { top: Math.min(r.bottom + 4, window.innerHeight - 220), left: Math.min(r.left, window.innerWidth - 150) }
  return (
    <div>
      <button
        type="button"
        {...buttonProps}
        onClick={() => setOpen(open ? null : lead.id)}
        className="whitespace-nowrap rounded-full px-2.5 py-0.5 text-[11px] font-semibold"
        style={{ color: look.color, background: look.background }}
        data-testid="status-pill"
      >
        {look.label}
      </button>
      {open && (
        <div {...menuProps} className="fixed z-50 w-[140px] rounded-xl border border-[#EFEFEF] bg-white p-1 shadow-lg" style={at}>
          {leadStatuses.map((s) => (
            <button
              key={s.status}
              type="button"
              role="menuitemradio"
              aria-checked={s.status === lead.status}
              tabIndex={-1}
              onClick={choose(() => void LeadStore.getState().updateLeadStatus(lead.id, s.status))}
              className="block w-full rounded-lg px-2.5 py-1.5 text-left text-[12px] font-medium hover:bg-[#F8F8F8]"
              style={{ color: s.color }}
            >
              {s.label}
            </button>
          ))}
        </div>
      )}
    </div>
  )
}

const LeadRow = memo(function LeadRow({ lead, menuOpen, setMenu }: { lead: Lead; menuOpen: boolean; setMenu: (id: string | null) => void }) {
  const score = typeof lead.score === 'number' ? lead.score : 0
  return (
    <tr className="border-t border-[#F5F5F5]" data-testid="lead-row">
      {/* Name, e-mail and company wrap, so that the table fits a window of 900 px without the
          last columns running past the card's edge. */}
      <td className="max-w-[220px] py-2.5 pr-3">
        <div className="text-[13px] font-medium text-[#1a1a1a] wrap-anywhere" data-testid="lead-name">
          {lead.name}
        </div>
        <div className="text-[11px] text-[#6B6B6B] wrap-anywhere">{lead.email}</div>
      </td>
      <td className="max-w-[160px] py-2.5 pr-3 text-[12px] text-[#666] wrap-anywhere">{lead.company || '—'}</td>
      <td className="py-2.5 pr-3 text-[12px] text-[#666]">{lead.source}</td>
      <td className="py-2.5 pr-3">
        <span className="flex items-center gap-1.5 text-[12px] font-semibold" style={{ color: scoreColor(score) }}>
          <span className="h-2 w-2 rounded-full" style={{ background: scoreColor(score) }} />
          {score}
        </span>
      </td>
      <td className="whitespace-nowrap py-2.5 pr-3 text-[12px] text-[#1a1a1a]">{formatMoney(lead.value)}</td>
      <td className="py-2.5 pr-3">
        <StatusMenu lead={lead} open={menuOpen} setOpen={setMenu} />
      </td>
      <td className="whitespace-nowrap py-2.5 text-[12px] text-[#666]">{shortDate(lead.created_at)}</td>
    </tr>
  )
})

const NO_LEADS: Lead[] = []

export function LeadsPage() {
  const clients = ClientStore((s) => s.clients.data ?? NO_CLIENTS)
  const activeClientId = ClientStore((s) => s.activeClientId)
  const list = LeadStore((s) => s.list)
  const leads = list.data?.leads ?? NO_LEADS
  const stats = list.data?.stats ?? null
  const isLoading = list.status === 'loading'
  const clientsError = ClientStore((s) => (s.clients.status === 'failed' ? s.clients.error : null))
  const filter = LeadStore((s) => s.filter)
  const site = SiteStore((s) => s.activeSite)
  const [search, setSearch] = useState('')
  const [formOpen, setFormOpen] = useState(false)
  const [form, setForm] = useState(EMPTY_FORM)
  const [menu, setMenu] = useState<string | null>(null)

  const clientId = activeClientId ?? clients[0]?.id ?? null
  // Without a client the leads cannot be read: a client list that failed says so instead.
  const loadError = list.status === 'failed' ? list.error : clientId === null ? clientsError : null
  // No lead read while the sync runs or after it failed: the page says why and shows no
  // figures, for nothing read is not zero.
  const nothingRead = useSyncInDoubt() && leads.length === 0 && !loadError
  useEffect(() => {
    if (ClientStore.getState().clients.status === 'idle') void ClientStore.getState().fetchClients()
  }, [])
  useEffect(() => {
    if (clientId) void LeadStore.getState().fetchLeads(clientId)
  }, [clientId, clients])
  const reload = () => {
    if (clientId) void LeadStore.getState().fetchLeads(clientId)
    else void ClientStore.getState().fetchClients()
  }

  const narrowed = useMemo(() => narrowLeads(leads, site), [leads, site])
  const shown = useMemo(() => filterLeads(narrowed, filter, search), [narrowed, filter, search])
  const [count, marker] = useGrowingCount(shown.length, 50, shown)
  const pipeline = useMemo(() => {
    const counts = new Map<string, number>()
    for (const l of narrowed) counts.set(l.status, (counts.get(l.status) ?? 0) + 1)
    return leadStatuses.map((s) => ({ ...s, count: counts.get(s.status) ?? 0 }))
  }, [narrowed])

  const s = stats
  const tiles: { label: string; value: string; color: string; line?: string }[] = [
    { label: 'Total Leads', value: formatNumber(s?.total ?? 0), color: '#1a1a1a' },
    { label: 'New', value: formatNumber(s?.new_count ?? 0), color: '#1D4ED8', line: 'awaiting contact' },
    { label: 'Qualified', value: formatNumber(s?.qualified ?? 0), color: '#B45309', line: 'ready for proposal' },
    { label: 'Won', value: formatNumber(s?.won ?? 0), color: '#15803d', line: 'converted' },
    { label: 'Pipeline Value', value: formatMoney(s?.total_value ?? 0, '$0'), color: '#7A5C12', line: `avg score: ${s?.avg_score ?? 0}` },
  ]

  return (
    <div className="h-full overflow-y-auto" data-testid="leads-page">
      <div className="flex flex-col gap-5 px-5 py-8 sm:px-10">
        <header className="flex flex-wrap items-start justify-between gap-3">
          <div>
            <h1 className="font-display text-[24px] font-bold text-[#1a1a1a]">Leads</h1>
            <p className="mt-1 text-[13px] text-[#666]">Manage your pipeline — track, qualify, and convert.</p>
          </div>
          <button type="button" onClick={() => setFormOpen((o) => !o)} className="rounded-lg bg-[#D4A843] px-4 py-2 text-[13px] font-semibold text-[#1a1a1a]">
            + Add Lead
          </button>
        </header>

        <StaleDataNote shown={list.data !== undefined} />

        {formOpen && <LeadForm form={form} setForm={setForm} onDone={() => setFormOpen(false)} onCancel={() => setFormOpen(false)} />}

        {nothingRead ? (
          <SyncOrEmpty />
        ) : (
          <>
            {/* Counted only from leads read, not from none while a read runs; a figure or its line
                too long for its tile wraps: a cut figure would be another one. */}
            {list.data !== undefined && !(isLoading && leads.length === 0) && (
              <div className="grid grid-cols-1 gap-3 min-[400px]:grid-cols-2 md:grid-cols-3 xl:grid-cols-5">
                {tiles.map((t) => (
                  <Card key={t.label} className="min-w-0 p-4" testId="tile">
                    <div className="break-words text-[11px] font-medium text-[#666]">{t.label}</div>
                    <div className="break-words font-display text-[22px] font-bold" style={{ color: t.color }} data-testid="tile-value" data-label={t.label}>
                      {t.value}
                    </div>
                    {t.line && <div className="break-words text-[11px] text-[#6B6B6B]">{t.line}</div>}
                  </Card>
                ))}
              </div>
            )}

            <div className="flex flex-wrap items-center justify-between gap-3">
              <div className="flex flex-wrap gap-1.5" data-testid="lead-filters">
                {[{ status: 'all', label: 'All' }, ...leadStatuses].map((c) => (
                  <button
                    key={c.status}
                    type="button"
                    onClick={() => LeadStore.getState().setFilter(c.status)}
                    className="rounded-full px-3 py-1 text-[12px]"
                    style={filter === c.status ? { color: '#7A5C12', background: '#F0EBE0', fontWeight: 600 } : { color: '#666', background: '#fff' }}
                    aria-pressed={filter === c.status}
                  >
                    {c.label}
                  </button>
                ))}
              </div>
              <input
                aria-label="Search leads"
                placeholder="Search leads..."
                value={search}
                onChange={(e) => setSearch(e.target.value)}
                className="w-[220px] rounded-lg border border-[#E8E8E8] bg-white px-3 py-1.5 text-[13px] outline-none focus:border-[#D4A843]"
              />
            </div>

            <Card className="p-5" testId="leads-table">
              {loadError && !isLoading && (
                <div className="mb-3">
                  <LoadError message={loadError} onRetry={reload} />
                </div>
              )}
              {isLoading ? (
                <div className="flex justify-center py-10">
                  <Spinner size={24} />
                </div>
              ) : loadError && !list.data ? null : leads.length === 0 ? (
                <SyncOrEmpty>
                  <div className="py-10 text-center">
                    <div className="text-[14px] font-semibold text-[#1a1a1a]">No leads yet</div>
                    <div className="mt-1 text-[12px] text-[#666]">Leads from Pipewise will appear here automatically</div>
                  </div>
                </SyncOrEmpty>
              ) : shown.length === 0 ? (
                <div className="py-10 text-center">
                  <div className="text-[14px] font-semibold text-[#1a1a1a]">No leads match your filter</div>
                  <div className="mt-1 text-[12px] text-[#666]">Try a different filter or search term</div>
                </div>
              ) : (
                <div className="overflow-x-auto" tabIndex={0}>
                  {/* Narrower than this (a large zoom), the table scrolls sideways in its box. */}
                  <table className="w-full min-w-[440px] text-left">
                    <thead>
                      <tr className="text-[11px] text-[#6B6B6B]">
                        {['Name', 'Company', 'Source', 'Score', 'Value', 'Status', 'Date'].map((h) => (
                          <th key={h} className="py-2 font-medium">
                            {h}
                          </th>
                        ))}
                      </tr>
                    </thead>
                    <tbody>
                      {shown.slice(0, count).map((l) => (
                        <LeadRow key={l.id} lead={l} menuOpen={menu === l.id} setMenu={setMenu} />
                      ))}
                    </tbody>
                  </table>
                  {count < shown.length && <div ref={marker} className="h-8" data-testid="more-marker" />}
                </div>
              )}
            </Card>

            {narrowed.length > 0 && (
              <Card className="p-5" testId="pipeline">
                <h2 className="mb-4 text-[15px] font-bold">Pipeline</h2>
                {/* Narrower than its six columns with their names, the chart scrolls sideways in its box. */}
                <div className="overflow-x-auto" tabIndex={0} role="group" aria-label="Pipeline by status">
                  <div className="min-w-[420px]">
                    <div className="flex h-[120px] items-end gap-3">
                      {pipeline.map((p) => {
                        const pct = Math.max(4, (p.count / narrowed.length) * 100)
                        return (
                          <div key={p.status} className="flex h-full min-w-0 flex-1 flex-col items-center justify-end gap-1">
                            <span className="text-[12px] font-semibold" style={{ color: p.color }} data-testid="pipeline-count">
                              {p.count}
                            </span>
                            <div className="w-full rounded-t-md" style={{ height: `max(${pct}%, 4px)`, background: p.color, opacity: 0.7 }} />
                          </div>
                        )
                      })}
                    </div>
                    <div className="mt-2 flex gap-3">
                      {pipeline.map((p) => (
                        <span key={p.status} className="min-w-0 flex-1 text-center text-[11px] text-[#666]">
                          {p.label}
                        </span>
                      ))}
                    </div>
                  </div>
                </div>
              </Card>
            )}
          </>
        )}
      </div>
    </div>
  )
}
