// How a page shows a read of the back end: a spinner while the first read runs, the error
// (with a retry where one is offered) when it failed, the stated empty state, else the data.
// A refresh that fails keeps the last good data and shows the error above it.
import type { ReactNode } from 'react'
import type { Loadable } from '../loadable'
import { ErrorText } from './ErrorText'
import { Spinner } from './Spinner'

/** `detail`, when given, is what stands behind the message's "Details" (else read from `message`). */
export function LoadError({ message, detail = null, onRetry }: { message: string; detail?: string | null; onRetry?: () => void }) {
  return (
    <div role="alert" className="flex flex-wrap items-center gap-3 rounded-lg border border-[#F5C2C0] bg-[#FDF1F0] px-4 py-3 text-[13px] text-[#B42318]" data-testid="load-error">
      <span className="min-w-0 flex-1 break-words">
        <ErrorText text={message} detail={detail} />
      </span>
      {onRetry && (
        <button type="button" onClick={onRetry} className="rounded-md border border-[#B42318]/30 px-3 py-1 text-[12px] font-medium hover:bg-white">
          Try again
        </button>
      )}
    </div>
  )
}

export function LoadView<T>({
  state,
  children,
  empty,
  isEmpty,
  onRetry,
  loading,
}: {
  state: Loadable<T>
  children: (data: T) => ReactNode
  /** What an empty answer shows; `isEmpty` says when an answer is empty. */
  empty?: ReactNode
  isEmpty?: (data: T) => boolean
  onRetry?: () => void
  /** Replaces the default spinner while the first read runs. */
  loading?: ReactNode
}) {
  const { data } = state
  if (data === undefined) {
    if (state.status === 'failed') return <LoadError message={state.error} onRetry={onRetry} />
    return <>{loading ?? <div className="flex justify-center p-6"><Spinner /></div>}</>
  }
  const body = isEmpty?.(data) && empty !== undefined ? empty : children(data)
  return (
    <>
      {state.status === 'failed' && <LoadError message={state.error} onRetry={onRetry} />}
      {body}
    </>
  )
}
