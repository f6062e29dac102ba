import { act, render, waitFor } from '@testing-library/react'
import { describe, expect, it, vi } from 'vitest'
import { createStore, createStoreApi, useStoreSelectorPerFrame } from './store'

interface Counter {
  count: number
  label: string
  nested: { a: number }
  inc: () => void
}

const makeCounter = () =>
  createStoreApi<Counter>((set, get) => ({
    count: 0,
    label: 'x',
    nested: { a: 1 },
    inc: () => set({ count: get().count + 1 }),
  }))

describe('store', () => {
  it('merges a partial shallowly and keeps the actions', () => {
    const s = makeCounter()
    const before = s.getState()
    s.setState({ nested: { a: 2 } })
    s.getState().inc()
    const after = s.getState()
    expect(after).toMatchObject({ count: 1, label: 'x', nested: { a: 2 } })
    expect(after.inc).toBe(before.inc)
    expect(before).toMatchObject({ count: 0, nested: { a: 1 } }) // the old state is not mutated
  })

  it('an updater receives the current state', () => {
    const s = makeCounter()
    s.setState((st) => ({ count: st.count + 10 }))
    s.setState((st) => ({ count: st.count * 2 }))
    expect(s.getState().count).toBe(20)
  })

  it('replace swaps the whole state', () => {
    const s = createStoreApi<{ a?: number; b?: number }>(() => ({ a: 1 }))
    s.setState({ b: 2 }, true)
    expect(s.getState()).toEqual({ b: 2 })
  })

  it('tells subscribers (new, previous) in subscription order, and nothing for the same object', () => {
    const s = makeCounter()
    const log: string[] = []
    const unsubA = s.subscribe((n, p) => log.push(`a:${p.count}->${n.count}`))
    s.subscribe((n, p) => log.push(`b:${p.count}->${n.count}`))
    s.setState((st) => st) // same object: nothing
    s.getState().inc()
    unsubA()
    s.getState().inc()
    expect(log).toEqual(['a:0->1', 'b:0->1', 'b:1->2'])
  })

  it('an equal but new partial still notifies (no deep comparison)', () => {
    const s = makeCounter()
    const l = vi.fn()
    s.subscribe(l)
    s.setState({ count: 0 })
    expect(l).toHaveBeenCalledTimes(1)
  })
})

describe('store hook', () => {
  it('redraws a component only when its selected value changes', () => {
    const useCounter = createStore<Counter>((set, get) => ({
      count: 0,
      label: 'x',
      nested: { a: 1 },
      inc: () => set({ count: get().count + 1 }),
    }))
    const draws = { count: 0, label: 0, whole: 0 }
    function CountView() {
      draws.count++
      return <span data-testid="count">{useCounter((s) => s.count)}</span>
    }
    function LabelView() {
      draws.label++
      return <span data-testid="label">{useCounter((s) => s.label)}</span>
    }
    function Whole() {
      draws.whole++
      const st = useCounter()
      return <span data-testid="whole">{`${st.count}/${st.label}`}</span>
    }
    const { getByTestId } = render(
      <>
        <CountView />
        <LabelView />
        <Whole />
      </>,
    )
    act(() => useCounter.getState().inc())
    act(() => useCounter.getState().inc())
    expect(getByTestId('count').textContent).toBe('2')
    expect(getByTestId('whole').textContent).toBe('2/x')
    expect(draws).toEqual({ count: 3, label: 1, whole: 3 })
    act(() => useCounter.setState({ label: 'y' }))
    expect(getByTestId('label').textContent).toBe('y')
    expect(draws).toEqual({ count: 3, label: 2, whole: 4 })
  })

  it('a per-frame reader draws a burst of changes once, with the last value', async () => {
    const counter = makeCounter()
    const selectCount = (s: Counter) => s.count
    let draws = 0
    function Fast() {
      draws++
      return <span data-testid="fast">{useStoreSelectorPerFrame(counter, selectCount)}</span>
    }
    const { getByTestId } = render(<Fast />)
    const before = draws
    act(() => {
      for (let i = 0; i < 1000; i++) counter.getState().inc()
    })
    await waitFor(() => expect(getByTestId('fast').textContent).toBe('1000'))
    expect(draws - before).toBe(1)
    act(() => counter.setState({ label: 'unrelated' }))
    await new Promise((r) => setTimeout(r, 50))
    expect(draws - before).toBe(1)
  })
})
