// The cloud speech key lives in the back end's credential store. The settings document only
// says whether one is configured, by holding this marker in place of the key.
import { call } from '../frame/commands'
import { KeyStorageStore, keysPersist } from '../config/keyStorageStore'
import { settingsRead, SettingsStore } from '../config/settingsStore'

export const KEY_CONFIGURED = 'configured'

// A key stored while it was not known whether the credential store keeps it: what stops the
// watch that gives it the document's marker once the store is known to keep keys.
let markWhenKept: (() => void) | null = null

/**
 * Stores the key (an empty one removes it) and marks the settings; throws the command's error.
 * Without a credential store known to last (memory only, or not read yet) the mark is kept for
 * this run only, never in the document; a key stored before the store was read gets the
 * document's mark once the store is known to keep it.
 */
export async function setCloudKey(key: string): Promise<void> {
  const trimmed = key.trim()
  await KeyStorageStore.getState().ensure()
  await call('tts_set_api_key', { apiKey: trimmed })
  markWhenKept?.()
  markWhenKept = null
  const kept = keysPersist()
  KeyStorageStore.setState({ speechKeyThisRun: trimmed !== '' && kept !== true })
  const settings = SettingsStore.getState()
  if (trimmed !== '' && kept === true) return settings.setElevenLabsApiKey(KEY_CONFIGURED)
  if (trimmed === '' || kept === false) {
    if (settings.elevenLabsApiKey !== '') await settings.setElevenLabsApiKey('')
    return
  }
  // Not known yet: the document stays as it is (an earlier key's mark, or the key itself
  // waiting to be moved) until the store says whether it keeps this one.
  const stop = KeyStorageStore.subscribe(() => {
    const now = keysPersist()
    if (now === null) return
    stop()
    if (markWhenKept === stop) markWhenKept = null
    if (now) void SettingsStore.getState().setElevenLabsApiKey(KEY_CONFIGURED)
  })
  markWhenKept = stop
}

/** Whether a cloud speech key is there to use: one stored this run, or the document's mark. */
export function cloudKeyConfigured(documentValue: string, thisRun: boolean): boolean {
  return thisRun || (keysPersist() !== false && documentValue !== '')
}

/**
 * A document written before the key moved out of it still holds the key itself: it is handed
 * to the credential store and replaced by the marker. Watches the settings until released.
 */
export function migratePlainCloudKey(): () => void {
  let moving = false
  let tried = ''
  const check = () => {
    const settings = SettingsStore.getState()
    const { elevenLabsApiKey } = settings
    if (!settingsRead(settings) || moving || elevenLabsApiKey === '' || elevenLabsApiKey === KEY_CONFIGURED) return
    if (elevenLabsApiKey === tried) return // one attempt per key and page
    tried = elevenLabsApiKey
    moving = true
    setCloudKey(elevenLabsApiKey)
      .catch(() => {}) // the key stays in the document until a later start manages to move it
      .finally(() => {
        moving = false
      })
  }
  check()
  return SettingsStore.subscribe(check)
}
