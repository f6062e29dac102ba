// One insight: category icon, impact and product pills, title, description and suggested action.
import type { ProductCatalog } from './clientStore'
import { impactLook, readableOn } from './rules'
import type { Insight } from '../frame/businessRecords'
import { BIcon, safeColor } from './ui'

function categoryIcon(category: string): { name: string; color: string } {
  if (category === 'opportunity') return { name: 'bulb', color: '#7A5C12' }
  if (category === 'warning') return { name: 'warning', color: '#B45309' }
  return { name: 'arrowRight', color: '#1D4ED8' }
}

export function InsightCard({ insight, catalog }: { insight: Insight; catalog: ProductCatalog }) {
  const impact = impactLook(insight.impact)
  const icon = categoryIcon(insight.category)
  return (
    <div className="flex gap-3 rounded-2xl border border-[#E8E8E8] bg-white p-6" data-testid="insight-card">
      <BIcon name={icon.name} size={20} style={{ color: icon.color }} className="mt-0.5 shrink-0" />
      <div className="min-w-0 flex-1">
        <div className="mb-2 flex flex-wrap gap-1.5">
          <span className="rounded-full px-2 py-0.5 text-[10px] font-semibold uppercase" style={{ color: impact.color, background: impact.background }}>
            {insight.impact}
          </span>
          <span className="rounded-full px-2 py-0.5 text-[10px] font-medium text-white" style={{ background: readableOn(safeColor(catalog.getColor(insight.product))) }}>
            {catalog.getLabel(insight.product)}
          </span>
        </div>
        <div className="break-words text-[14px] font-semibold text-[#1a1a1a]">{insight.title}</div>
        <div className="mt-1 break-words text-[12px] text-[#666]">{insight.description}</div>
        {insight.suggested_action && (
          <button type="button" className="mt-2 flex items-center gap-1 text-left text-[12px] font-medium text-[#7A5C12]">
            {insight.suggested_action}
            <BIcon name="arrowRight" size={12} />
          </button>
        )}
      </div>
    </div>
  )
}
