// The cloud speech key lives in the back end's credential store. The settings document only
// says whether one is configured, by holding this marker in place of the key.
import { call } from '../frame/commands'
import { KeyStorageStore, keysPersist } from '../config/keyStorageStore'
import { settingsRead, SettingsStore } from '../config/settingsStore'

export const KEY_CONFIGURED = 'configured'

/**
 * Stores the key (an empty one removes it) and marks the settings; throws the command's error.
 * Without a lasting credential store the mark is kept for this run only, never in the document.
 */
export async function setCloudKey(key: string): Promise<void> {
  const trimmed = key.trim()
  await KeyStorageStore.getState().ensure()
  await call('tts_set_api_key', { apiKey: trimmed })
  if (keysPersist()) {
    await SettingsStore.getState().setElevenLabsApiKey(trimmed === '' ? '' : KEY_CONFIGURED)
    return
  }
  KeyStorageStore.setState({ speechKeyThisRun: trimmed !== '' })
  if (SettingsStore.getState().elevenLabsApiKey !== '') await SettingsStore.getState().setElevenLabsApiKey('')
}

/** Whether a cloud speech key is there to use: the document's mark, or one stored this run. */
export function cloudKeyConfigured(documentValue: string, thisRun: boolean): boolean {
  return keysPersist() ? documentValue !== '' : thisRun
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
