// Listening to a back-end event for as long as a component is shown.
import { useEffect, useRef } from 'react'
import { listen as bridgeListen, type EventHandler, type Unlisten } from './bridge'
import type { EventMap, EventName } from './events'

type ListenFn = <K extends EventName>(event: K, handler: EventHandler<EventMap[K]>) => Promise<Unlisten>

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
    u().catch(() => {})
  }
  listen(event, (envelope) => {
    if (!released) handler(envelope)
  }).then(
    (u) => {
      if (released) drop(u)
      else unlisten = u
    },
    (e) => console.error(`listening to ${event} failed`, e),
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
