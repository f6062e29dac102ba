// Where a page's data would be after a sync that failed: the failure and a retry, never the
// empty state of an account that has no data; while a sync runs, that the data is being read,
// and once it has run a few seconds, which part it is on.
import { useEffect, useState, type ReactNode } from 'react'
import { LoadError } from '../frame/widgets/LoadView'
import { Spinner } from '../frame/widgets/Spinner'
import { ErrorText } from '../frame/widgets/ErrorText'
import { progressText, SLOW_SYNC_MS, SyncStore, syncFailureParts } from './syncStore'

/** The last sync's failure, or null when it did not fail or a sync is running. */
export function useSyncFailure(): string | null {
  return SyncStore((s) => (s.isSyncing ? null : s.syncError))
}

/** True while a sync runs or after one failed: an empty page may then hold no more than that. */
export function useSyncInDoubt(): boolean {
  return SyncStore((s) => s.isSyncing || s.syncError !== null)
}

/** Once a sync the user waits for has run `SLOW_SYNC_MS`: the part it is on ("Reading leads (9 of 15)"); else null. */
export function useSlowSyncProgress(): string | null {
  const syncing = SyncStore((s) => s.isSyncing)
  const progress = SyncStore((s) => s.progress)
  const [slow, setSlow] = useState(false)
  useEffect(() => {
    setSlow(false)
    if (!syncing) return
    const t = setTimeout(() => setSlow(true), SLOW_SYNC_MS)
    return () => clearTimeout(t)
  }, [syncing])
  return syncing && slow && progress ? progressText(progress) : null
}

/** A sync's failure in our words, the back end's behind Details, after `lead` ("Sync failed"). */
export function SyncFailureText({ error, lead }: { error: string; lead: string }) {
  const { words, detail } = syncFailureParts(error)
  return <ErrorText text={`${lead}: ${words}`} detail={detail} />
}

/** Nothing has been read: the pages hold no data and say why, with no figure of their own. */
export function SyncFailure({ error }: { error: string }) {
  const { words, detail } = syncFailureParts(error)
  return (
    <div data-testid="sync-failure">
      <LoadError
        message={`Your data could not be read from Vantel: ${words}.`}
        detail={detail}
        onRetry={() => void SyncStore.getState().syncNow()}
      />
    </div>
  )
}

/**
 * In place of a page's empty state: the sync's failure (unless `withFailure` is false: the page
 * says it elsewhere), a sync that runs, else `children`.
 */
export function SyncOrEmpty({ children, withFailure = true }: { children?: ReactNode; withFailure?: boolean }) {
  const syncing = SyncStore((s) => s.isSyncing)
  const failure = useSyncFailure()
  const progress = useSlowSyncProgress()
  if (failure && withFailure) return <SyncFailure error={failure} />
  if (!syncing) return <>{children}</>
  return (
    <div className="flex flex-wrap items-center justify-center gap-2 p-6 text-[13px] text-[#666]" data-testid="sync-running">
      <Spinner size={16} label="Syncing" />
      Reading your data from Vantel…
      {progress && <span data-testid="sync-progress">{progress}</span>}
    </div>
  )
}
