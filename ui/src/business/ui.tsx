// Small drawing pieces the business pages share: icons, pills, plan links and the
// list that draws its rows as they scroll into view.
import { OutlineSvg } from '../frame/widgets/icons'
import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react'
import { MAKER_DOMAIN } from '../frame/buildSettings'
import { blend, changeArrow, readableOn, severityLook } from './rules'

const PATHS: Record<string, ReactNode> = {
  bell: <path d="M18 8a6 6 0 0 0-12 0c0 7-3 9-3 9h18s-3-2-3-9M13.7 21a2 2 0 0 1-3.4 0" />,
  refresh: <path d="M21 12a9 9 0 1 1-2.6-6.4M21 3v6h-6" />,
  list: <path d="M8 6h13M8 12h13M8 18h13M3 6h.01M3 12h.01M3 18h.01" />,
  chevron: <path d="M6 9l6 6 6-6" />,
  box: <path d="M21 16V8l-9-5-9 5v8l9 5 9-5zM3.3 7L12 12l8.7-5M12 22V12" />,
  lock: <path d="M5 11h14v10H5zM8 11V7a4 4 0 0 1 8 0v4" />,
  bulb: <path d="M9 18h6M10 22h4M12 2a7 7 0 0 0-4 12.7V17h8v-2.3A7 7 0 0 0 12 2z" />,
  warning: <path d="M10.3 3.9L1.8 18a2 2 0 0 0 1.7 3h17a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0zM12 9v4M12 17h.01" />,
  bolt: <path d="M13 2L3 14h9l-1 8 10-12h-9l1-8z" />,
  arrowRight: <path d="M5 12h14M12 5l7 7-7 7" />,
  external: <path d="M18 13v6a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h6M15 3h6v6M10 14L21 3" />,
  envelope: <path d="M4 4h16a2 2 0 0 1 2 2v12a2 2 0 0 1-2 2H4a2 2 0 0 1-2-2V6a2 2 0 0 1 2-2zM22 6l-10 7L2 6" />,
  chart: <path d="M4 20V10M10 20V4M16 20v-7M22 20H2" />,
  brush: <path d="M9.1 11.4l9.2-9.2a2 2 0 0 1 3 3l-9.2 9.2M7 14a3 3 0 0 0-3 3c0 1.5-1 2.5-2 3 1 1 2.5 2 5 2a4 4 0 0 0 4-4 3 3 0 0 0-4-4z" />,
  tool: <path d="M14.7 6.3a4 4 0 0 0-5.4 5.4L3 18l3 3 6.3-6.3a4 4 0 0 0 5.4-5.4l-2.5 2.5-2.4-.6-.6-2.4z" />,
  cog: <path d="M12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM19 12a7 7 0 0 0-.1-1.2l2-1.6-2-3.4-2.4 1a7 7 0 0 0-2-1.2L14 3h-4l-.5 2.6a7 7 0 0 0-2 1.2l-2.4-1-2 3.4 2 1.6a7 7 0 0 0 0 2.4l-2 1.6 2 3.4 2.4-1a7 7 0 0 0 2 1.2L10 21h4l.5-2.6a7 7 0 0 0 2-1.2l2.4 1 2-3.4-2-1.6c.1-.4.1-.8.1-1.2z" />,
  checkCircle: <path d="M22 11.1V12a10 10 0 1 1-5.9-9.1M22 4L12 14l-3-3" />,
  check: <path d="M20 6L9 17l-5-5" />,
  mic: <path d="M12 2a3 3 0 0 0-3 3v7a3 3 0 0 0 6 0V5a3 3 0 0 0-3-3zM19 10v2a7 7 0 0 1-14 0v-2M12 19v3" />,
  send: <path d="M22 2L11 13M22 2l-7 20-4-9-9-4 20-7z" />,
  activity: <path d="M22 12h-4l-3 9L9 3l-3 9H2" />,
}

export function BIcon({ name, size = 16, className, style }: { name: string; size?: number; className?: string; style?: CSSProperties }) {
  return (
    <OutlineSvg size={size} strokeWidth={2} className={className} style={style}>
      {PATHS[name]}
    </OutlineSvg>
  )
}

/** A card of the business pages: white, 1 px #EFEFEF border, rounded. */
export function Card({ children, className = '', style, testId }: { children: ReactNode; className?: string; style?: CSSProperties; testId?: string }) {
  return (
    <div className={`rounded-2xl border border-[#EFEFEF] bg-white ${className}`} style={style} data-testid={testId}>
      {children}
    </div>
  )
}

export function Pulse({ height, className = '' }: { height: number; className?: string }) {
  return <div className={`animate-pulse rounded-2xl bg-[#EFEFEF] ${className}`} style={{ height }} data-testid="placeholder" />
}

/** A change as its arrow, a blank and the absolute value with "%"; nothing for a null change. */
export function ArrowChange({ change }: { change: number | null | undefined }) {
  if (change === null || change === undefined) return null
  const c = changeArrow(change)
  return (
    <span className="text-[12px] font-semibold" style={{ color: c.color }} data-testid="metric-change">
      {c.text}
    </span>
  )
}

/** An alert's severity as its upper-case tag in the severity colours. */
export function SeverityTag({ severity }: { severity: string }) {
  const look = severityLook(severity)
  return (
    <span className="shrink-0 rounded px-1.5 py-0.5 text-[9px] font-bold" style={{ color: look.color, background: look.background }}>
      {look.tag}
    </span>
  )
}

/** A product's label in a pill of its colour (text in the colour, background at low opacity). */
/** A product's name on its colour's tint (over white), the text darkened where it would read faintly. */
export function productPillLook(color: string): { color: string; background: string } {
  const background = blend(color, 0.12)
  return { color: readableOn(color, background), background }
}

export function ProductPill({ label, color }: { label: string; color: string }) {
  return (
    <span className="inline-block whitespace-nowrap rounded-full px-2 py-0.5 text-[11px] font-medium" style={productPillLook(color)}>
      {label}
    </span>
  )
}

/** The colour at low opacity, for a "#RRGGBB" colour; any other form gets a neutral grey. */
export function tint(color: string, alpha = 0.12): string {
  const m = /^#([0-9a-f]{6})$/i.exec(color)
  if (!m) return `rgba(136,136,136,${alpha})`
  const n = parseInt(m[1], 16)
  return `rgba(${(n >> 16) & 255},${(n >> 8) & 255},${n & 255},${alpha})`
}

/** A colour from the web service is used only when it is a plain hex colour. */
export function safeColor(color: string | null | undefined, fallback = '#666'): string {
  return typeof color === 'string' && /^#[0-9a-f]{3,8}$/i.test(color) ? color : fallback
}

/** The maker's public web site, to which plan links are joined. */
export const MAKER_SITE_ORIGIN = `https://${MAKER_DOMAIN}`

/**
 * A plan or pricing address that may be opened: https, on the maker's host or one of its
 * subdomains, without user information. Anything else gives null and no link is drawn.
 */
export function safePlanUrl(address: string | null | undefined): string | null {
  if (typeof address !== 'string' || address.trim() === '') return null
  let url: URL
  try {
    url = new URL(address)
  } catch {
    // Not an address at all: no link is drawn, which is what an unsafe address gets too.
    return null
  }
  if (url.protocol !== 'https:' || url.username || url.password) return null
  const host = url.hostname.toLowerCase()
  if (host !== MAKER_DOMAIN && !host.endsWith(`.${MAKER_DOMAIN}`)) return null
  return url.href
}

/** The plan link of a catalogue item's `pricing_url`: the maker's site joined with it. */
export function joinedPlanUrl(pricingUrl: string | null | undefined): string | null {
  if (typeof pricingUrl !== 'string') return null
  return safePlanUrl(MAKER_SITE_ORIGIN + (pricingUrl.startsWith('/') ? '' : '/') + pricingUrl)
}

/**
 * The link of a `pricing_url`, whichever form the service sends: a full address as it comes, a
 * path joined to the maker's site. Either way only a safe address (see above) gives a link.
 */
export function planLink(pricingUrl: string | null | undefined): string | null {
  if (typeof pricingUrl !== 'string' || pricingUrl.trim() === '') return null
  return /^[a-z][a-z0-9+.-]*:/i.test(pricingUrl.trim()) ? safePlanUrl(pricingUrl.trim()) : joinedPlanUrl(pricingUrl.trim())
}

/** A link that the shell opens in the system's browser. */
export function OutsideLink({ href, children, className, style, label }: { href: string; children: ReactNode; className?: string; style?: CSSProperties; label?: string }) {
  return (
    <a href={href} target="_blank" rel="noopener noreferrer" className={className} style={style} aria-label={label}>
      {children}
    </a>
  )
}

/**
 * How many of `total` rows to draw: a first screenful, and more each time the marker under the
 * last row comes into view. Long lists stay quick to draw and to filter.
 */
export function useGrowingCount(total: number, step = 60, resetKey: unknown = null): [number, (el: Element | null) => void] {
  const [count, setCount] = useState(step)
  const [marker, setMarker] = useState<Element | null>(null)
  const totalRef = useRef(total)
  totalRef.current = total
  useEffect(() => setCount(step), [resetKey, step])
  useEffect(() => {
    if (!marker || typeof IntersectionObserver === 'undefined') return
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) setCount((c) => (c < totalRef.current ? c + step : c))
      },
      { rootMargin: '400px' },
    )
    observer.observe(marker)
    return () => observer.disconnect()
    // A new observer after each step reports at once whether the marker is still in view.
  }, [marker, step, count])
  return [Math.min(count, total), setMarker]
}
