// A row of tabs that the keyboard works as WAI-ARIA tabs do: the chosen tab alone is in the Tab
// order, the arrow keys choose the next or the previous one (round from the last to the first),
// Home and End the first and the last, and the focus goes with the choice. The page draws the
// tab buttons with `tabProps` and its content in `TabPanel`.
import type { KeyboardEvent, ReactNode } from 'react'

const tabId = (group: string, id: string) => `${group}-tab-${id}`
const panelId = (group: string) => `${group}-panel`

/** The index a key moves the choice to among `count` tabs, or null for a key tabs do not take. */
export function tabKeyTarget(key: string, at: number, count: number): number | null {
  if (count === 0) return null
  if (key === 'ArrowRight') return (at + 1) % count
  if (key === 'ArrowLeft') return (at - 1 + count) % count
  if (key === 'Home') return 0
  if (key === 'End') return count - 1
  return null
}

export function TabList<T extends string>({
  group,
  label,
  ids,
  current,
  onSelect,
  className,
  children,
}: {
  /** Prefix of the ids that tie the tabs to their panel; one per page. */
  group: string
  label: string
  ids: readonly T[]
  current: T
  onSelect: (id: T) => void
  className?: string
  children: ReactNode
}) {
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const next = tabKeyTarget(e.key, ids.indexOf(current), ids.length)
    if (next === null || e.altKey || e.ctrlKey || e.metaKey) return
    e.preventDefault()
    onSelect(ids[next])
    document.getElementById(tabId(group, ids[next]))?.focus()
  }
  return (
    <div role="tablist" aria-label={label} className={className} onKeyDown={onKeyDown}>
      {children}
    </div>
  )
}

/** What a tab button of `TabList` carries. */
export function tabProps(group: string, id: string, selected: boolean) {
  return {
    type: 'button' as const,
    role: 'tab',
    id: tabId(group, id),
    'aria-selected': selected,
    'aria-controls': selected ? panelId(group) : undefined,
    tabIndex: selected ? 0 : -1,
  }
}

/** The content of the chosen tab, named by it. */
export function TabPanel({ group, current, className, children }: { group: string; current: string; className?: string; children: ReactNode }) {
  return (
    <div role="tabpanel" id={panelId(group)} aria-labelledby={tabId(group, current)} className={className}>
      {children}
    </div>
  )
}
