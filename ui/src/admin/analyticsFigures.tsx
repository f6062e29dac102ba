// The dedicated figures of eleven analytics tabs: stat tiles and charts read from a report body.
import type { ReactNode } from 'react'
import {
  Area,
  AreaChart,
  Bar,
  BarChart,
  CartesianGrid,
  Cell,
  Legend,
  Pie,
  PieChart,
  type PieLabelRenderProps,
  ResponsiveContainer,
  Tooltip,
  XAxis,
  YAxis,
} from 'recharts'
import { list, money, num, obj } from './adminRules'
import { ChartCard, GOLD, GRID, INK, Pair, paletteAt, Tile, TileRow, TICK, TOOLTIP } from './analyticsParts'

type Body = Record<string, unknown>
type Slice = { name: string; value: number }

const NO_ANIMATION = { isAnimationActive: false }
const kLabel = (v: number) => `$${(v / 1000).toFixed(1)}k`
const whole = (v: unknown) => num(v).toFixed(0)
const oneDecimal = (v: unknown) => num(v).toFixed(1)
const grouped = (v: unknown) => `$${num(v).toLocaleString()}`
const text = (v: unknown, n: number) => String(v ?? '').slice(0, n)

const LABEL_FONT = 11
// A rough width of one character of the label font: enough to keep labels inside the chart.
const CHAR_WIDTH = LABEL_FONT * 0.62

/** Splits a label into lines of at most `room` characters, at blanks where it can. */
export function wrapLabel(text: string, room: number): string[] {
  const max = Math.max(4, Math.floor(room))
  const lines: string[] = []
  let line = ''
  for (const word of text.split(' ')) {
    const pieces = word.match(new RegExp(`.{1,${max}}`, 'gu')) ?? ['']
    for (const piece of pieces) {
      if (line === '') line = piece
      else if (line.length + 1 + piece.length <= max) line += ' ' + piece
      else {
        lines.push(line)
        line = piece
      }
    }
  }
  lines.push(line)
  return lines
}

/** A slice's label that stays inside the chart: it wraps into the room between it and the edge. */
function FitLabel({ text, at }: { text: string; at: PieLabelRenderProps }) {
  const x = Number(at.x)
  const y = Number(at.y)
  const cx = Number(at.cx)
  const right = x >= cx
  // The pie stands in the middle of its box, so the box is twice the centre's distance wide.
  const room = (right ? 2 * cx - x : x) - 4
  const lines = wrapLabel(text, room / CHAR_WIDTH)
  const lineHeight = LABEL_FONT + 2
  return (
    <text
      x={x}
      y={y - ((lines.length - 1) * lineHeight) / 2}
      textAnchor={right ? 'start' : 'end'}
      dominantBaseline="central"
      fontSize={LABEL_FONT}
      fill={typeof at.fill === 'string' ? at.fill : '#666'}
      className="recharts-pie-label-text"
    >
      {lines.map((l, i) => (
        <tspan key={i} x={x} dy={i === 0 ? 0 : lineHeight}>
          {i < lines.length - 1 ? l + ' ' : l}
        </tspan>
      ))}
    </text>
  )
}

function Donut({
  data,
  colours,
  inner = 50,
  outer = 90,
  gap = 3,
  label,
  legend = false,
  labelLine = false,
  height = 240,
}: {
  data: Slice[]
  colours: (i: number, s: Slice) => string
  inner?: number
  outer?: number
  gap?: number
  label: (s: Slice, total: number) => string
  legend?: boolean
  labelLine?: boolean
  height?: number
}) {
  const total = data.reduce((n, s) => n + s.value, 0)
  return (
    <ResponsiveContainer width="100%" height={height}>
      <PieChart>
        <Pie
          data={data}
          dataKey="value"
          nameKey="name"
          innerRadius={inner}
          outerRadius={outer}
          paddingAngle={gap}
          labelLine={labelLine}
          label={(p: PieLabelRenderProps) => (p.payload ? <FitLabel text={label(p.payload as Slice, total)} at={p} /> : null)}
          {...NO_ANIMATION}
        >
          {data.map((s, i) => (
            <Cell key={s.name + i} fill={colours(i, s)} />
          ))}
        </Pie>
        <Tooltip {...TOOLTIP} />
        {legend && <Legend />}
      </PieChart>
    </ResponsiveContainer>
  )
}

const nameValue = (s: Slice) => `${s.name}: ${s.value}`
const namePercent = (n: number) => (s: Slice, total: number) => `${s.name.slice(0, n)} ${total ? Math.round((s.value / total) * 100) : 0}%`

function HBars({
  data,
  dataKey,
  nameKey,
  colour,
  perBar,
  min,
  domain,
  name,
  unit,
}: {
  data: Record<string, unknown>[]
  dataKey: string
  nameKey: string
  colour: (row: Record<string, unknown>) => string
  perBar: number
  min: number
  domain?: [number, number]
  name?: string
  unit?: string
}) {
  return (
    <ResponsiveContainer width="100%" height={Math.max(min, perBar * data.length)}>
      <BarChart data={data} layout="vertical" margin={{ left: 10, right: 16 }}>
        <CartesianGrid {...GRID} />
        <XAxis type="number" tick={TICK} domain={domain} tickFormatter={unit ? (v: number) => `${v}${unit}` : undefined} />
        <YAxis type="category" dataKey={nameKey} tick={TICK} width={120} />
        <Tooltip {...TOOLTIP} formatter={unit ? (v: unknown) => `${v}${unit}` : undefined} />
        <Bar dataKey={dataKey} name={name} radius={[0, 4, 4, 0]} {...NO_ANIMATION}>
          {data.map((row, i) => (
            <Cell key={i} fill={colour(row)} />
          ))}
        </Bar>
      </BarChart>
    </ResponsiveContainer>
  )
}

function CountBars({ data }: { data: (Slice & { colour: string })[] }) {
  return (
    <ResponsiveContainer width="100%" height={240}>
      <BarChart data={data}>
        <CartesianGrid {...GRID} />
        <XAxis dataKey="name" tick={TICK} />
        <YAxis tick={TICK} allowDecimals={false} />
        <Tooltip {...TOOLTIP} />
        <Bar dataKey="value" name="Count" radius={[4, 4, 0, 0]} {...NO_ANIMATION}>
          {data.map((s, i) => (
            <Cell key={i} fill={s.colour} />
          ))}
        </Bar>
      </BarChart>
    </ResponsiveContainer>
  )
}

const nonZero = (slices: Slice[]) => slices.filter((s) => s.value !== 0)

function Forecast({ b }: { b: Body }) {
  const series = list(b.forecast).length > 0 ? list(b.forecast) : list(b.projection)
  const rates = obj(b.annual_run_rate)
  const pipeline = obj(b.pipeline)
  const last = series[series.length - 1] ?? {}
  const scenarios: [string, string, string, string, string][] = [
    ['pessimistic', '#FEF2F2', '#EF4444', '1.5x churn, 0.5x growth, no pipeline', 'pessimistic'],
    ['baseline', '#EFF6FF', '#3B82F6', 'Current trends, 30% pipeline conversion', 'baseline'],
    ['optimistic', '#F0FDF4', '#10B981', '0.5x churn, 1.5x growth, 60% pipeline', 'optimistic'],
  ]
  const lines: [string, string, string | undefined, number][] = [
    ['optimistic', '#10B981', '6 3', 2],
    ['baseline', '#3B82F6', undefined, 2.5],
    ['pessimistic', '#EF4444', '6 3', 2],
  ]
  return (
    <>
      <TileRow>
        <Tile label="Current MRR" value={money(b.current_mrr)} sub={num(b.quote_mrr) !== 0 ? `+ ${money(b.quote_mrr)} from quotations` : undefined} />
        <Tile label="Monthly Churn" value={`${(num(b.monthly_churn_rate) * 100).toFixed(1)}%`} />
        <Tile label="New Subs/Mo" value={oneDecimal(b.avg_new_subs_monthly)} sub={`@ ${money(b.avg_new_sub_revenue)} avg`} />
        <Tile label="Pipeline" value={money(pipeline.value)} sub={`${num(pipeline.count)} quotations`} />
      </TileRow>
      {series.length > 0 && (
        <div className="mb-4">
          <ChartCard title="MRR Forecast — 12 Month Projection">
            <ResponsiveContainer width="100%" height={340}>
              <AreaChart data={series}>
                <defs>
                  {lines.map(([key, colour]) => (
                    <linearGradient key={key} id={`fade-${key}`} x1="0" y1="0" x2="0" y2="1">
                      <stop offset="5%" stopColor={colour} stopOpacity={0.25} />
                      <stop offset="95%" stopColor={colour} stopOpacity={0} />
                    </linearGradient>
                  ))}
                </defs>
                <CartesianGrid {...GRID} />
                <XAxis dataKey="month" tick={TICK} />
                <YAxis tick={TICK} tickFormatter={kLabel} />
                <Tooltip {...TOOLTIP} formatter={(v: unknown) => grouped(v)} />
                <Legend iconType="plainline" />
                {lines.map(([key, colour, dash, width]) => (
                  <Area
                    key={key}
                    type="monotone"
                    dataKey={key}
                    stroke={colour}
                    strokeDasharray={dash}
                    strokeWidth={width}
                    fill={`url(#fade-${key})`}
                    {...NO_ANIMATION}
                  />
                ))}
              </AreaChart>
            </ResponsiveContainer>
          </ChartCard>
        </div>
      )}
      {Object.keys(rates).length > 0 && (
        <div className="mb-4 grid grid-cols-1 gap-3 md:grid-cols-3">
          {scenarios
            .filter(([key]) => rates[key] !== undefined && rates[key] !== null)
            .map(([key, tint, accent, note]) => (
              <div key={key} className="rounded-xl p-4" style={{ background: tint, borderLeft: `3px solid ${accent}` }}>
                <div className="text-[11px] font-bold uppercase" style={{ color: accent }}>
                  {key}
                </div>
                <div className="text-[28px] font-bold">{money(rates[key])}</div>
                <div className="text-[11px] text-[#666]">Annual Run Rate</div>
                <div className="mt-1 text-[12px]">Month 12: {money(last[key])}/mo</div>
                <div className="mt-1 text-[11px] text-[#666]">{note}</div>
              </div>
            ))}
        </div>
      )}
    </>
  )
}

function Revenue({ b }: { b: Body }) {
  const plans = list(b.plan_breakdown)
  const trend = list(b.monthly_trend).map((m) => ({ ...m, churned_neg: -num(m.churned) }))
  const slices = plans.map((p) => ({ name: String(p.plan ?? ''), value: num(p.mrr) }))
  return (
    <>
      <TileRow>
        <Tile label="Current MRR" value={money(b.current_mrr)} />
        <Tile label="ARR" value={money(b.arr)} />
        <Tile label="ARPU" value={money(b.arpu)} />
        <Tile label="Churn (30d)" value={`${oneDecimal(b.churn_rate_30d)}%`} sub={`${num(b.active_subscribers)} active subs`} />
      </TileRow>
      {plans.length > 0 && (
        <Pair>
          <ChartCard title="MRR by Plan">
            <HBars data={plans} dataKey="mrr" nameKey="plan" colour={() => GOLD} perBar={32} min={220} />
          </ChartCard>
          <ChartCard title="Revenue Share">
            <Donut data={slices} colours={(i) => paletteAt(i)} inner={50} outer={90} gap={3} label={namePercent(15)} />
          </ChartCard>
        </Pair>
      )}
      {trend.length > 0 && (
        <ChartCard title="Monthly Trend">
          <ResponsiveContainer width="100%" height={220}>
            <BarChart data={trend}>
              <CartesianGrid {...GRID} />
              <XAxis dataKey="month" tick={TICK} />
              <YAxis tick={TICK} allowDecimals={false} />
              <Tooltip {...TOOLTIP} />
              <Legend />
              <Bar dataKey="new_subscriptions" name="New" fill={GOLD} {...NO_ANIMATION} />
              <Bar dataKey="churned_neg" name="Churned" fill="#999999" {...NO_ANIMATION} />
              <Bar dataKey="net" name="Net" fill={INK} {...NO_ANIMATION} />
            </BarChart>
          </ResponsiveContainer>
        </ChartCard>
      )}
    </>
  )
}

function Executive({ b }: { b: Body }) {
  const churn = obj(b.churn_risk)
  const overdue = obj(b.overdue_invoices)
  const containers = obj(b.container_health)
  const trend = list(b.mrr_trend)
  const actions = Array.isArray(b.action_items) ? (b.action_items as unknown[]) : []
  const atRisk = list(b.top_at_risk)
  const clientTrend = num(b.client_trend)
  return (
    <>
      <TileRow>
        <Tile label="MRR" value={money(b.mrr)} />
        <Tile label="Active Clients" value={num(b.active_clients)} sub={`${clientTrend > 0 ? '+' : ''}${clientTrend} vs last month`} />
        <Tile label="Open Tickets" value={num(b.open_tickets)} />
        <Tile label="Commits (7d)" value={num(b.commits_7d)} />
      </TileRow>
      <TileRow>
        <Tile label="Critical Risk" value={num(churn.critical_count)} sub={`$${whole(churn.at_risk_mrr)} MRR at risk`} />
        <Tile label="At-Risk Clients" value={num(churn.high_risk_count)} />
        <Tile label="Overdue Invoices" value={num(overdue.count)} sub={`$${whole(overdue.total)}`} />
        <Tile label="Containers" value={`${num(containers.healthy)}/${num(containers.running)}`} sub="healthy" />
      </TileRow>
      {trend.length > 0 && (
        <div className="mb-4">
          <ChartCard title="MRR Trend (6 months)">
            <ResponsiveContainer width="100%" height={220}>
              <AreaChart data={trend}>
                <CartesianGrid {...GRID} />
                <XAxis dataKey="month" tick={TICK} />
                <YAxis tick={TICK} />
                <Tooltip {...TOOLTIP} />
                <Area type="monotone" dataKey="mrr" stroke={GOLD} fill={GOLD} fillOpacity={0.15} {...NO_ANIMATION} />
              </AreaChart>
            </ResponsiveContainer>
          </ChartCard>
        </div>
      )}
      {(actions.length > 0 || atRisk.length > 0) && (
        <Pair>
          <ChartCard title="Action Items">
            <ul className="flex flex-col gap-1.5 text-[12px]">
              {actions.map((a, i) => (
                <li key={i}>{typeof a === 'string' ? a : JSON.stringify(a)}</li>
              ))}
            </ul>
          </ChartCard>
          <ChartCard title="Top At-Risk Clients">
            <ul className="flex flex-col gap-1.5 text-[12px]">
              {atRisk.map((c, i) => (
                <li key={i} className="flex justify-between gap-2">
                  <span className="truncate">{String(c.name || c.email || '')}</span>
                  <span className="shrink-0 text-[#7A5C12]">${whole(c.mrr)}/mo</span>
                </li>
              ))}
            </ul>
          </ChartCard>
        </Pair>
      )}
    </>
  )
}

function Churn({ b }: { b: Body }) {
  const subs = list(b.subscribers)
  const count = (level: string) => subs.filter((s) => s.risk_level === level).length
  const slices = nonZero([
    { name: 'Critical', value: count('critical') },
    { name: 'High', value: count('high') },
    { name: 'Medium', value: count('medium') },
    { name: 'Low', value: count('low') },
  ])
  const colours = ['#1A1A1A', '#666666', '#D4A843', '#CCCCCC']
  const top = subs.slice(0, 10).map((s) => ({ ...s, label: text(s.name, 20) }))
  return (
    <>
      <TileRow>
        <Tile label="Critical" value={count('critical')} />
        <Tile label="High Risk" value={count('high')} />
        <Tile label="Medium Risk" value={count('medium')} />
        <Tile label="Low Risk" value={count('low')} />
      </TileRow>
      <Pair>
        <ChartCard title="Risk Distribution">
          <Donut data={slices} colours={(i) => colours[i % colours.length]} inner={50} outer={85} gap={4} label={nameValue} labelLine legend />
        </ChartCard>
        <ChartCard title="Top Churn Risk (by score)">
          <HBars
            data={top}
            dataKey="churn_risk"
            nameKey="label"
            domain={[0, 100]}
            perBar={28}
            min={220}
            colour={(r) => (num(r.churn_risk) >= 70 ? INK : num(r.churn_risk) >= 50 ? '#666666' : GOLD)}
          />
        </ChartCard>
      </Pair>
    </>
  )
}

function Engagement({ b }: { b: Body }) {
  const clients = list(b.clients)
  if (clients.length === 0) return null
  const summary = obj(b.summary)
  const segments = obj(summary.segments)
  const trends = obj(summary.trends)
  const top = clients.slice(0, 15).map((c) => ({ ...c, label: text(c.name, 20) }))
  const slices = nonZero([
    { name: 'Power User', value: num(segments.power_user) },
    { name: 'Regular', value: num(segments.regular) },
    { name: 'At Risk', value: num(segments.at_risk) },
    { name: 'Dormant', value: num(segments.dormant) },
  ])
  return (
    <>
      <TileRow>
        <Tile label="Total Clients" value={num(summary.total)} />
        <Tile label="Avg Score" value={whole(summary.avg_score)} />
        <Tile label="Improving" value={num(trends.improving)} sub={`${num(trends.declining)} declining`} />
        <Tile label="Dormant" value={num(segments.dormant)} />
      </TileRow>
      <Pair>
        <ChartCard title="Engagement Scores (Top 15)">
          <HBars
            data={top}
            dataKey="score"
            nameKey="label"
            domain={[0, 100]}
            perBar={32}
            min={200}
            colour={(r) => (num(r.score) >= 70 ? GOLD : num(r.score) >= 40 ? '#999999' : '#CCCCCC')}
          />
        </ChartCard>
        <ChartCard title="Segments">
          <Donut data={slices} colours={(i) => paletteAt(i)} label={nameValue} />
        </ChartCard>
      </Pair>
    </>
  )
}

function Growth({ b }: { b: Body }) {
  const totals = obj(b.totals)
  const months = list(b.months).map((m) => ({
    ...m,
    contraction_neg: -Math.abs(num(m.contraction)),
    churn_neg: -Math.abs(num(m.churn)),
  }))
  return (
    <>
      <TileRow>
        <Tile label="Current MRR" value={money(b.current_mrr)} />
        <Tile label="Net Change" value={money(totals.net_revenue_change)} />
        <Tile label="Total New" value={money(totals.total_new)} />
        <Tile label="Total Churn" value={money(Math.abs(num(totals.total_churn)))} />
      </TileRow>
      <ChartCard title="MRR Growth Decomposition">
        <ResponsiveContainer width="100%" height={300}>
          <BarChart data={months} stackOffset="sign">
            <CartesianGrid {...GRID} />
            <XAxis dataKey="month" tick={TICK} />
            <YAxis tick={TICK} tickFormatter={(v: number) => `$${v.toFixed(0)}`} />
            <Tooltip {...TOOLTIP} />
            <Legend />
            <Bar dataKey="new" name="New" stackId="up" fill={GOLD} {...NO_ANIMATION} />
            <Bar dataKey="expansion" name="Expansion" stackId="up" fill="#E8C872" {...NO_ANIMATION} />
            <Bar dataKey="reactivation" name="Reactivation" stackId="up" fill="#8B6914" {...NO_ANIMATION} />
            <Bar dataKey="contraction_neg" name="Contraction" stackId="down" fill="#999999" {...NO_ANIMATION} />
            <Bar dataKey="churn_neg" name="Churn" stackId="down" fill={INK} {...NO_ANIMATION} />
          </BarChart>
        </ResponsiveContainer>
      </ChartCard>
    </>
  )
}

function Products({ b }: { b: Body }) {
  const products = list(b.products)
  if (products.length === 0) return null
  const subscribers = products.reduce((n, p) => n + num(p.total_subscribers), 0)
  return (
    <>
      <TileRow cols={3}>
        <Tile label="Products" value={products.length} />
        <Tile label="Total MRR" value={money(b.total_mrr)} />
        <Tile label="Total Subscribers" value={subscribers} />
      </TileRow>
      <Pair>
        <ChartCard title="Subscribers by Product">
          <ResponsiveContainer width="100%" height={260}>
            <BarChart data={products}>
              <CartesianGrid {...GRID} />
              <XAxis dataKey="product_name" tick={TICK} />
              <YAxis tick={TICK} allowDecimals={false} />
              <Tooltip {...TOOLTIP} />
              <Legend />
              <Bar dataKey="paying_subscribers" name="Paying" fill={INK} {...NO_ANIMATION} />
              <Bar dataKey="total_subscribers" name="Total" fill={GOLD} {...NO_ANIMATION} />
            </BarChart>
          </ResponsiveContainer>
        </ChartCard>
        <ChartCard title="MRR by Product">
          <Donut
            data={products.map((p) => ({ name: String(p.product_name ?? ''), value: num(p.mrr) }))}
            colours={(i) => paletteAt(i)}
            label={(s, total) => `${s.name} ${total ? Math.round((s.value / total) * 100) : 0}%`}
          />
        </ChartCard>
      </Pair>
    </>
  )
}

const BILLING_COLOURS: Record<string, string> = { paid: GOLD, sent: '#666666', draft: '#CCCCCC', overdue: INK, partial: '#999999' }

function Billing({ b }: { b: Body }) {
  const summary = obj(b.summary)
  const statuses = Object.entries(obj(b.status_breakdown))
    .filter(([, v]) => num(v) > 0)
    .map(([name, v], i) => ({ name, value: num(v), colour: Object.hasOwn(BILLING_COLOURS, name) ? BILLING_COLOURS[name] : paletteAt(i) }))
  return (
    <>
      <TileRow>
        <Tile label="Total Invoiced" value={money(summary.total_invoiced)} />
        <Tile label="Total Paid" value={money(summary.total_paid)} />
        <Tile label="Outstanding" value={money(summary.total_outstanding)} />
        <Tile label="Collection Rate" value={`${oneDecimal(summary.collection_rate)}%`} sub={`$${whole(summary.total_overdue)} overdue`} />
      </TileRow>
      {statuses.length > 0 && (
        <Pair>
          <ChartCard title="Invoice Status">
            <Donut data={statuses} colours={(_, s) => (s as Slice & { colour: string }).colour} label={nameValue} legend />
          </ChartCard>
          <ChartCard title="Status Breakdown">
            <CountBars data={statuses} />
          </ChartCard>
        </Pair>
      )}
    </>
  )
}

function SiteHealth({ b }: { b: Body }) {
  const summary = obj(b.summary)
  const sites = list(b.sites)
    .filter((s) => num(s.response_time_ms) > 0)
    .slice(0, 15)
    .map((s) => ({ ...s, label: text(s.name, 15) }))
  const slices = nonZero([
    { name: 'Sites Up', value: num(summary.up) },
    { name: 'Sites Down', value: num(summary.down) },
  ])
  return (
    <>
      <TileRow>
        <Tile label="Total Sites" value={num(summary.total)} />
        <Tile label="Sites Up" value={num(summary.up)} />
        <Tile label="Sites Down" value={num(summary.down)} />
        <Tile label="Avg Response" value={`${whole(summary.avg_response_ms)}ms`} sub={`${num(summary.ssl_warnings)} SSL warnings`} />
      </TileRow>
      <Pair>
        <ChartCard title="Site Status">
          <Donut data={slices} colours={(_, s) => (s.name === 'Sites Up' ? GOLD : INK)} label={nameValue} />
        </ChartCard>
        <ChartCard title="Response Times">
          <HBars
            data={sites}
            dataKey="response_time_ms"
            nameKey="label"
            name="Response Time"
            unit="ms"
            perBar={24}
            min={200}
            colour={(r) => (num(r.response_time_ms) > 2000 ? INK : num(r.response_time_ms) > 500 ? '#999999' : GOLD)}
          />
        </ChartCard>
      </Pair>
    </>
  )
}

function Alerts({ b }: { b: Body }) {
  const summary = obj(b.summary)
  const levels: [string, string, string][] = [
    ['Critical', 'critical', INK],
    ['High', 'high', '#444444'],
    ['Medium', 'medium', GOLD],
    ['Low', 'low', '#CCCCCC'],
  ]
  const shown = levels.filter(([, key]) => num(summary[key]) !== 0)
  return (
    <>
      <div className="mb-4 grid gap-3" style={{ gridTemplateColumns: 'repeat(auto-fill, minmax(140px, 1fr))' }}>
        <Tile label="Total Alerts" value={num(summary.total)} />
        {shown.map(([label, key]) => (
          <Tile key={key} label={label} value={num(summary[key])} />
        ))}
      </div>
      <ChartCard title="Alerts by Severity">
        <CountBars data={shown.map(([name, key, colour]) => ({ name, value: num(summary[key]), colour }))} />
      </ChartCard>
    </>
  )
}

function Security({ b }: { b: Body }) {
  const ssl = obj(b.ssl_summary)
  const containers = obj(b.container_summary)
  const warnings = num(ssl.warning_or_critical) > 0 || num(containers.unhealthy) > 0
  const certs = list(b.ssl_certs)
    .slice(0, 10)
    .map((c) => ({ ...c, label: text(c.domain, 20) }))
  const slices = nonZero([
    { name: 'OK', value: num(ssl.ok) },
    { name: 'Warning/Critical', value: num(ssl.warning_or_critical) },
  ])
  return (
    <>
      <TileRow>
        <Tile
          label="Status"
          value={warnings ? 'WARNINGS' : 'HEALTHY'}
          valueStyle={{ fontSize: 20, color: warnings ? GOLD : '#15803d', textTransform: 'uppercase' }}
        />
        <Tile label="SSL Certs" value={`${num(ssl.ok)}/${num(ssl.total)}`} sub={`${num(ssl.warning_or_critical)} warnings`} />
        <Tile label="Containers" value={`${num(containers.healthy)}/${num(containers.total)}`} sub={`${num(containers.unhealthy)} unhealthy`} />
        <Tile label="ClamAV" value={b.clamav_running ? 'Running' : 'Not Detected'} />
      </TileRow>
      <Pair>
        <ChartCard title="SSL Certificate Status">
          <Donut data={slices} colours={(_, s) => (s.name === 'OK' ? GOLD : INK)} label={nameValue} />
        </ChartCard>
        <ChartCard title="SSL Expiry (days left)">
          <HBars
            data={certs}
            dataKey="days_left"
            nameKey="label"
            name="Days Left"
            perBar={28}
            min={200}
            colour={(r) => (num(r.days_left) < 14 ? INK : num(r.days_left) < 30 ? '#999999' : GOLD)}
          />
        </ChartCard>
      </Pair>
    </>
  )
}

const FIGURES: Record<string, (p: { b: Body }) => ReactNode> = {
  forecast: Forecast,
  revenue: Revenue,
  executive: Executive,
  churn: Churn,
  engagement: Engagement,
  growth: Growth,
  product_breakdown: Products,
  billing: Billing,
  site_health: SiteHealth,
  alerts: Alerts,
  security: Security,
}

/** The tab's own figures, or nothing for a tab without them or a body that is no object. */
export function Figures({ tab, body }: { tab: string; body: unknown }) {
  if (!Object.hasOwn(FIGURES, tab) || body === null || typeof body !== 'object' || Array.isArray(body)) return null
  const F = FIGURES[tab]
  return <F b={body as Body} />
}
