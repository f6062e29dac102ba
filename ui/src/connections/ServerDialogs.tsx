// The two dialogs that add tool servers: the marketplace of well-known servers and the form
// for any other local or remote server. Both add the server switched off; typed secrets go
// only to the credential store.
import { useState } from 'react'
import { errorText } from '../frame/bridge'
import { ToastStore } from '../frame/toasts'
import { KeyStorageNote } from '../config/KeyStorageNote'
import type { McpServer } from '../config/settingsDocument'
import { SettingsStore } from '../config/settingsStore'
import { serverCommandRefusal } from '../config/serverCommand'
import { fieldClass } from '../frame/widgets/controls'
import {
  MarketplaceCategories,
  externalServerId,
  filterCatalogue,
  marketplaceRecord,
  serverUrlProblem,
  splitArgs,
  type CatalogueEntry,
} from './catalogue'
import { ServerCredentialStore } from './credentialStore'
import { Modal, goldButton, whiteButton } from '../frame/widgets/controls'
import { OutlineIcon } from '../frame/widgets/icons'

const success = (message: string) => ToastStore.getState().addToast({ message, type: 'success' })

/** Stores one credential; a refusal is noted in `refused` (the server is still added without it). */
async function storeOne(serverId: string, key: string, value: string, refused: string[]) {
  try {
    await ServerCredentialStore.getState().store(serverId, key, value)
  } catch (e) {
    refused.push(`${key}: ${errorText(e)}`)
  }
}

/** The outcome of an add: success only when every typed credential was stored. */
function report(refused: string[], name: string, added: string) {
  if (refused.length === 0) return success(added)
  ToastStore.getState().addToast({
    message: `Added ${name}, but its credentials were not saved (${refused.join('; ')}); you will be asked for them when you switch it on`,
    type: 'error',
  })
}

function CloseButton({ onClick }: { onClick: () => void }) {
  return (
    <button
      type="button"
      aria-label="Close"
      onClick={onClick}
      className="flex h-8 w-8 items-center justify-center rounded-lg text-[#666] hover:bg-[#F5F5F5]"
    >
      <OutlineIcon name="x" size={16} />
    </button>
  )
}


export function McpMarketplaceDialog({ onClose }: { onClose: () => void }) {
  const installed = SettingsStore((s) => s.mcpServers)
  const [search, setSearch] = useState('')
  const [chip, setChip] = useState('All')
  const [configuring, setConfiguring] = useState<CatalogueEntry | null>(null)
  const [values, setValues] = useState<Record<string, string>>({})
  // The entry being saved: a second press of its Add would add it twice.
  const [adding, setAdding] = useState(false)
  const entries = filterCatalogue(
    installed.map((s) => s.id),
    chip,
    search,
  )

  const add = async (entry: CatalogueEntry, typed: Record<string, string>) => {
    if (adding) return
    setAdding(true)
    try {
      // The entry first: a credential is stored only for a server that was saved. One not saved
      // is not added (the toast said why), and what was typed stays for another try.
      if (!(await SettingsStore.getState().addMcpServer(marketplaceRecord(entry)))) return
      const refused: string[] = []
      for (const f of entry.envVars ?? []) {
        const value = typed[f.key] ?? ''
        if (value !== '') await storeOne(entry.id, f.key, value, refused)
      }
      report(refused, entry.name, `Added ${entry.name} — enable it to start using`)
    } finally {
      setAdding(false)
    }
    setConfiguring(null)
    setValues({})
  }

  const pressAdd = (entry: CatalogueEntry) => {
    if (entry.envVars?.length) {
      setValues({})
      setConfiguring(entry)
    } else void add(entry, {})
  }

  return (
    <Modal width={720} maxHeight="85vh" label="MCP Marketplace" onClose={onClose} onBackdrop={onClose}>
      <div className="flex items-start justify-between gap-4 border-b border-[#F0F0F0] px-6 pb-4 pt-5">
        <div>
          <h2 className="font-display text-[18px] font-bold text-[#1a1a1a]">MCP Marketplace</h2>
          <p className="mt-0.5 text-[13px] text-[#6b6b6b]">Add skills from Anthropic, third-party publishers, and the community</p>
        </div>
        <CloseButton onClick={onClose} />
      </div>
      <div className="flex flex-col gap-3 px-6 pt-4">
        <input
          aria-label="Search marketplace"
          className={fieldClass}
          placeholder="Search servers..."
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        <div className="flex flex-wrap gap-1.5">
          {MarketplaceCategories.map((c) => (
            <button
              key={c}
              type="button"
              aria-pressed={chip === c}
              onClick={() => setChip(c)}
              className={`rounded-full px-3 py-1 text-[12px] font-medium ${
                chip === c ? 'bg-[#1a1a1a] text-white' : 'bg-[#F5F5F5] text-[#6b6b6b] hover:text-[#1a1a1a]'
              }`}
            >
              {c}
            </button>
          ))}
        </div>
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-6 py-4">
        {configuring ? (
          <div className="mx-auto max-w-[440px]">
            <div className="flex items-center gap-3">
              <span className="text-[28px]">{configuring.icon}</span>
              <div>
                <div className="text-[15px] font-semibold text-[#1a1a1a]">{configuring.name}</div>
                <div className="text-[12px] text-[#6b6b6b]">Configure credentials to connect</div>
              </div>
            </div>
            <div className="mt-4 flex flex-col gap-3">
              {configuring.envVars!.map((f) => (
                <label key={f.key} className="flex flex-col gap-1">
                  <span className="text-[12px] font-medium text-[#1a1a1a]">{f.label}</span>
                  <input
                    type="password"
                    autoComplete="off"
                    className={`${fieldClass} font-mono`}
                    placeholder={f.placeholder}
                    value={values[f.key] ?? ''}
                    onChange={(e) => setValues((v) => ({ ...v, [f.key]: e.target.value }))}
                  />
                </label>
              ))}
            </div>
            <KeyStorageNote className="mt-3" />
            <div className="mt-5 flex justify-end gap-2">
              <button
                type="button"
                className={whiteButton}
                onClick={() => {
                  setConfiguring(null)
                  setValues({})
                }}
              >
                Cancel
              </button>
              <button type="button" className={goldButton} disabled={adding} onClick={() => void add(configuring, values)}>
                Add Server
              </button>
            </div>
          </div>
        ) : entries.length === 0 ? (
          <p className="py-12 text-center text-[13px] text-[#666]">No servers found matching your search</p>
        ) : (
          <div className="grid grid-cols-1 gap-3 min-[640px]:grid-cols-2">
            {entries.map((e) => (
              <div key={e.id} data-testid="catalogue-entry" className="flex flex-col rounded-xl border border-[#EFEFEF] p-4">
                <div className="flex items-start gap-3">
                  <span className="text-[24px] leading-none">{e.icon}</span>
                  <div className="min-w-0 flex-1">
                    <div className="flex items-center gap-2">
                      <span className="truncate text-[14px] font-semibold text-[#1a1a1a]">{e.name}</span>
                      {e.featured && (
                        <span className="rounded bg-[#FFF9EE] px-1.5 py-0.5 text-[10px] font-bold text-[#7A5C12]">FEATURED</span>
                      )}
                    </div>
                    <div className="text-[11px] text-[#666]">{e.publisher}</div>
                  </div>
                </div>
                <p className="mt-2 flex-1 text-[12px] leading-relaxed text-[#555]">{e.description}</p>
                <div className="mt-3 flex items-center justify-between">
                  <span className="rounded-full bg-[#F5F5F5] px-2 py-0.5 text-[11px] text-[#6b6b6b]">{e.category}</span>
                  <button
                    type="button"
                    aria-label={`Add ${e.name}`}
                    onClick={() => pressAdd(e)}
                    className="rounded-lg bg-[#1a1a1a] px-3 py-1 text-[12px] font-semibold text-white hover:bg-[#D4A843] hover:text-[#1a1a1a]"
                  >
                    + Add
                  </button>
                </div>
              </div>
            ))}
          </div>
        )}
      </div>
    </Modal>
  )
}

interface EnvRow {
  key: string
  value: string
}

export function AddExternalServerDialog({ onClose }: { onClose: () => void }) {
  const [remote, setRemote] = useState(false)
  const [remoteTransport, setRemoteTransport] = useState<'sse' | 'http'>('sse')
  const [name, setName] = useState('')
  const [description, setDescription] = useState('')
  const [command, setCommand] = useState('')
  const [args, setArgs] = useState('')
  const [url, setUrl] = useState('')
  const [rows, setRows] = useState<EnvRow[]>([])
  const urlProblem = remote && url.trim() !== '' ? serverUrlProblem(url) : null
  const rowsAreHeaders = remote && remoteTransport === 'http'
  // An SSE server is reached by its address alone: it is given no environment and no headers.
  const rowsTaken = !remote || rowsAreHeaders
  const rowWord = rowsAreHeaders ? 'Header' : 'Variable'
  const ready = name.trim() !== '' && (remote ? url.trim() !== '' && !urlProblem : command.trim() !== '')
  // The command's check and the save are under way: a second press would add a second server.
  const [adding, setAdding] = useState(false)

  const add = async () => {
    if (!ready || adding) return
    setAdding(true)
    try {
      await addServer()
    } finally {
      setAdding(false)
    }
  }
  const addServer = async () => {
    if (!remote) {
      // The environment the server starts with: each variable named, with the last value typed for it.
      const env = new Map<string, string>()
      for (const row of rows) {
        const key = row.key.trim()
        if (key !== '' && (row.value !== '' || !env.has(key))) env.set(key, row.value)
      }
      const refusal = await serverCommandRefusal(command.trim(), splitArgs(args), Object.fromEntries(env))
      if (refusal) return ToastStore.getState().addToast({ message: refusal, type: 'error' })
    }
    const id = externalServerId(name, Date.now())
    const transport = remote ? remoteTransport : 'stdio'
    // The rows are the environment of a local server, the headers of an HTTP one.
    const envVars: Record<string, string> = {}
    const secureKeys: string[] = []
    const typed: EnvRow[] = []
    for (const row of rowsTaken ? rows : []) {
      const key = row.key.trim()
      if (key === '') continue
      envVars[key] = ''
      secureKeys.push(key)
      if (row.value !== '') typed.push({ key, value: row.value })
    }
    const record: McpServer = {
      id,
      name: name.trim(),
      description: description.trim() || `External ${transport.toUpperCase()} server`,
      transport,
      command: remote ? '' : command.trim(),
      args: remote ? [] : splitArgs(args),
      ...(remote ? { url: url.trim() } : {}),
      ...(secureKeys.length ? { [transport === 'http' ? 'headers' : 'envVars']: envVars, secureKeys } : {}),
      enabled: false,
      builtin: false,
      source: 'custom',
      category: '',
    }
    // Not saved: it is not added (the toast said why), and the dialog stays for another try.
    if (!(await SettingsStore.getState().addMcpServer(record))) return
    // Stored once the entry is saved: a failed save leaves no credential behind.
    const refused: string[] = []
    for (const row of typed) await storeOne(id, row.key, row.value, refused)
    report(refused, name, `Added ${name} — switch it on to use it`)
    onClose()
  }

  const field = (text: string, id: string, placeholder: string, value: string, set: (v: string) => void, mono = false) => (
    <div>
      <label htmlFor={id} className="mb-1 block text-[12px] font-medium text-[#1a1a1a]">
        {text}
      </label>
      <input
        id={id}
        className={mono ? `${fieldClass} font-mono` : fieldClass}
        placeholder={placeholder}
        value={value}
        onChange={(e) => set(e.target.value)}
      />
    </div>
  )

  return (
    <Modal width={520} label="Add External MCP Server" onClose={onClose}>
      <div className="flex items-center justify-between border-b border-[#F0F0F0] px-6 py-4">
        <h2 className="font-display text-[17px] font-bold text-[#1a1a1a]">Add External MCP Server</h2>
        <CloseButton onClick={onClose} />
      </div>
      <div className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto px-6 py-4">
        <div className="flex rounded-lg bg-[#F5F5F5] p-1">
          {[
            ['Local (stdio)', false],
            ['Remote (SSE/HTTP)', true],
          ].map(([text, isRemote]) => (
            <button
              key={String(text)}
              type="button"
              aria-pressed={remote === isRemote}
              onClick={() => setRemote(isRemote as boolean)}
              className={`flex-1 rounded-md py-1.5 text-[12px] font-medium ${
                remote === isRemote ? 'bg-[#1a1a1a] text-white' : 'text-[#6b6b6b]'
              }`}
            >
              {text}
            </button>
          ))}
        </div>
        {field('Name *', 'ext-name', 'e.g. Finance Tools', name, setName)}
        {field('Description', 'ext-description', 'What does this server do?', description, setDescription)}
        {remote ? (
          <div>
            <label htmlFor="ext-transport" className="mb-1 block text-[12px] font-medium text-[#1a1a1a]">
              Transport
            </label>
            <select
              id="ext-transport"
              className={`${fieldClass} mb-3`}
              value={remoteTransport}
              onChange={(e) => setRemoteTransport(e.target.value as 'sse' | 'http')}
            >
              <option value="sse">SSE</option>
              <option value="http">Streamable HTTP</option>
            </select>
            {remoteTransport === 'http'
              ? field('Server URL *', 'ext-url', 'https://example.com/mcp', url, setUrl, true)
              : field('Server URL *', 'ext-url', 'https://example.com/mcp/sse', url, setUrl, true)}
            <p className="mt-1 text-[11px] text-[#666]">
              {remoteTransport === 'http'
                ? 'The streamable HTTP endpoint URL. ORLO will connect and discover tools automatically.'
                : 'The SSE endpoint URL. ORLO will connect and discover tools automatically.'}
            </p>
            {urlProblem && <p className="mt-1 text-[11px] text-[#B91C1C]">{urlProblem}</p>}
          </div>
        ) : (
          <>
            {field('Command *', 'ext-command', 'npx, node, python, etc.', command, setCommand, true)}
            {field('Arguments (space-separated)', 'ext-args', '-y @anthropic/mcp-finance', args, setArgs, true)}
          </>
        )}
        {rowsTaken && (
          <div>
            <div className="mb-1 flex items-center justify-between">
              <span className="text-[12px] font-medium text-[#1a1a1a]">{rowsAreHeaders ? 'Headers' : 'Environment Variables'}</span>
              <button
                type="button"
                className="text-[12px] font-medium text-[#7A5C12] hover:underline"
                onClick={() => setRows((r) => [...r, { key: '', value: '' }])}
              >
                + Add
              </button>
            </div>
            <div className="flex flex-col gap-2">
              {rows.map((row, i) => (
                <div key={i} className="flex items-center gap-2">
                  <input
                    aria-label={`${rowWord} ${i + 1} name`}
                    className={`${fieldClass} w-[40%]! shrink-0 font-mono`}
                    placeholder={rowsAreHeaders ? 'Authorization' : 'KEY'}
                    value={row.key}
                    onChange={(e) => setRows((r) => r.map((x, j) => (j === i ? { ...x, key: e.target.value } : x)))}
                  />
                  <input
                    aria-label={`${rowWord} ${i + 1} value`}
                    type="password"
                    autoComplete="off"
                    className={`${fieldClass} min-w-0 flex-1`}
                    placeholder="value"
                    value={row.value}
                    onChange={(e) => setRows((r) => r.map((x, j) => (j === i ? { ...x, value: e.target.value } : x)))}
                  />
                  <button
                    type="button"
                    aria-label={`Remove ${rowWord.toLowerCase()} ${i + 1}`}
                    className="px-1 text-[16px] text-[#B91C1C]"
                    onClick={() => setRows((r) => r.filter((_, j) => j !== i))}
                  >
                    ×
                  </button>
                </div>
              ))}
            </div>
            {rows.length > 0 && <KeyStorageNote className="mt-2" />}
          </div>
        )}
      </div>
      <div className="flex justify-end gap-2 border-t border-[#F0F0F0] px-6 py-4">
        <button type="button" className={whiteButton} onClick={onClose}>
          Cancel
        </button>
        <button type="button" className={goldButton} disabled={!ready || adding} onClick={() => void add()}>
          Add Server
        </button>
      </div>
    </Modal>
  )
}
