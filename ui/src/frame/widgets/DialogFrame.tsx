// The one frame of every modal dialog: a backdrop over the window and a panel that takes the
// focus, keeps it inside while open (Tab and Shift+Tab go round), closes on Escape (and on a
// click beside it when asked), and gives the focus back to where it was when it closes. Only
// the dialog opened last answers the keyboard, so a dialog over another closes first.
import { useLayoutEffect, useRef, type CSSProperties, type ReactNode, type RefObject } from 'react'

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])'

/** The open dialogs' panels, the last opened on top. */
const openPanels: HTMLElement[] = []

function focusablesIn(panel: HTMLElement): HTMLElement[] {
  // Drawn elements only: one hidden by a style cannot take the focus.
  return [...panel.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.getClientRects().length > 0)
}

export function DialogFrame({
  label,
  onClose,
  onBackdrop,
  role = 'dialog',
  overlayClassName,
  className,
  style,
  initialFocus,
  children,
}: {
  label: string
  /** Escape. */
  onClose: () => void
  /** A press on the backdrop beside the panel; none when not given. */
  onBackdrop?: () => void
  role?: 'dialog' | 'alertdialog'
  overlayClassName: string
  className: string
  style?: CSSProperties
  /** What takes the focus when the dialog opens; else its first control, else the panel. */
  initialFocus?: RefObject<HTMLElement | null>
  children: ReactNode
}) {
  const panel = useRef<HTMLDivElement>(null)
  const close = useRef(onClose)
  close.current = onClose
  // Where the focus was before opening, read as the dialog is first drawn: its content may take
  // the focus in its own layout effects, which run before this frame's.
  const opener = useRef<HTMLElement | null | undefined>(undefined)
  if (opener.current === undefined) opener.current = document.activeElement as HTMLElement | null

  // Set up before the page is painted, so the focus goes where it belongs without a flash.
  useLayoutEffect(() => {
    const own = panel.current
    if (!own) return
    const before = opener.current
    openPanels.push(own)
    const onTop = () => openPanels[openPanels.length - 1] === own
    if (!own.contains(document.activeElement))
      (initialFocus?.current ?? focusablesIn(own)[0] ?? own).focus({ preventScroll: true })

    const onKey = (e: KeyboardEvent) => {
      if (!onTop() || e.defaultPrevented) return
      if (e.key === 'Escape') {
        e.preventDefault()
        close.current()
        return
      }
      if (e.key !== 'Tab') return
      const list = focusablesIn(own)
      if (list.length === 0) {
        e.preventDefault()
        own.focus()
        return
      }
      const first = list[0]
      const last = list[list.length - 1]
      const at = document.activeElement
      if (e.shiftKey && (at === first || !own.contains(at))) {
        e.preventDefault()
        last.focus()
      } else if (!e.shiftKey && (at === last || !own.contains(at))) {
        e.preventDefault()
        first.focus()
      }
    }
    // Focus that still gets out (a click on the backdrop, a script) comes back in.
    const onFocusIn = (e: FocusEvent) => {
      if (onTop() && e.target instanceof Node && !own.contains(e.target)) (focusablesIn(own)[0] ?? own).focus({ preventScroll: true })
    }
    document.addEventListener('keydown', onKey)
    document.addEventListener('focusin', onFocusIn)
    return () => {
      document.removeEventListener('keydown', onKey)
      document.removeEventListener('focusin', onFocusIn)
      openPanels.splice(openPanels.indexOf(own), 1)
      const below = openPanels[openPanels.length - 1]
      if (before?.isConnected && (!below || below.contains(before))) before.focus({ preventScroll: true })
    }
    // The dialog takes the focus once, when it opens.
  }, [])

  return (
    <div
      className={overlayClassName}
      onMouseDown={(e) => {
        if (e.target !== e.currentTarget) return
        // The focus stays in the panel whatever is pressed beside it.
        e.preventDefault()
        onBackdrop?.()
      }}
    >
      <div ref={panel} role={role} aria-modal="true" aria-label={label} tabIndex={-1} className={`${className} outline-none`} style={style}>
        {children}
      </div>
    </div>
  )
}
