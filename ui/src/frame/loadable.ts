// One way for a store to read the back end and for a page to show it: a read is loading,
// ready with its data, or failed with a message the user can act on. A refresh keeps the
// last good data on screen while it runs, and a failed refresh keeps it beside the error.
// A quiet refresh (a poll) leaves what is shown, error included, until its answer replaces it.
import { errorText } from './bridge'

export type Loadable<T> =
  | { status: 'idle'; data?: undefined; error?: undefined }
  | { status: 'loading'; data?: T; error?: undefined }
  | { status: 'ready'; data: T; error?: undefined }
  | { status: 'failed'; data?: T; error: string }

export const idle = <T,>(): Loadable<T> => ({ status: 'idle' })
export const ready = <T,>(data: T): Loadable<T> => ({ status: 'ready', data })

/** The data to show: the current read's, or the last good one while a refresh runs or failed. */
export const dataOf = <T,>(l: Loadable<T>): T | undefined => l.data

/**
 * Runs `read` and reports each step through `put`. `current` gives the state as it stands,
 * so the last good data is carried through the refresh. A read overtaken by a later one for
 * the same slot (`isCurrent` false when it settles) changes nothing: an answer for a client
 * that is no longer chosen, say, is dropped. A `quiet` read reports no loading step once
 * something is shown: the state stays as it was (a failure's message too) until the read
 * settles. Never throws; answers whether the read worked.
 */
export async function load<T>(
  current: () => Loadable<T>,
  put: (next: Loadable<T>) => void,
  read: () => Promise<T>,
  opts: { isCurrent?: () => boolean; failure?: string; quiet?: boolean } = {},
): Promise<boolean> {
  if (!opts.quiet || current().status === 'idle') put({ status: 'loading', data: current().data })
  try {
    const data = await read()
    if (opts.isCurrent && !opts.isCurrent()) return false
    put({ status: 'ready', data })
    return true
  } catch (e) {
    if (opts.isCurrent && !opts.isCurrent()) return false
    const message = errorText(e)
    put({ status: 'failed', data: current().data, error: opts.failure ? `${opts.failure}: ${message}` : message })
    return false
  }
}
