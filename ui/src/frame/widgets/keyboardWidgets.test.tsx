import { fireEvent, render, screen } from '@testing-library/react'
import { useState } from 'react'
import { describe, expect, it, vi } from 'vitest'
import { useMenuButton } from './menuButton'
import { TabList, TabPanel, tabProps } from './TabList'

const IDS = ['one', 'two', 'three'] as const

function Tabs() {
  const [tab, setTab] = useState<(typeof IDS)[number]>('one')
  return (
    <>
      <TabList group="t" label="Sections" ids={IDS} current={tab} onSelect={setTab}>
        {IDS.map((id) => (
          <button key={id} {...tabProps('t', id, id === tab)} onClick={() => setTab(id)}>
            {id}
          </button>
        ))}
      </TabList>
      <TabPanel group="t" current={tab}>
        {tab} content
      </TabPanel>
    </>
  )
}

function Menu({ onPick }: { onPick: (what: string) => void }) {
  const [open, setOpen] = useState(false)
  const { buttonProps, menuProps, choose } = useMenuButton({ open, setOpen })
  return (
    <>
      <button type="button" {...buttonProps} onClick={() => setOpen(!open)}>
        Status
      </button>
      {open && (
        <div {...menuProps}>
          {['New', 'Won', 'Lost'].map((s) => (
            <button key={s} type="button" role="menuitem" tabIndex={-1} onClick={choose(() => onPick(s))}>
              {s}
            </button>
          ))}
        </div>
      )}
      <button type="button" onClick={() => onPick('beside')}>
        Beside
      </button>
    </>
  )
}

const focused = () => document.activeElement?.textContent

describe('tabs', () => {
  it('arrows, Home and End choose a tab and take the focus to it, round the ends; only the chosen tab is in the Tab order', () => {
    render(<Tabs />)
    const list = screen.getByRole('tablist', { name: 'Sections' })
    screen.getByRole('tab', { name: 'one' }).focus()
    const steps: [string, string][] = [
      ['ArrowRight', 'two'],
      ['ArrowRight', 'three'],
      ['ArrowRight', 'one'],
      ['ArrowLeft', 'three'],
      ['Home', 'one'],
      ['End', 'three'],
    ]
    for (const [key, expected] of steps) {
      fireEvent.keyDown(document.activeElement!, { key })
      expect([key, focused()]).toEqual([key, expected])
      expect(screen.getByRole('tab', { selected: true }).textContent).toBe(expected)
      expect(screen.getByRole('tabpanel', { name: expected }).textContent).toBe(`${expected} content`)
    }
    expect(screen.getAllByRole('tab').map((t) => t.tabIndex)).toEqual([-1, -1, 0])
    // Other keys are left to the page.
    fireEvent.keyDown(list, { key: 'ArrowDown' })
    expect(focused()).toBe('three')
  })
})

describe('menu button', () => {
  it('opens with the focus on an entry, moves with the arrows, and closes on Escape back to its button', () => {
    const pick = vi.fn()
    render(<Menu onPick={pick} />)
    const button = screen.getByRole('button', { name: 'Status' })
    fireEvent.click(button)
    expect(button.getAttribute('aria-expanded')).toBe('true')
    expect(screen.getByRole('menu', { name: 'Status' })).toBeTruthy()
    expect(focused()).toBe('New')
    for (const [key, expected] of [
      ['ArrowDown', 'Won'],
      ['ArrowDown', 'Lost'],
      ['ArrowDown', 'New'],
      ['ArrowUp', 'Lost'],
      ['Home', 'New'],
      ['End', 'Lost'],
    ]) {
      fireEvent.keyDown(document.activeElement!, { key })
      expect([key, focused()]).toEqual([key, expected])
    }
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' })
    expect(screen.queryByRole('menu')).toBeNull()
    expect(document.activeElement).toBe(button)
    expect(button.getAttribute('aria-expanded')).toBe('false')

    // ArrowUp on the button opens at the last entry; choosing one closes and gives the focus back.
    fireEvent.keyDown(button, { key: 'ArrowUp' })
    expect(focused()).toBe('Lost')
    fireEvent.click(screen.getByRole('menuitem', { name: 'Won' }))
    expect(pick).toHaveBeenCalledWith('Won')
    expect(screen.queryByRole('menu')).toBeNull()
    expect(document.activeElement).toBe(button)
  })

  it('closes on a press outside, and that press still does what it does there', () => {
    const pick = vi.fn()
    render(<Menu onPick={pick} />)
    fireEvent.click(screen.getByRole('button', { name: 'Status' }))
    const beside = screen.getByRole('button', { name: 'Beside' })
    fireEvent.mouseDown(beside)
    fireEvent.click(beside)
    expect(screen.queryByRole('menu')).toBeNull()
    expect(pick).toHaveBeenCalledWith('beside')
    // A press on its own button closes an open menu once, and opens it again the next time.
    const button = screen.getByRole('button', { name: 'Status' })
    fireEvent.click(button)
    fireEvent.mouseDown(button)
    fireEvent.click(button)
    expect(screen.queryByRole('menu')).toBeNull()
  })
})
