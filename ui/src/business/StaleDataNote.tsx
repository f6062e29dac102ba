// After a sync that failed, the figures a page reads from the cache are those of the last sync
// that worked: the note says so where the figures stand, when that sync was, and offers a retry.
import { useEffect, useState } from 'react'
import { useSyncFailure } from '../account/SyncFailure'
import { SyncStore, syncFailureParts } from '../account/syncStore'
import { ErrorText } from '../frame/widgets/ErrorText'
import { parseTime, timeSince } from './rules'

/** What a page says of an account without clients: a sync would bring no products either. */
export const NO_CLIENTS_TEXT = 'Your Vantel account has no clients, so there is no product data to show.'

/** The note's words for the failure's words and the last good sync's time (null: none known). */
export function staleDataText(failure: string, lastSync: string | null, now = Date.now()): string {
  const ms = parseTime(lastSync)
  const when = Number.isNaN(ms)
    ? null
    : `${timeSince(lastSync, now)}, ${new Date(ms).toLocaleString('en-US', { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' })}`
  const from = when ? `These figures are from the last good sync (${when}).` : 'These figures are from an earlier sync.'
  return `${from} The latest sync failed: ${failure}`
}

/** Shown above cached figures (`shown`: the page holds some) while the last sync has failed. */
export function StaleDataNote({ shown, className = '' }: { shown: boolean; className?: string }) {
  const failure = useSyncFailure()
  const lastSync = SyncStore((s) => s.lastSync.data ?? null)
  // The "5m ago" stays true while the note is on screen.
  const [now, setNow] = useState(() => Date.now())
  useEffect(() => {
    if (!failure || !shown) return
    setNow(Date.now())
    const t = setInterval(() => setNow(Date.now()), 60_000)
    return () => clearInterval(t)
  }, [failure, shown])
  if (!failure || !shown) return null
  const { words, detail } = syncFailureParts(failure)
  return (
    <div
      role="status"
      className={`flex flex-wrap items-center gap-3 rounded-lg border border-[#F0D9A8] bg-[#FFF8E6] px-4 py-3 text-[13px] text-[#6B4400] ${className}`}
      data-testid="stale-note"
    >
      <span className="min-w-0 flex-1 break-words">
        <ErrorText text={staleDataText(words, lastSync, now)} detail={detail} />
      </span>
      <button
        type="button"
        onClick={() => void SyncStore.getState().syncNow()}
        className="shrink-0 rounded-md border border-[#6B4400]/40 bg-white px-3 py-1 text-[12px] font-medium"
      >
        Sync again
      </button>
    </div>
  )
}
