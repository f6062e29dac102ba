// Building blocks of the analytics page: stat tiles, chart cards and the chart looks.
import type { ReactNode } from 'react'

export const GOLD = '#D4A843'
export const INK = '#1A1A1A'
export const PALETTE = ['#D4A843', '#1A1A1A', '#666666', '#999999', '#BBBBBB', '#E8C872', '#8B6914', '#444444']
export const paletteAt = (i: number) => PALETTE[i % PALETTE.length]

export const GRID = { strokeDasharray: '3 3', stroke: '#F0F0F0' }
export const TICK = { fontSize: 11, fill: '#999999' }
export const TOOLTIP = {
  contentStyle: { background: '#FFFFFF', border: '1px solid #E8E8E8', borderRadius: 8, fontSize: 12 },
  labelStyle: { fontWeight: 'bold' as const },
  // Charts draw their tooltips only while hovered; no animation keeps screenshots steady.
  isAnimationActive: false,
}

export function Tile({ label, value, sub, valueStyle }: { label: string; value: ReactNode; sub?: ReactNode; valueStyle?: React.CSSProperties }) {
  return (
    <div className="min-w-0 rounded-lg border border-[#F0F0F0] bg-white px-4 py-3.5" data-testid="stat-tile">
      <div className="text-[10px] uppercase tracking-wide text-[#666]">{label}</div>
      <div className="truncate text-[22px] font-bold text-[#1a1a1a]" style={valueStyle}>
        {value}
      </div>
      {sub !== undefined && sub !== null && sub !== '' && <div className="text-[11px] text-[#6B6B6B]">{sub}</div>}
    </div>
  )
}

// Four tiles to a row (three for products) where there is room, two on a narrow window.
export function TileRow({ children }: { children: ReactNode; cols?: number }) {
  return (
    <div className="mb-4 grid gap-3" style={{ gridTemplateColumns: 'repeat(auto-fit, minmax(200px, 1fr))' }}>
      {children}
    </div>
  )
}

export function ChartCard({ title, children }: { title: string; children: ReactNode }) {
  return (
    <div className="min-w-0 rounded-xl border border-[#F0F0F0] bg-[#FAFAFA] p-5" data-testid="chart-card">
      <div className="mb-3 text-[11px] uppercase tracking-wide text-[#666]">{title}</div>
      {children}
    </div>
  )
}

export function Pair({ children }: { children: ReactNode }) {
  return <div className="mb-4 grid grid-cols-1 gap-4 lg:grid-cols-2">{children}</div>
}
