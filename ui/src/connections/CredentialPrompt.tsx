// The dialog that asks for the missing secrets of a server being switched on, and the
// "Credentials" section of an expanded server card. Secrets go only to the credential store;
// no field is ever filled with a stored secret.
import { useEffect, useState } from 'react'
import { errorText, openUrl } from '../frame/bridge'
import { ToastStore } from '../frame/toasts'
import { KeyStorageNote, useKeysPersist } from '../config/KeyStorageNote'
import { credentialKeys, looksSecret, type McpServer } from '../config/settingsDocument'
import { SettingsStore } from '../config/settingsStore'
import { CredentialTemplates, credentialLabel } from './catalogue'
import { ServerCredentialStore } from './credentialStore'
import { restartEdited } from './serverEdit'
import { Modal, goldButton, whiteButton } from '../frame/widgets/controls'
import { OutlineIcon } from '../frame/widgets/icons'

const toast = (message: string, type: 'success' | 'error') => ToastStore.getState().addToast({ message, type })

export function CredentialPrompt({
  serverId,
  serverName,
  missingKeys,
  onComplete,
  onCancel,
}: {
  serverId: string
  serverName: string
  missingKeys: string[]
  onComplete: () => void
  onCancel: () => void
}) {
  const [values, setValues] = useState<Record<string, string>>(() => Object.fromEntries(missingKeys.map((k) => [k, ''])))
  const [saving, setSaving] = useState(false)
  const ready = missingKeys.every((k) => (values[k] ?? '').trim() !== '')
  const persist = useKeysPersist()

  const connect = async () => {
    setSaving(true)
    try {
      // One after another, so that the first refusal stops the rest.
      for (const key of missingKeys) {
        const value = (values[key] ?? '').trim()
        if (value !== '') await ServerCredentialStore.getState().store(serverId, key, value)
      }
      // Said as far as it is known: while the keyring is not read yet, nobody can tell whether they last.
      toast(
        persist === true
          ? `Credentials saved securely for ${serverName}`
          : persist === false
            ? `Credentials saved for ${serverName} until ORLO Desktop closes`
            : `Credentials saved for ${serverName}`,
        'success',
      )
      onComplete()
    } catch (e) {
      toast(`Failed to save credentials: ${errorText(e)}`, 'error')
    } finally {
      setSaving(false)
    }
  }

  return (
    <Modal width={480} label={`${serverName} requires credentials`} padded onClose={onCancel}>
      <h2 className="font-display text-[17px] font-bold text-[#1a1a1a]">{serverName} requires credentials</h2>
      <p className="mt-1 text-[13px] text-[#6b6b6b]">
        {persist === true ? 'Enter your credentials to connect. They are stored securely in your OS keychain.' : 'Enter your credentials to connect.'}
      </p>
      <KeyStorageNote className="mt-3" />
      <div className="mt-5 flex flex-col gap-[14px] overflow-y-auto">
        {missingKeys.map((key) => {
          const template = CredentialTemplates[key]
          const id = `cred-${key}`
          return (
            <div key={key}>
              <label htmlFor={id} className="text-[11px] font-semibold uppercase tracking-wide text-[#6b6b6b]">
                {credentialLabel(key)}
              </label>
              <input
                id={id}
                type="password"
                autoComplete="off"
                value={values[key] ?? ''}
                placeholder={template?.placeholder ?? 'Enter value...'}
                onChange={(e) => setValues((v) => ({ ...v, [key]: e.target.value }))}
                className="mt-1 w-full rounded-lg border border-[#E8E8E8] bg-[#FAFAFA] px-3 py-2 font-mono text-[13px] outline-none focus:border-[#D4A843]"
              />
              {template?.link && (
                <button
                  type="button"
                  onClick={() => void openUrl(template.link!.url).catch((e) => toast(`Could not open the link: ${errorText(e)}`, 'error'))}
                  className="mt-1 text-[12px] font-medium text-[#7A5C12] hover:underline"
                >
                  {(template.link.text || 'Get credentials') + ' →'}
                </button>
              )}
            </div>
          )
        })}
      </div>
      <div className="mt-6 flex items-center justify-between gap-3">
        <span className="flex items-center gap-1.5 text-[12px] text-[#6b6b6b]">
          {persist === true && (
            <>
              <span className="text-[#15803d]">
                <OutlineIcon name="lock" size={14} />
              </span>
              Stored in OS keychain
            </>
          )}
        </span>
        <div className="flex gap-2">
          <button type="button" className={whiteButton} onClick={onCancel}>
            Cancel
          </button>
          <button type="button" className={goldButton} disabled={!ready || saving} onClick={() => void connect()}>
            {saving ? 'Saving...' : 'Connect'}
          </button>
        </div>
      </div>
    </Modal>
  )
}

/**
 * Which of a server's credential-store keys hold a stored value. Asked whenever the server's
 * keys change, so the section tells the truth about the store, not about the document.
 */
function useStoredKeys(server: McpServer): [Set<string>, string | null, () => void] {
  const keys = credentialKeys(server).join('\n')
  const read = ServerCredentialStore((s) => s.stored[server.id])
  const recheck = () => void ServerCredentialStore.getState().loadStored(server.id, keys ? keys.split('\n') : [])
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(recheck, [server.id, keys])
  return [new Set(read?.data ?? []), read?.status === 'failed' ? read.error : null, recheck]
}

export function CredentialsSection({ server }: { server: McpServer }) {
  const [editing, setEditing] = useState(false)
  const [edited, setEdited] = useState<Record<string, string>>({})
  const [stored, readError, recheck] = useStoredKeys(server)
  const envVars = server.envVars ?? {}
  const secretKeys = new Set(credentialKeys(server))

  const startEditing = () => {
    // Plain values start as they are; a secret field always starts empty.
    setEdited(Object.fromEntries(Object.entries(envVars).map(([k, v]) => [k, secretKeys.has(k) ? '' : v])))
    setEditing(true)
  }

  const save = async () => {
    const secure = [...(server.secureKeys ?? [])]
    const next: Record<string, string> = {}
    const refused: string[] = []
    let storedAny = false
    for (const [key, value] of Object.entries(edited)) {
      const secret = secure.includes(key) || looksSecret(key)
      if (!secret) {
        next[key] = value
        continue
      }
      if (value === '') {
        // Left empty: whatever the record held stays as it was.
        next[key] = envVars[key] ?? ''
        continue
      }
      try {
        await ServerCredentialStore.getState().store(server.id, key, value)
        if (!secure.includes(key)) secure.push(key)
        next[key] = ''
        storedAny = true
      } catch (e) {
        // Refused: the key is still missing and is asked for when the server is switched on.
        next[key] = envVars[key] ?? ''
        refused.push(`${key}: ${errorText(e)}`)
      }
    }
    if (refused.length) toast(`Failed to save credentials: ${refused.join('; ')}`, 'error')
    const fields = secure.length !== (server.secureKeys ?? []).length ? { secureKeys: secure, envVars: next } : { envVars: next }
    const saved = await SettingsStore.getState().updateMcpServer(server.id, fields)
    setEditing(false)
    recheck()
    // This server alone starts again with what was stored.
    if (saved && (storedAny || JSON.stringify(next) !== JSON.stringify(envVars))) await restartEdited(server)
  }

  return (
    <div>
      <div className="flex items-center justify-between">
        <span className="text-[11px] font-semibold uppercase tracking-wide text-[#666]">Credentials</span>
        {!editing && (
          <button type="button" className="text-[12px] font-medium text-[#7A5C12] hover:underline" onClick={startEditing}>
            Configure
          </button>
        )}
      </div>
      {!editing && readError && (
        <p role="alert" className="mt-2 break-words text-[12px] text-[#B91C1C]">
          {readError}
        </p>
      )}
      {editing && <KeyStorageNote className="mt-2" />}
      {!editing ? (
        <div className="mt-2 flex flex-col gap-1.5">
          {Object.keys(envVars).map((key) => {
            const set = (envVars[key] ?? '') !== '' || stored.has(key)
            return (
              <div key={key} className="flex items-center gap-3 rounded-lg bg-[#F7F7F7] px-3 py-2 text-[12px]">
                <span className="min-w-0 truncate font-mono text-[#1a1a1a]">{key}</span>
                {set ? (
                  <span className="text-[#047857]">••••••••</span>
                ) : (
                  <span className="text-[#B91C1C]">Not configured</span>
                )}
              </div>
            )
          })}
        </div>
      ) : (
        <div className="mt-2 flex flex-col gap-2">
          {Object.keys(edited).map((key) => (
            <label key={key} className="flex flex-col gap-1">
              <span className="font-mono text-[11px] text-[#6b6b6b]">{key}</span>
              <input
                type="password"
                autoComplete="off"
                aria-label={key}
                value={edited[key]}
                placeholder={`Enter ${key}`}
                onChange={(e) => setEdited((v) => ({ ...v, [key]: e.target.value }))}
                className="rounded-lg border border-[#E8E8E8] bg-[#FAFAFA] px-3 py-1.5 font-mono text-[12px] outline-none focus:border-[#D4A843]"
              />
            </label>
          ))}
          <div className="mt-1 flex gap-2">
            <button type="button" className={whiteButton} onClick={() => setEditing(false)}>
              Cancel
            </button>
            <button type="button" className={goldButton} onClick={() => void save()}>
              Save Credentials
            </button>
          </div>
        </div>
      )}
    </div>
  )
}
