// The store factory every area of the page uses: one object of state fields and actions,
// changed with set (a partial state merged shallowly, or an updater returning one), watched
// with subscribe, and read by components through the returned hook with a selector.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react'
import { onNextFrame } from './nextFrame'

export type Listener<S> = (state: S, previous: S) => void
export type PartialState<S> = Partial<S> | ((state: S) => Partial<S> | S)

export interface SetState<S> {
  (partial: PartialState<S>, replace?: false): void
  (state: S | ((state: S) => S), replace: true): void
}
export type GetState<S> = () => S

export interface StoreApi<S> {
  getState: GetState<S>
  setState: SetState<S>
  subscribe: (listener: Listener<S>) => () => void
  getInitialState: () => S
}

export interface UseStore<S> extends StoreApi<S> {
  (): S
  <U>(selector: (state: S) => U): U
}

export type Initializer<S> = (set: SetState<S>, get: GetState<S>, api: StoreApi<S>) => S

/** Makes the store without React: for start-up code, tests and store-to-store watches. */
export function createStoreApi<S extends object>(init: Initializer<S>): StoreApi<S> {
  let state: S
  // An array keeps subscription order and lets the same function subscribe twice.
  let listeners: Array<{ fn: Listener<S> }> = []

  const setState = ((partial: PartialState<S>, replace?: boolean) => {
    const next = typeof partial === 'function' ? (partial as (s: S) => Partial<S>)(state) : partial
    if (Object.is(next, state)) return
    const previous = state
    state = replace ? (next as S) : Object.assign({}, state, next)
    // Listeners added or removed while we notify do not change this round.
    for (const l of [...listeners]) l.fn(state, previous)
  }) as SetState<S>

  const getState = () => state
  const subscribe = (fn: Listener<S>) => {
    const entry = { fn }
    listeners.push(entry)
    return () => {
      listeners = listeners.filter((l) => l !== entry)
    }
  }
  const api: StoreApi<S> = { getState, setState, subscribe, getInitialState: () => initial }
  const initial = (state = init(setState, getState, api))
  return api
}

const identity = <T,>(x: T) => x

/** Reads the selected part of a store; the component redraws when that part changes. */
export function useStoreSelector<S extends object, U>(api: StoreApi<S>, selector: (state: S) => U): U {
  // Remember the last selection so a selector that builds a new value from an unchanged state
  // does not make React think the store changed.
  const memo = useRef<{ state: S; selector: (s: S) => U; value: U } | null>(null)
  const getSnapshot = useCallback(() => {
    const state = api.getState()
    const m = memo.current
    if (m && m.state === state && m.selector === selector) return m.value
    const value = selector(state)
    memo.current = { state, selector, value }
    return value
  }, [api, selector])
  const subscribe = useCallback((onChange: () => void) => api.subscribe(onChange), [api])
  return useSyncExternalStore(subscribe, getSnapshot, () => selector(api.getInitialState()))
}

/**
 * Reads the selected part of a store like the store's hook, but redraws at most once per drawn
 * frame with the latest value: for a value that changes thousands of times a second, such as a
 * streamed reply, where a redraw per change would hold the page up. `selector` must be stable.
 */
export function useStoreSelectorPerFrame<S extends object, U>(api: StoreApi<S>, selector: (state: S) => U): U {
  const [value, setValue] = useState(() => selector(api.getState()))
  useEffect(() => {
    let cancel: (() => void) | null = null
    const show = () => {
      cancel = null
      const latest = selector(api.getState())
      setValue(() => latest)
    }
    show() // a change between the first draw and this subscription
    const unsubscribe = api.subscribe((state, previous) => {
      if (cancel || Object.is(selector(state), selector(previous))) return
      cancel = onNextFrame(show)
    })
    return () => {
      unsubscribe()
      cancel?.()
    }
  }, [api, selector])
  return value
}

/** Creates a store and returns its hook, which also carries getState, setState and subscribe. */
export function createStore<S extends object>(init: Initializer<S>): UseStore<S> {
  const api = createStoreApi(init)
  const hook = (<U,>(selector?: (state: S) => U) =>
    // eslint-disable-next-line react-hooks/rules-of-hooks
    useStoreSelector(api, (selector ?? identity) as (state: S) => U)) as UseStore<S>
  return Object.assign(hook, api)
}
