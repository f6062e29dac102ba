// Where a page's data would be after a sync that failed: the failure and a retry, never the
// empty state of an account that has no data.
import { LoadError } from '../frame/widgets/LoadView'
import { SyncStore } from './syncStore'

/** The last sync's failure, or null when it did not fail or a sync is running. */
export function useSyncFailure(): string | null {
  return SyncStore((s) => (s.isSyncing ? null : s.syncError))
}

export function SyncFailure({ error }: { error: string }) {
  return (
    <div data-testid="sync-failure">
      <LoadError
        message={`Sync failed: ${error}. Your data could not be read from Vantel.`}
        onRetry={() => void SyncStore.getState().syncNow()}
      />
    </div>
  )
}
