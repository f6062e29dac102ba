// A product report: its head, each open section drawn by its kind, and the sections locked to
// higher tiers with an upgrade link.
import { headLabel, parseTime } from './rules'
import type { ProductReport, ReportSection } from '../frame/businessRecords'
import { BIcon, OutsideLink, planLink } from './ui'

type Obj = Record<string, unknown>
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v)
const text = (v: unknown): string => (v === null || v === undefined ? '' : typeof v === 'string' ? v : typeof v === 'object' ? JSON.stringify(v) : String(v))

/**
 * Nothing to draw: absent, null or the empty text. 0 and false are values and are shown as such.
 */
export function isNoData(data: unknown): boolean {
  return data === undefined || data === null || data === ''
}

export type SectionKind = 'none' | 'table' | 'text' | 'list' | 'figures' | 'funnel' | 'bars' | 'jsonList' | 'tiles' | 'plain'

/** Which body draws a section, by the first rule that applies. */
export function sectionKind(section: Pick<ReportSection, 'content_type' | 'data'>): SectionKind {
  const { content_type: t, data } = section
  if (isNoData(data)) return 'none'
  if (t === 'table') return 'table'
  if (t === 'text') return 'text'
  if (t === 'list') return 'list'
  if (['kpi', 'kpis', 'kpi_row', 'metrics'].includes(t) || (isObj(data) && 'kpis' in data)) return 'figures'
  if (t === 'funnel' || (isObj(data) && 'stages' in data)) return 'funnel'
  if (t === 'chart' || t === 'bar' || (isObj(data) && 'chart_type' in data)) return 'bars'
  if (Array.isArray(data)) return 'jsonList'
  if (isObj(data)) return 'tiles'
  return 'plain'
}

const Empty = () => <div className="text-[12px] text-[#6B6B6B]">No data available</div>

export function tableOf(data: unknown): { columns: string[]; rows: string[][] } {
  const d = isObj(data) ? data : {}
  const columns = (Array.isArray(d.headers) ? d.headers : Array.isArray(d.columns) ? d.columns : []).map(text)
  const rows = (Array.isArray(d.rows) ? d.rows : []).map((row): string[] => {
    if (Array.isArray(row)) return row.map(text)
    if (isObj(row) && columns.length > 0) return columns.map((c) => text(row[c]))
    return [text(row)]
  })
  return { columns, rows }
}

function TableBody({ data }: { data: unknown }) {
  const { columns, rows } = tableOf(data)
  if (columns.length === 0 && rows.length === 0) return <Empty />
  return (
    <div className="overflow-x-auto" tabIndex={0}>
      <table className="w-full text-left text-[12px]">
        {columns.length > 0 && (
          <thead>
            <tr className="text-[11px] text-[#666]">
              {columns.map((c, i) => (
                <th key={i} className="px-2 py-1.5 font-semibold">
                  {headLabel(c)}
                </th>
              ))}
            </tr>
          </thead>
        )}
        <tbody>
          {rows.map((r, i) => (
            <tr key={i} style={{ background: i % 2 === 1 ? '#FAFAFA' : undefined }} data-testid="report-table-row">
              {r.map((cell, j) => (
                <td key={j} className="px-2 py-1.5 text-[#1a1a1a]">
                  {cell}
                </td>
              ))}
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  )
}

// Fills for the tag's text: white reads on each at 4.5:1 or more, dark text on the gold.
const LIST_SEVERITY: Record<string, string> = { critical: '#B91C1C', high: '#C2410C', medium: '#D4A843', low: '#15803d', info: '#2563EB' }

function ListBody({ data }: { data: unknown }) {
  const items = isObj(data) && Array.isArray(data.items) ? data.items : Array.isArray(data) ? data : null
  if (!items || items.length === 0) return <Empty />
  return (
    <div className="flex flex-col gap-2">
      {items.map((item, i) => {
        if (isObj(item) && ('message' in item || 'severity' in item)) {
          const sev = text(item.severity) || 'info'
          const color = LIST_SEVERITY[sev] ?? '#666'
          return (
            <div key={i} className="flex items-start gap-2" data-testid="report-list-item">
              <span className="shrink-0 rounded px-1.5 py-0.5 text-[9px] font-bold uppercase" style={{ background: color, color: sev === 'medium' ? '#1a1a1a' : '#fff' }}>
                {sev}
              </span>
              <div className="min-w-0">
                <div className="break-words text-[12px] text-[#1a1a1a]">{text(item.message)}</div>
                {(item.page !== undefined || item.change !== undefined) && (
                  <div className="flex gap-2 text-[11px]">
                    {item.page !== undefined && <span className="text-[#666]">{text(item.page)}</span>}
                    {item.change !== undefined && <span style={{ color }}>{text(item.change)}</span>}
                  </div>
                )}
              </div>
            </div>
          )
        }
        return (
          <div key={i} className="flex items-start gap-2 text-[12px] text-[#1a1a1a]" data-testid="report-list-item">
            <span className="mt-1.5 h-1.5 w-1.5 shrink-0 rounded-full bg-[#bbb]" />
            <span className="min-w-0 break-words">{text(item)}</span>
          </div>
        )
      })}
    </div>
  )
}

function FiguresBody({ data }: { data: unknown }) {
  const d = isObj(data) ? data : {}
  const figures = Array.isArray(d.kpis) ? d.kpis : Array.isArray(d.items) ? d.items : []
  if (figures.length === 0) return <Empty />
  return (
    <div className="grid grid-cols-2 gap-3 md:grid-cols-3 xl:grid-cols-4">
      {figures.map((f, i) => {
        const k = isObj(f) ? f : {}
        const change = typeof k.change === 'number' ? k.change : null
        const color = change === null ? '#666' : change > 0 ? '#15803d' : change < 0 ? '#B91C1C' : '#666'
        return (
          <div key={i} className="rounded-xl border border-[#F0F0F0] p-3" data-testid="report-figure">
            <div className="break-words text-[11px] text-[#666]">{text(k.label)}</div>
            <div className="text-[18px] font-bold text-[#1a1a1a]">{isNoData(k.value) ? '--' : text(k.value)}</div>
            {change !== null && (
              <div className="text-[11px] font-semibold" style={{ color }}>
                {change > 0 ? '+' : ''}
                {change}%
              </div>
            )}
          </div>
        )
      })}
    </div>
  )
}

/** Funnel stages with their share of the largest count (at least 1). */
export function funnelStages(data: unknown): { name: string; count: number; pct: string; width: number }[] {
  const stages = isObj(data) && Array.isArray(data.stages) ? data.stages : []
  const counts = stages.map((s) => (isObj(s) && typeof s.count === 'number' ? s.count : 0))
  const largest = Math.max(1, ...counts)
  return stages.map((s, i) => {
    const o = isObj(s) ? s : {}
    const count = counts[i]
    const share = (count / largest) * 100
    const name = text(o.stage) || text(o.name) || `Stage ${i + 1}`
    const pct = o.pct !== undefined && o.pct !== null ? text(o.pct) : `${Math.round(share)}%`
    return { name, count, pct, width: Math.max(4, share) }
  })
}

function FunnelBody({ data }: { data: unknown }) {
  const stages = funnelStages(data)
  if (stages.length === 0) return <Empty />
  return (
    <div className="flex flex-col gap-2">
      {stages.map((s, i) => (
        <div key={i} data-testid="report-stage">
          <div className="flex justify-between text-[12px]">
            <span className="text-[#1a1a1a]">{s.name}</span>
            <span className="text-[#666]">
              {s.count} ({s.pct})
            </span>
          </div>
          <div className="mt-1 h-[24px] rounded bg-[#D4A843]/60" style={{ width: `${s.width}%` }} />
        </div>
      ))}
    </div>
  )
}

/** Bars over the labels, each value's share of the largest (at least 1), never under 4 %. */
export function barsOf(data: unknown): { label: string; value: number; width: number }[] {
  const d = isObj(data) ? data : {}
  const labels = Array.isArray(d.labels) ? d.labels : []
  const values = Array.isArray(d.values) ? d.values : []
  const nums = labels.map((_, i) => (typeof values[i] === 'number' && Number.isFinite(values[i]) ? (values[i] as number) : 0))
  const largest = Math.max(1, ...nums)
  return labels.map((l, i) => ({ label: text(l), value: nums[i], width: Math.max(4, (nums[i] / largest) * 100) }))
}

function BarsBody({ data }: { data: unknown }) {
  const bars = barsOf(data)
  if (bars.length === 0) return <Empty />
  return (
    <div className="flex flex-col gap-2">
      {bars.map((b, i) => (
        <div key={i} data-testid="report-bar">
          <div className="flex justify-between text-[12px]">
            <span className="text-[#1a1a1a]">{b.label}</span>
            <span className="text-[#666]">{b.value}</span>
          </div>
          <div className="mt-1 h-[24px] rounded bg-[#D4A843]" style={{ width: `${b.width}%` }} />
        </div>
      ))}
    </div>
  )
}

function SectionBody({ section }: { section: ReportSection }) {
  const data = section.data
  switch (sectionKind(section)) {
    case 'none':
      return <Empty />
    case 'table':
      return <TableBody data={data} />
    case 'text': {
      const t = isObj(data) && typeof data.text === 'string' ? data.text : typeof data === 'string' ? data : ''
      return t ? <p className="whitespace-pre-wrap break-words text-[13px] text-[#333]">{t}</p> : <Empty />
    }
    case 'list':
      return <ListBody data={data} />
    case 'figures':
      return <FiguresBody data={data} />
    case 'funnel':
      return <FunnelBody data={data} />
    case 'bars':
      return <BarsBody data={data} />
    case 'jsonList':
      return <ListBody data={(data as unknown[]).map((x) => JSON.stringify(x))} />
    case 'tiles': {
      const entries = Object.entries(data as Obj)
      if (entries.length === 0) return <Empty />
      return (
        <div className="grid grid-cols-2 gap-3 md:grid-cols-3">
          {entries.map(([k, v]) => (
            <div key={k} className="rounded-xl border border-[#F0F0F0] p-3" data-testid="report-tile">
              <div className="break-words text-[11px] text-[#666]">{k.replaceAll('_', ' ')}</div>
              <div className="break-words text-[15px] font-semibold text-[#1a1a1a]">{text(v)}</div>
            </div>
          ))}
        </div>
      )
    }
    default:
      return <p className="break-words text-[13px] text-[#333]">{text(data)}</p>
  }
}

function generatedText(at: string): string {
  const ms = parseTime(at)
  if (Number.isNaN(ms)) return at
  return new Date(ms).toLocaleString('en-US', { month: 'short', day: 'numeric', year: 'numeric', hour: '2-digit', minute: '2-digit' })
}

export function LockedSectionCard({ section, planUrl }: { section: ReportSection; planUrl: string | null }) {
  const d = section.data
  const body = isObj(d) && typeof d.text === 'string' ? d.text : null
  return (
    <div className="flex items-center gap-3 rounded-2xl border border-dashed border-[#E0E0E0] bg-[#FAFAFA] p-4" data-testid="locked-section">
      <span className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg bg-white text-[#6B6B6B]">
        <BIcon name="lock" size={16} />
      </span>
      <div className="min-w-0 flex-1">
        <div className="flex flex-wrap items-center gap-2">
          <span className="text-[13px] font-semibold text-[#1a1a1a]">{section.title || 'Section'}</span>
          {section.tier_required && <span className="rounded-full bg-[#FFF7ED] px-2 py-0.5 text-[10px] font-semibold text-[#7A5C12]">{section.tier_required}</span>}
        </div>
        {body && <div className="mt-0.5 break-words text-[12px] text-[#666]">{body}</div>}
      </div>
      {planUrl && (
        <OutsideLink href={planUrl} className="shrink-0 rounded-lg bg-[#D4A843] px-3 py-1.5 text-[12px] font-semibold text-[#1a1a1a]">
          Upgrade
        </OutsideLink>
      )}
    </div>
  )
}

export function ReportView({ report, pricingUrl }: { report: ProductReport | null; pricingUrl?: string | null }) {
  if (!report) return null
  const sections = Array.isArray(report.sections) ? report.sections : []
  const open = sections.filter((s) => !s.locked)
  const locked = sections.filter((s) => s.locked)
  const planUrl = planLink(pricingUrl)
  return (
    <div className="flex flex-col gap-3" data-testid="report-view">
      <div className="rounded-2xl border border-[#EFEFEF] bg-white p-5">
        <div className="flex flex-wrap items-center gap-2">
          <h3 className="text-[16px] font-bold text-[#1a1a1a]">{report.product_label || report.product || 'Report'}</h3>
          <span className="rounded-full bg-[#F5F5F5] px-2 py-0.5 text-[11px] text-[#666]">{report.report_type || 'Report'}</span>
          {report.tier_name && <span className="rounded-full bg-[#FFF7ED] px-2 py-0.5 text-[11px] font-semibold text-[#7A5C12]">{report.tier_name}</span>}
          <span className="ml-auto text-[11px] text-[#6B6B6B]">Generated {generatedText(report.generated_at)}</span>
        </div>
        {open.map((s, i) => (
          <div key={i} className="mt-4 border-t border-[#F0F0F0] pt-4" data-testid="report-section">
            <h4 className="mb-2 text-[13px] font-semibold text-[#1a1a1a]">{s.title || 'Section'}</h4>
            <SectionBody section={s} />
          </div>
        ))}
      </div>
      {locked.length > 0 && (
        <>
          <div className="mt-2 text-[11px] font-semibold uppercase tracking-wide text-[#6B6B6B]">Available on higher tiers</div>
          {locked.map((s, i) => (
            <LockedSectionCard key={i} section={s} planUrl={planUrl} />
          ))}
        </>
      )}
    </div>
  )
}
