// The edit form in an expanded server card: name and description, then what the server runs
// with (a local one's command and arguments, a remote one's address and, for Streamable HTTP,
// its headers). A header's stored value is never shown: its field starts empty, and a value
// typed there replaces it in the credential store.
import { useState } from 'react'
import type { McpServer } from '../config/settingsDocument'
import { KeyStorageNote } from '../config/KeyStorageNote'
import { fieldClass, goldButton, whiteButton } from '../frame/widgets/controls'
import { serverUrlProblem } from './catalogue'
import { saveServerEdit, transportOf, type EditDraft, type HeaderRow } from './serverEdit'

/** The working copy is the card's, so that collapsing the card keeps it. */
export function ServerEditForm({
  server,
  draft,
  setDraft,
  onDone,
}: {
  server: McpServer
  draft: EditDraft
  setDraft: (change: (d: EditDraft) => EditDraft) => void
  onDone: () => void
}) {
  const [saving, setSaving] = useState(false)
  const transport = transportOf(server)
  const remote = transport !== 'stdio'
  const urlProblem = !remote ? null : draft.url.trim() === '' ? 'Enter the server address' : serverUrlProblem(draft.url)

  const set = (key: Exclude<keyof EditDraft, 'headers'>) => (e: { target: { value: string } }) =>
    setDraft((d) => ({ ...d, [key]: e.target.value }))
  const setRow = (i: number, change: Partial<HeaderRow>) =>
    setDraft((d) => ({ ...d, headers: d.headers.map((r, j) => (j === i ? { ...r, ...change } : r)) }))

  const save = async () => {
    setSaving(true)
    try {
      // A refused save keeps the form open with what was typed; the toast said why.
      if (await saveServerEdit(server, draft)) onDone()
    } finally {
      setSaving(false)
    }
  }

  const field = (label: string, key: Exclude<keyof EditDraft, 'headers'>, mono = false) => (
    <label className="flex min-w-0 flex-col gap-1">
      <span className="text-[11px] font-medium text-[#6b6b6b]">{label}</span>
      <input
        value={draft[key]}
        onChange={set(key)}
        className={`rounded-lg border border-[#E8E8E8] px-3 py-1.5 text-[12px] outline-none focus:border-[#D4A843] ${mono ? 'font-mono' : ''}`}
      />
    </label>
  )

  return (
    <div className="flex flex-col gap-3" data-testid="server-edit">
      <div className="grid grid-cols-1 gap-3 sm:grid-cols-2">
        {field('Name', 'name')}
        {field('Description', 'description')}
      </div>
      {remote ? (
        <div>
          {field('Server URL', 'url', true)}
          {urlProblem && <p className="mt-1 text-[11px] text-[#B91C1C]">{urlProblem}</p>}
        </div>
      ) : (
        <div className="grid grid-cols-1 gap-3 sm:grid-cols-2">
          {field('Command', 'command', true)}
          {field('Arguments', 'args', true)}
        </div>
      )}
      {transport === 'http' && (
        <div>
          <div className="mb-1 flex items-center justify-between">
            <span className="text-[11px] font-medium text-[#6b6b6b]">Headers</span>
            <button
              type="button"
              className="text-[12px] font-medium text-[#7A5C12] hover:underline"
              onClick={() => setDraft((d) => ({ ...d, headers: [...d.headers, { key: '', value: '', kept: false }] }))}
            >
              + Add header
            </button>
          </div>
          <div className="flex flex-col gap-2">
            {draft.headers.map((row, i) => {
              const name = row.kept ? row.key : `Header ${i + 1}`
              return (
                <div key={i} className="flex flex-wrap items-center gap-2">
                  {row.kept ? (
                    <span className="w-[40%] min-w-[120px] shrink-0 truncate font-mono text-[12px] text-[#1a1a1a]" title={row.key}>
                      {row.key}
                    </span>
                  ) : (
                    <input
                      aria-label={`${name} name`}
                      className={`${fieldClass} w-[40%]! min-w-[120px] shrink-0 font-mono`}
                      placeholder="Authorization"
                      value={row.key}
                      onChange={(e) => setRow(i, { key: e.target.value })}
                    />
                  )}
                  <input
                    aria-label={`${name} value`}
                    type="password"
                    autoComplete="off"
                    className={`${fieldClass} min-w-[120px] flex-1`}
                    placeholder={row.kept ? 'Unchanged: type a new value to replace it' : 'value'}
                    value={row.value}
                    onChange={(e) => setRow(i, { value: e.target.value })}
                  />
                  <button
                    type="button"
                    aria-label={`Remove ${row.kept ? row.key : `header ${i + 1}`}`}
                    className="px-1 text-[16px] text-[#B91C1C]"
                    onClick={() => setDraft((d) => ({ ...d, headers: d.headers.filter((_, j) => j !== i) }))}
                  >
                    ×
                  </button>
                </div>
              )
            })}
          </div>
          {draft.headers.length > 0 && <KeyStorageNote className="mt-2" />}
        </div>
      )}
      <div className="flex gap-2">
        <button type="button" className={whiteButton} onClick={onDone}>
          Cancel
        </button>
        <button type="button" className={goldButton} disabled={saving || urlProblem !== null} onClick={() => void save()}>
          Save Changes
        </button>
      </div>
    </div>
  )
}
