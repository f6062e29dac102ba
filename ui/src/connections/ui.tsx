// Small drawing pieces of the Connections, Settings and Help pages: outline icons, the search
// field, the modal frame and the button styles.
import { OutlineSvg } from '../frame/icons'
import type { ReactNode } from 'react'

const PATHS: Record<string, ReactNode> = {
  monitor: <path d="M3 4h18v12H3zM8 20h8M12 16v4" />,
  folder: <path d="M3 6a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" />,
  code: <path d="M16 18l6-6-6-6M8 6l-6 6 6 6" />,
  chats: <path d="M14 9a2 2 0 0 1-2 2H6l-4 4V4a2 2 0 0 1 2-2h8a2 2 0 0 1 2 2zM18 9h2a2 2 0 0 1 2 2v11l-4-4h-6a2 2 0 0 1-2-2v-1" />,
  database: <path d="M12 3c4.4 0 8 1.3 8 3s-3.6 3-8 3-8-1.3-8-3 3.6-3 8-3zM20 12c0 1.7-3.6 3-8 3s-8-1.3-8-3M4 6v12c0 1.7 3.6 3 8 3s8-1.3 8-3V6" />,
  globe: <path d="M12 21a9 9 0 1 0 0-18 9 9 0 0 0 0 18zM3 12h18M12 3a14 14 0 0 1 0 18M12 3a14 14 0 0 0 0 18" />,
  document: <path d="M14 3H6a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V9zM14 3v6h6M8 13h8M8 17h8" />,
  server: <path d="M3 4h18v6H3zM3 14h18v6H3zM7 7h.01M7 17h.01" />,
  apps: <path d="M4 4h6v6H4zM14 4h6v6h-6zM4 14h6v6H4zM17 14v6M14 17h6" />,
  link: <path d="M10 14a5 5 0 0 0 7 0l3-3a5 5 0 0 0-7-7l-1 1M14 10a5 5 0 0 0-7 0l-3 3a5 5 0 0 0 7 7l1-1" />,
  arrows: <path d="M7 4L3 8l4 4M3 8h14M17 12l4 4-4 4M21 16H7" />,
  shield: <path d="M12 22s8-4 8-10V5l-8-3-8 3v7c0 6 8 10 8 10zM9 12l2 2 4-4" />,
  search: <path d="M11 19a8 8 0 1 0 0-16 8 8 0 0 0 0 16zM21 21l-4.3-4.3" />,
  chevron: <path d="M6 9l6 6 6-6" />,
  chevronLeft: <path d="M15 18l-6-6 6-6" />,
  x: <path d="M18 6L6 18M6 6l12 12" />,
  checkCircle: <path d="M12 22a10 10 0 1 0 0-20 10 10 0 0 0 0 20zM8 12l3 3 5-5" />,
  ban: <path d="M12 22a10 10 0 1 0 0-20 10 10 0 0 0 0 20zM5 5l14 14" />,
  lock: <path d="M5 11h14v10H5zM8 11V7a4 4 0 0 1 8 0v4" />,
  warning: <path d="M10.3 3.9L1.8 18a2 2 0 0 0 1.7 3h17a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0zM12 9v4M12 17h.01" />,
  squares: <path d="M4 4h7v7H4zM13 4h7v7h-7zM4 13h7v7H4zM13 13h7v7h-7z" />,
  bubble: <path d="M21 12c0 4.4-4 8-9 8a9.9 9.9 0 0 1-4-.8L3 20l1.3-3.9A7.6 7.6 0 0 1 3 12c0-4.4 4-8 9-8s9 3.6 9 8z" />,
  bubbleDots: <path d="M8 12h.01M12 12h.01M16 12h.01M21 12c0 4.4-4 8-9 8a9.9 9.9 0 0 1-4-.8L3 20l1.3-3.9A7.6 7.6 0 0 1 3 12c0-4.4 4-8 9-8s9 3.6 9 8z" />,
  star: <path d="M12 2l3.1 6.3 6.9 1-5 4.9 1.2 6.8L12 17.8 5.8 21l1.2-6.8-5-4.9 6.9-1z" />,
  roundedSquare: <path d="M7 3h10a4 4 0 0 1 4 4v10a4 4 0 0 1-4 4H7a4 4 0 0 1-4-4V7a4 4 0 0 1 4-4z" />,
  person: <path d="M20 21v-2a4 4 0 0 0-4-4H8a4 4 0 0 0-4 4v2M12 11a4 4 0 1 0 0-8 4 4 0 0 0 0 8z" />,
  presentation: <path d="M3 4h18v11H3zM12 15v5M8 20h8M7 11l3-3 3 2 4-4" />,
  cog: <path d="M12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-2.9 1.2V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-2.9-1.2l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1A1.7 1.7 0 0 0 3 15H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.2-2.9l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1A1.7 1.7 0 0 0 9 4.6V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 2.9 1.2l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1A1.7 1.7 0 0 0 21 11h.1a2 2 0 1 1 0 4z" />,
  cogCentre: <path d="M12 8a4 4 0 1 0 0 8 4 4 0 0 0 0-8zM12 11.5v1M12 2v3M12 19v3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M2 12h3M19 12h3M4.9 19.1L7 17M17 7l2.1-2.1" />,
  prompt: <path d="M3 4h18v16H3zM7 9l3 3-3 3M13 15h4" />,
  wrench: <path d="M14.7 6.3a4 4 0 0 0-5.4 5.4L3 18l3 3 6.3-6.3a4 4 0 0 0 5.4-5.4l-2.5 2.5-2.4-.6-.6-2.4zM17 14l4 4-3 3-4-4" />,
  plus: <path d="M12 5v14M5 12h14" />,
  check: <path d="M20 6L9 17l-5-5" />,
  github: <path d="M9 19c-4 1.5-4-2-6-2.5M15 21v-3.5a3 3 0 0 0-.9-2.3c3-.3 6-1.5 6-6.5a5 5 0 0 0-1.4-3.5 4.6 4.6 0 0 0-.1-3.5s-1.1-.3-3.6 1.4a12.4 12.4 0 0 0-6.5 0C6 1.4 4.9 1.7 4.9 1.7a4.6 4.6 0 0 0-.1 3.5A5 5 0 0 0 3.4 8.7c0 5 3 6.2 6 6.5a3 3 0 0 0-.9 2.3V21" />,
  slack: <path d="M14.5 3a1.5 1.5 0 0 1 0 3H13V4.5A1.5 1.5 0 0 1 14.5 3zM9.5 21a1.5 1.5 0 0 1 0-3H11v1.5A1.5 1.5 0 0 1 9.5 21zM3 9.5A1.5 1.5 0 0 1 6 9.5V11H4.5A1.5 1.5 0 0 1 3 9.5zM21 14.5a1.5 1.5 0 0 1-3 0V13h1.5a1.5 1.5 0 0 1 1.5 1.5zM11 4v7H4M13 20v-7h7" />,
  office: <path d="M14 3H6a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V9zM14 3v6h6M8 13h8M8 17h5" />,
  pdf: <path d="M14 3H6a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V9zM14 3v6h6M9 15h2a1.5 1.5 0 0 0 0-3H9v6" />,
  cpu: <path d="M7 7h10v10H7zM10 10h4v4h-4zM9 3v4M15 3v4M9 17v4M15 17v4M3 9h4M3 15h4M17 9h4M17 15h4" />,
  terminal: <path d="M4 5h16v14H4zM7 9l3 3-3 3M12 15h5" />,
  trash: <path d="M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3" />,
  webhook: <path d="M7 17l-4-4 4-4M17 7l4 4-4 4M14 4l-4 16" />,
}

export function OutlineIcon({ name, size = 18, className }: { name: string; size?: number; className?: string }) {
  return (
    <OutlineSvg size={size} strokeWidth={1.6} className={className}>
      {PATHS[name] ?? PATHS.server}
    </OutlineSvg>
  )
}

/** A search field with a magnifier at its left. */
export function SearchField({
  label,
  placeholder,
  value,
  onChange,
  dense = false,
}: {
  label: string
  placeholder: string
  value: string
  onChange: (text: string) => void
  dense?: boolean
}) {
  return (
    <div className="relative">
      <span className={`pointer-events-none absolute top-1/2 -translate-y-1/2 text-[#9a9a9a] ${dense ? 'left-2.5' : 'left-3'}`}>
        <OutlineIcon name="search" size={14} />
      </span>
      <input
        aria-label={label}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        placeholder={placeholder}
        className={`w-full rounded-lg border border-[#E8E8E8] bg-white pl-8 text-[13px] outline-none focus:border-[#D4A843] ${
          dense ? 'py-1.5 pr-2' : 'py-2 pr-3'
        }`}
      />
    </div>
  )
}

/** A modal over a half-black backdrop; it closes through its own buttons, or also on a click
 *  beside it when `onBackdrop` is given. */
export function Modal({
  width,
  maxHeight,
  label,
  children,
  padded = false,
  onBackdrop,
}: {
  width: number
  maxHeight?: string
  label: string
  children: ReactNode
  padded?: boolean
  onBackdrop?: () => void
}) {
  return (
    <div
      className="fixed inset-0 z-[900] flex items-center justify-center bg-black/50 p-4"
      onMouseDown={(e) => {
        if (onBackdrop && e.target === e.currentTarget) onBackdrop()
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label={label}
        className={`flex w-full flex-col overflow-hidden rounded-2xl bg-white shadow-xl ${padded ? 'p-6' : ''}`}
        style={{ maxWidth: width, maxHeight: maxHeight ?? '90vh' }}
      >
        {children}
      </div>
    </div>
  )
}

export const goldButton =
  'rounded-lg bg-[#D4A843] px-4 py-2 text-[13px] font-semibold text-white hover:bg-[#c39a3a] disabled:cursor-not-allowed disabled:opacity-50'
export const whiteButton =
  'rounded-lg border border-[#E8E8E8] bg-white px-4 py-2 text-[13px] font-medium text-[#1a1a1a] hover:bg-[#F5F5F5]'
