import { act, fireEvent, render, screen } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ToastStore } from './toasts'
import { ToastView, toastLook } from './ToastView'

const add = (message: string, extra: { type?: string; duration?: number } = {}) =>
  ToastStore.getState().addToast({ message, type: extra.type ?? 'info', duration: extra.duration })
const messages = () => ToastStore.getState().toasts.map((t) => t.message)

beforeEach(() => {
  vi.useFakeTimers()
  vi.setSystemTime(new Date('2024-05-01T12:00:00Z'))
})
afterEach(() => {
  act(() => vi.runOnlyPendingTimers())
  vi.useRealTimers()
  ToastStore.setState({ toasts: [] })
})

describe('ToastStore', () => {
  it('ids are milliseconds, a hyphen and four base-36 characters; same-millisecond ids differ', () => {
    vi.spyOn(Math, 'random').mockReturnValue(0.5) // the same "random" characters every time
    const a = add('one')
    const b = add('two')
    expect(a).toMatch(/^1714564800000-[0-9a-z]{4}$/)
    expect(b).not.toBe(a)
    expect(messages()).toEqual(['one', 'two'])
    // The first toast's timer must not take the second with it.
    act(() => ToastStore.getState().removeToast(a))
    expect(messages()).toEqual(['two'])
  })

  it('removes after 3000 ms by default and after the given duration otherwise', () => {
    add('long', { duration: 5000 })
    add('short')
    add('short')
    expect(messages()).toEqual(['long', 'short', 'short']) // identical messages are not merged
    vi.advanceTimersByTime(2999)
    expect(messages()).toHaveLength(3)
    vi.advanceTimersByTime(1)
    expect(messages()).toEqual(['long'])
    vi.advanceTimersByTime(1999)
    expect(messages()).toEqual(['long'])
    vi.advanceTimersByTime(1)
    expect(messages()).toEqual([])
  })

  it('closing by hand removes at once; the later timer removes nothing else', () => {
    const first = add('first')
    vi.advanceTimersByTime(1000)
    add('second')
    ToastStore.getState().removeToast(first)
    expect(messages()).toEqual(['second'])
    vi.advanceTimersByTime(2000) // the first toast's timer fires now
    expect(messages()).toEqual(['second'])
    vi.advanceTimersByTime(1000)
    expect(messages()).toEqual([])
  })
})

describe('ToastView', () => {
  it('draws nothing when empty, then the toasts oldest first with their type look', () => {
    const { container } = render(<ToastView />)
    expect(container.innerHTML).toBe('')
    act(() => {
      add('Saved', { type: 'success' })
      add('Sync failed: offline', { type: 'error' })
      add('odd', { type: 'mystery' })
    })
    const toasts = screen.getAllByTestId('toast')
    expect(toasts.map((t) => [t.textContent, t.dataset.type])).toEqual([
      ['Saved', 'success'],
      ['Sync failed: offline', 'error'],
      ['odd', 'info'],
    ])
    expect(toasts[1].style.background).toBe('rgb(254, 242, 242)')
    const column = screen.getByTestId('toast-view')
    expect(column.className).toContain('pointer-events-none')
    expect(toasts[0].className).toContain('pointer-events-auto')
  })

  it('the close cross removes its toast only', () => {
    render(<ToastView />)
    act(() => {
      add('a')
      add('b')
    })
    fireEvent.click(screen.getAllByRole('button', { name: 'Close' })[0])
    expect(screen.getAllByTestId('toast').map((t) => t.textContent)).toEqual(['b'])
  })

  it('shows markup in a message as text', () => {
    render(<ToastView />)
    act(() => void add('<img src=x onerror="window.pwned=1"> & </script>'))
    expect(screen.getByTestId('toast').textContent).toBe('<img src=x onerror="window.pwned=1"> & </script>')
    expect(document.querySelector('[data-testid="toast"] img')).toBeNull()
  })

  it.each([
    ['success', '#15803D'],
    ['warning', '#B45309'],
    ['info', '#1D4ED8'],
    ['toString', '#1D4ED8'], // not a type, even though every object has it
  ])('%s is drawn in %s', (type, color) => {
    expect(toastLook(type).color).toBe(color)
  })
})
