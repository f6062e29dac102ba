// Where a secret the user enters goes: with a running credential store the place's own text,
// with a locked one that its stored keys cannot be read until it is unlocked, without one a
// warning that the value lasts only until the program closes, and how to get a store. Until the back end has answered, it claims neither.
import { useEffect, type ReactNode } from 'react'
import { keysKept, KeyStorageStore } from './keyStorageStore'

export const MEMORY_ONLY_TEXT =
  'No credential store is running on this computer, so what you enter here is kept only until ORLO Desktop closes.'
export const LOCKED_TEXT =
  "Your desktop's keyring is locked, so ORLO Desktop cannot read the keys stored in it. Unlock the keyring (for example in your desktop's passwords app) to use them."
export const UNREAD_TEXT =
  "ORLO Desktop has not read your desktop's keyring yet (it may be starting, locked or not running), so it cannot tell yet whether keys you enter are kept, or which are stored."
export const GET_A_STORE_TEXT =
  "To keep keys, start your desktop's keyring (for example gnome-keyring) and restart ORLO Desktop."

/** Whether entered secrets outlive this run: true, false, or null while unknown. */
export function useKeysPersist(): boolean | null {
  const storage = KeyStorageStore((s) => s.storage)
  useEffect(() => {
    void KeyStorageStore.getState().ensure()
  }, [])
  return keysKept(storage)
}

export function KeyStorageNote({ kept, className = '' }: { kept?: ReactNode; className?: string }) {
  const storage = KeyStorageStore((s) => s.storage)
  useEffect(() => {
    void KeyStorageStore.getState().ensure()
  }, [])
  if (storage.data?.state === 'locked')
    return (
      <div
        role="note"
        data-testid="key-storage-warning"
        className={`rounded-lg border border-[#FDE68A] bg-[#FFFBEB] px-3 py-2 text-[12px] leading-relaxed text-[#92400E] ${className}`}
      >
        {LOCKED_TEXT}
      </div>
    )
  if (storage.data?.state === 'unread')
    return (
      <div role="note" data-testid="key-storage-unread" className={`text-[12px] leading-relaxed text-[#6B7280] ${className}`}>
        {UNREAD_TEXT}
        <button type="button" className="ml-2 underline" onClick={() => void KeyStorageStore.getState().ensure(true)}>
          Look again
        </button>
      </div>
    )
  if (storage.data?.persistent) return kept ? <div className={className}>{kept}</div> : null
  if (storage.data && !storage.data.persistent)
    return (
      <div
        role="note"
        data-testid="key-storage-warning"
        className={`rounded-lg border border-[#FDE68A] bg-[#FFFBEB] px-3 py-2 text-[12px] leading-relaxed text-[#92400E] ${className}`}
      >
        {MEMORY_ONLY_TEXT} {GET_A_STORE_TEXT}
      </div>
    )
  if (storage.status === 'failed')
    return (
      <div role="alert" className={`break-words text-[12px] text-[#B42318] ${className}`}>
        {storage.error}
        <button type="button" className="ml-2 underline" onClick={() => void KeyStorageStore.getState().ensure(true)}>
          Try again
        </button>
      </div>
    )
  return null
}
