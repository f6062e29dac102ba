// Listening to a back-end event for as long as a component is shown.
import { useEffect, useRef } from 'react'
import { listen as bridgeListen, type EventHandler, type Unlisten } from './bridge'

type ListenFn = <T>(event: string, handler: EventHandler<T>) => Promise<Unlisten>

/**
 * Starts a registration and returns its release. Releasing before the registration has
 * resolved releases it as soon as it does, and the handler sees no event after release.
 */
export function listenUntilReleased<T>(
  event: string,
  handler: EventHandler<T>,
  listen: ListenFn = bridgeListen,
): () => void {
  let released = false
  let unlisten: Unlisten | null = null
  const drop = (u: Unlisten) => {
    u().catch(() => {})
  }
  listen<T>(event, (envelope) => {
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
export function useListen<T = unknown>(event: string, handler: EventHandler<T>, listen: ListenFn = bridgeListen): void {
  const latest = useRef(handler)
  latest.current = handler
  useEffect(() => listenUntilReleased<T>(event, (e) => latest.current(e), listen), [event, listen])
}
