import { fireEvent, render, screen } from '@testing-library/react'
import { useLayoutEffect, useRef, useState } from 'react'
import { describe, expect, it, vi } from 'vitest'
import { DialogFrame } from './DialogFrame'

function Opener({ onOuterClose, onInnerClose }: { onOuterClose: () => void; onInnerClose: () => void }) {
  const [outer, setOuter] = useState(false)
  const [inner, setInner] = useState(false)
  return (
    <>
      <button type="button" onClick={() => setOuter(true)}>
        Open
      </button>
      {outer && (
        <DialogFrame
          label="Outer"
          onClose={() => {
            onOuterClose()
            setOuter(false)
          }}
          onBackdrop={() => setOuter(false)}
          overlayClassName="overlay"
          className="panel"
        >
          <button type="button" onClick={() => setInner(true)}>
            More
          </button>
          {inner && (
            <DialogFrame
              label="Inner"
              onClose={() => {
                onInnerClose()
                setInner(false)
              }}
              overlayClassName="overlay"
              className="panel"
            >
              <p>Inside</p>
            </DialogFrame>
          )}
        </DialogFrame>
      )}
    </>
  )
}

// A field that takes the focus itself as it is drawn, from inside the dialog or from the
// component that draws the dialog around it.
function SelfFocusing({ where, onClose }: { where: 'content' | 'owner'; onClose: () => void }) {
  const field = useRef<HTMLInputElement>(null)
  useLayoutEffect(() => field.current?.focus(), [])
  const input = where === 'content' ? <FocusesItself /> : <input ref={field} aria-label="Field" />
  return (
    <DialogFrame label="Self" onClose={onClose} overlayClassName="overlay" className="panel">
      <button type="button">First</button>
      {input}
    </DialogFrame>
  )
}
function FocusesItself() {
  const field = useRef<HTMLInputElement>(null)
  useLayoutEffect(() => field.current?.focus(), [])
  return <input ref={field} aria-label="Field" />
}

describe('dialog frame', () => {
  it.each(['content', 'owner'] as const)('gives the focus back when the %s focuses a field as it is drawn', (where) => {
    function Page() {
      const [open, setOpen] = useState(false)
      return (
        <>
          <button type="button" onClick={() => setOpen(true)}>
            Open
          </button>
          {open && <SelfFocusing where={where} onClose={() => setOpen(false)} />}
        </>
      )
    }
    render(<Page />)
    const open = screen.getByRole('button', { name: 'Open' })
    open.focus()
    fireEvent.click(open)
    expect(document.activeElement).toBe(screen.getByRole('textbox', { name: 'Field' }))
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' })
    expect(screen.queryByRole('dialog')).toBeNull()
    expect(document.activeElement).toBe(open)
  })

  it('takes the focus, closes the dialog on top on Escape, and gives the focus back', () => {
    const outerClosed = vi.fn()
    const innerClosed = vi.fn()
    render(<Opener onOuterClose={outerClosed} onInnerClose={innerClosed} />)
    const open = screen.getByRole('button', { name: 'Open' })
    open.focus()
    fireEvent.click(open)
    const outer = screen.getByRole('dialog', { name: 'Outer' })
    expect(outer.getAttribute('aria-modal')).toBe('true')
    expect(outer.contains(document.activeElement)).toBe(true)

    const more = screen.getByRole('button', { name: 'More' })
    more.focus()
    fireEvent.click(more)
    expect(screen.getByRole('dialog', { name: 'Inner' }).contains(document.activeElement)).toBe(true)
    // Focus moved out of the top dialog by other means comes back in.
    open.focus()
    expect(screen.getByRole('dialog', { name: 'Inner' }).contains(document.activeElement)).toBe(true)

    fireEvent.keyDown(document.activeElement!, { key: 'Escape' })
    expect([outerClosed.mock.calls.length, innerClosed.mock.calls.length]).toEqual([0, 1])
    expect(screen.queryByRole('dialog', { name: 'Inner' })).toBeNull()
    expect(document.activeElement).toBe(more)

    fireEvent.keyDown(document.activeElement!, { key: 'Escape' })
    expect(outerClosed).toHaveBeenCalledTimes(1)
    expect(screen.queryByRole('dialog')).toBeNull()
    expect(document.activeElement).toBe(open)
  })

  it('closes on a press beside the panel only when asked, never on one inside it', () => {
    render(<Opener onOuterClose={() => {}} onInnerClose={() => {}} />)
    fireEvent.click(screen.getByRole('button', { name: 'Open' }))
    const panel = screen.getByRole('dialog', { name: 'Outer' })
    fireEvent.mouseDown(panel)
    expect(screen.getByRole('dialog', { name: 'Outer' })).toBeTruthy()
    fireEvent.mouseDown(panel.parentElement!)
    expect(screen.queryByRole('dialog')).toBeNull()
  })
})
