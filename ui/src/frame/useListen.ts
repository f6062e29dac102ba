// Listening to a back-end event for as long as a component is shown.
import { useEffect, useRef } from 'react'
import { listen as bridgeListen, errorText, type EventHandler, type Unlisten } from './bridge'
import type { EventMap, EventName } from './events'
import { ToastStore } from './toasts'

type ListenFn = <K extends EventName>(event: K, handler: EventHandler<EventMap[K]>) => Promise<Unlisten>

/** Shows that a registration failed: what it would have brought never appears otherwise. */
export function showListenFailure(lost: string, e: unknown): void {
  const message = `${lost} will not appear: ${errorText(e)}. Restart ORLO Desktop to try again.`
  // Registrations fail together when the host is gone; one notice says it.
  if (ToastStore.getState().toasts.some((t) => t.message === message)) return
  ToastStore.getState().addToast({ message, type: 'error', duration: 15_000 })
}

/**
 * Registers `handler` for the life of the page; a failed registration is shown, `lost` naming
 * for the user what the event brings ("Chat replies"). Resolves whether it worked.
 */
export function listenForGood<K extends EventName>(event: K, handler: EventHandler<EventMap[K]>, lost: string): Promise<boolean> {
  return bridgeListen(event, handler).then(
    () => true,
    (e) => {
      showListenFailure(lost, e)
      return false
    },
  )
}

/**
 * Starts a registration and returns its release. Releasing before the registration has
 * resolved releases it as soon as it does, and the handler sees no event after release.
 */
export function listenUntilReleased<K extends EventName>(
  event: K,
  handler: EventHandler<EventMap[K]>,
  listen: ListenFn = bridgeListen,
): () => void {
  let released = false
  let unlisten: Unlisten | null = null
  const drop = (u: Unlisten) => {
    // Best-effort clean-up: a release that fails leaves a handler that ignores what it gets.
    u().catch(() => {})
  }
  listen(event, (envelope) => {
    if (!released) handler(envelope)
  }).then(
    (u) => {
      if (released) drop(u)
      else unlisten = u
    },
    (e) => showListenFailure('Some live updates', e),
  )
  return () => {
    if (released) return
    released = true
    if (unlisten) drop(unlisten)
  }
}

/** Calls `handler` for every `event` while the component is shown; the latest handler is used. */
export function useListen<K extends EventName>(
  event: K,
  handler: EventHandler<EventMap[K]>,
  listen: ListenFn = bridgeListen,
): void {
  const latest = useRef(handler)
  latest.current = handler
  useEffect(() => listenUntilReleased(event, (e) => latest.current(e), listen), [event, listen])
}
