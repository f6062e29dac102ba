// Stores that hold the signed-in account's data register how to empty themselves; signing
// out (by hand, on `session-expired`, or after a sync that names an expired sign-in) runs them
// all, so the next account never sees the previous one's sites, chats, approvals or tasks.
const resets = new Set<() => void>()

/** Registers a store's reset; returns its removal. */
export function onAccountReset(reset: () => void): () => void {
  resets.add(reset)
  return () => resets.delete(reset)
}

export function resetAccountData(): void {
  for (const reset of [...resets]) {
    try {
      reset()
    } catch (e) {
      console.error('resetting a store failed', e)
    }
  }
}
