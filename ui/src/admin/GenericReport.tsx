// Any JSON report laid out as tiles, object cards, tables and chips.
import { formatValue, humanizeKey, reportBody, visibleEntries } from './adminRules'

type Obj = Record<string, unknown>

const isObject = (v: unknown): v is Obj => v !== null && typeof v === 'object' && !Array.isArray(v)
const isSimple = (v: unknown) => v === null || v === undefined || ['string', 'number', 'boolean'].includes(typeof v)
const smallCaps = 'text-[10px] uppercase tracking-wide text-[#666]'

function Chips({ items }: { items: unknown[] }) {
  return (
    <div className="flex flex-wrap gap-1">
      {items.map((item, i) => (
        <span key={i} className="rounded-full bg-[#F5F5F5] px-2 py-0.5 text-[11px] text-[#555]">
          {isSimple(item) ? formatValue(item) : JSON.stringify(item)}
        </span>
      ))}
    </div>
  )
}

function cell(v: unknown): string {
  if (Array.isArray(v)) return v.map((x) => (isSimple(x) ? formatValue(x) : JSON.stringify(x))).join(', ')
  if (isObject(v)) return JSON.stringify(v)
  return formatValue(v)
}

function TableCard({ label, rows }: { label?: string; rows: Obj[] }) {
  if (rows.length === 0) return null
  const columns = visibleEntries(rows[0]).map(([k]) => k)
  return (
    <div className="min-w-0 rounded-xl border border-[#F0F0F0] bg-white" data-testid="table-card">
      <div className="flex items-center justify-between px-4 py-2.5">
        <span className={smallCaps}>{label ? humanizeKey(label) : ''}</span>
        <span className="text-[11px] text-[#6B6B6B]">{rows.length} items</span>
      </div>
      <div className="overflow-x-auto">
        <table className="w-full text-left text-[12px]">
          <thead>
            <tr className="border-y border-[#F0F0F0]">
              {columns.map((c) => (
                <th key={c} className={`${smallCaps} whitespace-nowrap px-4 py-2 font-medium`}>
                  {humanizeKey(c)}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {rows.map((r, i) => (
              <tr key={i} className="border-b border-[#F8F8F8]">
                {columns.map((c) => (
                  <td key={c} className="max-w-[320px] truncate px-4 py-1.5">
                    {cell(isObject(r) ? r[c] : undefined)}
                  </td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </div>
  )
}

function ValueView({ value }: { value: unknown }) {
  if (value === null || value === undefined) return <span className="text-[#6B6B6B]">—</span>
  if (Array.isArray(value)) {
    if (value.length === 0) return <span className="text-[#6B6B6B]">—</span>
    if (isObject(value[0])) return <TableCard rows={value as Obj[]} />
    return <Chips items={value} />
  }
  if (isObject(value))
    return (
      <div className="flex flex-col gap-0.5">
        {visibleEntries(value).map(([k, v]) => (
          <div key={k} className="flex justify-between gap-2 text-[12px]">
            <span className="text-[#666]">{humanizeKey(k)}</span>
            <span className="truncate">{cell(v)}</span>
          </div>
        ))}
      </div>
    )
  return <span>{formatValue(value)}</span>
}

function ObjectCard({ label, value }: { label: string; value: Obj }) {
  return (
    <div className="min-w-0 rounded-xl border border-[#F0F0F0] bg-white p-4" data-testid="object-card">
      <div className={`${smallCaps} mb-2`}>{humanizeKey(label)}</div>
      <div className="flex flex-col gap-1.5">
        {visibleEntries(value).map(([k, v]) =>
          isSimple(v) ? (
            <div key={k} className="flex justify-between gap-3 text-[12px]">
              <span className="text-[#666]">{humanizeKey(k)}</span>
              <span className="truncate text-right">
                <ValueView value={v} />
              </span>
            </div>
          ) : (
            <div key={k} className="border-t border-[#F5F5F5] pt-1.5 text-[12px]">
              <div className="mb-1 text-[#666]">{humanizeKey(k)}</div>
              <ValueView value={v} />
            </div>
          ),
        )}
      </div>
    </div>
  )
}

export function GenericReport({ report }: { report: unknown }) {
  if (typeof report === 'string') return <pre className="whitespace-pre-wrap text-[12px]">{report}</pre>
  const body = reportBody(report)
  if (typeof body === 'string') return <pre className="whitespace-pre-wrap text-[12px]">{body}</pre>
  if (Array.isArray(body)) {
    if (body.length > 0 && isObject(body[0])) return <TableCard label="results" rows={body as Obj[]} />
    return <Chips items={body} />
  }
  if (isObject(body)) {
    const entries = visibleEntries(body)
    const simple = entries.filter(([, v]) => isSimple(v))
    const objects = entries.filter(([, v]) => isObject(v)) as [string, Obj][]
    const lists = entries.filter(([, v]) => Array.isArray(v)) as [string, unknown[]][]
    return (
      <div className="flex flex-col gap-4" data-testid="generic-report">
        {simple.length > 0 && (
          <div className="grid gap-3" style={{ gridTemplateColumns: 'repeat(auto-fill, minmax(180px, 1fr))' }}>
            {simple.map(([k, v]) => (
              <div key={k} className="min-w-0 rounded-lg border border-[#F0F0F0] bg-white px-4 py-3" data-testid="generic-tile">
                <div className={smallCaps}>{humanizeKey(k)}</div>
                <div className="break-words text-[18px] font-bold">{formatValue(v)}</div>
              </div>
            ))}
          </div>
        )}
        {objects.length > 0 && (
          <div className="grid gap-3" style={{ gridTemplateColumns: 'repeat(auto-fill, minmax(280px, 1fr))' }}>
            {objects.map(([k, v]) => (
              <ObjectCard key={k} label={k} value={v} />
            ))}
          </div>
        )}
        {lists.map(([k, v]) =>
          v.length > 0 && isObject(v[0]) ? (
            <TableCard key={k} label={k} rows={v as Obj[]} />
          ) : (
            <div key={k} className="rounded-lg border border-[#F0F0F0] bg-white px-4 py-3">
              <div className={`${smallCaps} mb-1.5`}>{humanizeKey(k)}</div>
              <Chips items={v} />
            </div>
          ),
        )}
      </div>
    )
  }
  return <pre className="text-[12px]">{JSON.stringify(body, null, 2)}</pre>
}
