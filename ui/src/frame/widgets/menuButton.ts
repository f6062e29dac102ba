// A button that opens a menu, worked by the keyboard as WAI-ARIA's menu button: opening moves
// the focus to the first entry (ArrowUp on the button: the last), the arrow keys, Home and End
// move it through the entries, Escape closes the menu and gives the focus back to the button,
// and Tab closes it and goes on from the button. A press outside closes it and still does what
// it does there; a menu placed on the window closes when what is under it scrolls.
import { useEffect, useId, useRef, type KeyboardEvent } from 'react'

const ITEMS = '[role="menuitem"]:not([disabled]), [role="menuitemradio"]:not([disabled])'

/** The index a key moves the focus to among `count` entries, or null for a key a menu does not take. */
export function menuKeyTarget(key: string, at: number, count: number): number | null {
  if (count === 0) return null
  if (key === 'ArrowDown') return at < 0 ? 0 : (at + 1) % count
  if (key === 'ArrowUp') return at < 0 ? count - 1 : (at - 1 + count) % count
  if (key === 'Home') return 0
  if (key === 'End') return count - 1
  return null
}

export function useMenuButton({
  open,
  setOpen,
  fixed = false,
}: {
  open: boolean
  setOpen: (open: boolean) => void
  /** The menu is placed on the window: a scroll under it leaves it beside its button, so it closes. */
  fixed?: boolean
}) {
  const id = useId()
  const button = useRef<HTMLButtonElement>(null)
  const menu = useRef<HTMLDivElement>(null)
  const startAtLast = useRef(false)
  const shut = useRef(setOpen)
  shut.current = setOpen

  const entries = () => [...(menu.current?.querySelectorAll<HTMLElement>(ITEMS) ?? [])]
  const focusEntry = (el: HTMLElement | undefined) => el?.focus({ preventScroll: fixed })
  const close = () => {
    shut.current(false)
    button.current?.focus({ preventScroll: true })
  }

  useEffect(() => {
    if (!open) return
    const list = entries()
    focusEntry(startAtLast.current ? list[list.length - 1] : list[0])
    startAtLast.current = false
    const inside = (target: EventTarget | null) =>
      target instanceof Node && (menu.current?.contains(target) || button.current?.contains(target))
    const onPress = (e: Event) => {
      if (!inside(e.target)) shut.current(false)
    }
    const onScroll = (e: Event) => {
      if (!(e.target instanceof Node && menu.current?.contains(e.target))) shut.current(false)
    }
    document.addEventListener('mousedown', onPress, true)
    if (fixed) document.addEventListener('scroll', onScroll, true)
    return () => {
      document.removeEventListener('mousedown', onPress, true)
      document.removeEventListener('scroll', onScroll, true)
    }
    // Set up once per opening.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open])

  const buttonProps = {
    ref: button,
    id: `${id}-button`,
    'aria-haspopup': 'menu' as const,
    'aria-expanded': open,
    'aria-controls': open ? `${id}-menu` : undefined,
    onKeyDown: (e: KeyboardEvent<HTMLButtonElement>) => {
      if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return
      e.preventDefault()
      if (open) {
        const list = entries()
        focusEntry(e.key === 'ArrowUp' ? list[list.length - 1] : list[0])
        return
      }
      startAtLast.current = e.key === 'ArrowUp'
      setOpen(true)
    },
  }

  const menuProps = {
    ref: menu,
    id: `${id}-menu`,
    role: 'menu' as const,
    'aria-labelledby': `${id}-button`,
    onKeyDown: (e: KeyboardEvent<HTMLDivElement>) => {
      if (e.key === 'Escape') {
        e.preventDefault()
        e.stopPropagation()
        close()
        return
      }
      // The focus goes back to the button first, so Tab moves on from there.
      if (e.key === 'Tab') return close()
      const list = entries()
      const next = menuKeyTarget(e.key, list.indexOf(document.activeElement as HTMLElement), list.length)
      if (next === null) return
      e.preventDefault()
      focusEntry(list[next])
    },
  }

  /** An entry's press: the menu closes, the focus goes back to the button, then `act` runs. */
  const choose = (act: () => void) => () => {
    close()
    act()
  }

  return { buttonProps, menuProps, choose, close }
}
