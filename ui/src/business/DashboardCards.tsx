// Two cards of the dashboard: one per subscribed product with its headline metric, and the tool
// actions waiting for the user's approval.
import { useNavigate } from 'react-router'
import { ApprovalStore, type ApprovalEntry } from '../chat/approvalStore'
import { periodWords, timeSince } from './rules'
import type { Metric, ProductCatalogItem } from '../frame/businessRecords'
import { ArrowChange, BIcon, productPillLook, safeColor } from './ui'

export interface SparklinePoint {
  x: number
  y: number
}

/** The points of a curve over `values` in a 200 × 60 box, 4 units clear of top and bottom. */
export function sparklinePoints(values: number[]): SparklinePoint[] {
  const lowest = Math.min(...values)
  const range = Math.max(...values) - lowest || 1
  const last = Math.max(1, values.length - 1)
  return values.map((v, i) => ({ x: (i / last) * 200, y: 60 - 4 - ((v - lowest) / range) * (60 - 8) }))
}

/**
 * The product's curve. Metrics carry no series yet, so without real figures nothing is drawn:
 * a made-up curve would read as data.
 */
export function Sparkline({ values, color }: { values?: number[] | null; color: string }) {
  if (!values || values.length < 2 || values.some((v) => !Number.isFinite(v))) return null
  const pts = sparklinePoints(values)
  const line = pts.map((p, i) => `${i ? 'L' : 'M'}${p.x.toFixed(1)},${p.y.toFixed(1)}`).join(' ')
  const id = `spark-${color.replace(/[^0-9a-z]/gi, '')}`
  return (
    <div data-testid="sparkline">
      <svg viewBox="0 0 200 60" preserveAspectRatio="none" className="h-[60px] w-full">
        <defs>
          <linearGradient id={id} x1="0" y1="0" x2="0" y2="1">
            <stop offset="0%" stopColor={color} stopOpacity={0.15} />
            <stop offset="100%" stopColor={color} stopOpacity={0.02} />
          </linearGradient>
        </defs>
        <path d={`${line} L200,60 L0,60 Z`} fill={`url(#${id})`} />
        <path d={line} fill="none" stroke={color} strokeWidth={2} strokeLinecap="round" strokeLinejoin="round" />
      </svg>
      <div className="flex justify-between text-[10px] text-[#6B6B6B]">
        {['12 AM', '6 AM', '12 PM', '6 PM', 'Now'].map((t) => (
          <span key={t}>{t}</span>
        ))}
      </div>
    </div>
  )
}

export function ProductSummaryCard({ product, metrics, onDetails }: { product: ProductCatalogItem; metrics: Metric[]; onDetails: () => void }) {
  const color = safeColor(product.color)
  const first = metrics[0]
  const second = metrics[1]
  const period = periodWords(first?.period ?? '')
  return (
    <div className="flex min-w-0 flex-col rounded-2xl border border-[#EFEFEF] bg-white p-5" data-testid="product-card" data-product={product.slug}>
      <div className="flex items-start justify-between gap-2">
        <div className="min-w-0 break-words text-[14px] font-bold text-[#1a1a1a]">{first ? first.label : product.name}</div>
        <span className="shrink-0 whitespace-nowrap rounded-full px-2 py-0.5 text-[11px] font-medium" style={productPillLook(color)}>
          {product.name}
        </span>
      </div>
      {first && (
        <div className="mt-1 text-[12px] text-[#666]">
          {period.title ? `${first.label} (${period.title})` : first.label}
        </div>
      )}
      <div className="mt-2 flex items-baseline gap-2">
        {first ? (
          <>
            <span className="font-display text-[28px] font-bold text-[#1a1a1a]" data-testid="metric-value">
              {first.value}
            </span>
            <ArrowChange change={first.change} />
          </>
        ) : (
          <span className="font-display text-[28px] font-bold text-[#6B6B6B]" data-testid="metric-value">
            --
          </span>
        )}
      </div>
      <div className="min-h-[16px] text-[11px] text-[#6B6B6B]">{period.versus}</div>
      <div className="my-2 min-h-[8px]">
        <Sparkline color={color} />
      </div>
      <div className="mt-auto flex flex-wrap items-center justify-between gap-2">
        <div className="text-[12px] text-[#666]" data-testid="second-metric">
          {second && (
            <>
              {/* A figure of another period than the card's heading names its own. */}
              {second.label}
              {second.period && second.period.trim() !== (first?.period ?? '').trim() ? ` (${periodWords(second.period).title})` : ''}:{' '}
              <span className="font-semibold text-[#1a1a1a]">{second.value}</span> <ArrowChange change={second.change} />
            </>
          )}
        </div>
        <button
          type="button"
          onClick={onDetails}
          className="ml-auto shrink-0 rounded-lg border border-[#E8E8E8] px-3 py-1.5 text-[12px] font-medium text-[#7A5C12] hover:border-[#D4A843]"
        >
          View details
        </button>
      </div>
    </div>
  )
}

const CATEGORY: Record<string, { icon: string; color: string; background: string }> = {
  communication: { icon: 'envelope', color: '#2563EB', background: '#EFF6FF' },
  data: { icon: 'chart', color: '#15803d', background: '#F0FDF4' },
  creative: { icon: 'brush', color: '#A855F7', background: '#FDF4FF' },
  system: { icon: 'tool', color: '#B45309', background: '#FFFBEB' },
  other: { icon: 'cog', color: '#666', background: '#F5F5F5' },
}

export function categoryLook(category: string) {
  return CATEGORY[category] ?? CATEGORY.other
}

export function QueuedActionsCard() {
  const navigate = useNavigate()
  const all = ApprovalStore((s) => s.pending)
  const pending = all.filter((e: ApprovalEntry) => e.status === 'pending')
  return (
    <div className="rounded-2xl border border-[#EFEFEF] bg-white p-6" data-testid="queued-actions">
      <div className="mb-4 flex items-center gap-2">
        <h2 className="text-[16px] font-bold">Queued Actions</h2>
        {pending.length > 0 && (
          <span className="flex h-6 w-6 items-center justify-center rounded-full bg-[#7C3AED] text-[11px] text-white" data-testid="queued-count">
            {pending.length}
          </span>
        )}
      </div>
      {pending.length === 0 ? (
        <div className="flex flex-col items-center gap-2 py-4 text-[12px] text-[#6B6B6B]">
          <BIcon name="checkCircle" size={28} className="text-[#ddd]" />
          No pending actions
        </div>
      ) : (
        <div className="flex flex-col gap-3">
          {pending.slice(0, 5).map((e) => {
            const look = categoryLook(e.category)
            const name = e.category ? e.category[0].toUpperCase() + e.category.slice(1) : 'Other'
            return (
              <div key={e.id} className="flex items-center gap-2.5" data-testid="queued-action">
                <span className="flex h-8 w-8 shrink-0 items-center justify-center rounded-lg" style={{ background: look.background, color: look.color }}>
                  <BIcon name={look.icon} size={16} />
                </span>
                <div className="min-w-0 flex-1">
                  <div className="break-words text-[12px] font-medium">{e.description}</div>
                  <div className="text-[11px] text-[#666]">{name}</div>
                </div>
                <span className="shrink-0 text-[10px] text-[#6B6B6B]">{timeSince(e.createdAt, Date.now(), { capital: true })}</span>
              </div>
            )
          })}
        </div>
      )}
      <div className="mt-4 text-right">
        <button type="button" onClick={() => navigate('/')} className="text-[12px] font-medium text-[#7A5C12]">
          View all actions →
        </button>
      </div>
    </div>
  )
}
