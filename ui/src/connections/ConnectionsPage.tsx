// The Connections page: what the assistant may reach. Tool servers of the settings document
// with their run state, local applications, cloud integrations, webhooks, and the privacy
// rules with the capability switches. Lasting changes go through the settings store; what
// runs is read from the back end on every visit and kept current from its events.
import { useCallback, useEffect, useState, type ReactNode } from 'react'
import { useListen } from '../frame/useListen'
import type { Integration, McpServer } from '../config/settingsDocument'
import { SettingsStore } from '../config/settingsStore'
import { KeyStorageStore, unregistered } from '../config/keyStorageStore'
import { CustomAutomationEditor } from '../automations/CustomAutomationEditor'
import { LocalAppsTab } from '../code/LocalAppsTab'
import { appsOf, DocumentStore } from '../code/workspaceStore'
import { IntegrationConnectDialog } from '../integrations/IntegrationConnectDialog'
import { disconnectIntegration } from '../integrations/IntegrationsTab'
import { WebhooksTab } from '../integrations/WebhooksTab'
import { WebhookStore } from '../integrations/webhookStore'
import { searchServers, statusBadge, STOPPED_AGAIN, STOPPED_REASON, unavailableHere, type RunStatus } from './catalogue'
import { CredentialPrompt, CredentialsSection } from './CredentialPrompt'
import { ServerCredentialStore } from './credentialStore'
import { runOf, ServerStatusStore } from './serverStatusStore'
import { AddExternalServerDialog, McpMarketplaceDialog } from './ServerDialogs'
import { ServerEditForm } from './ServerEditForm'
import { draftOf, transportOf, type EditDraft } from './serverEdit'
import { ErrorText } from '../frame/widgets/ErrorText'
import { GoogleMark, MicrosoftMark, OutlineIcon, SlackMark } from '../frame/widgets/icons'
import { LoadError } from '../frame/widgets/LoadView'
import { SearchField, Switch, whiteButton } from '../frame/widgets/controls'
import { TabList, TabPanel, tabProps } from '../frame/widgets/TabList'

export const ServerCategoryIcons: { label: string; icon: string; ids: string[] }[] = [
  { label: 'System & Apps', icon: 'monitor', ids: ['system-automation', 'adobe-cc'] },
  { label: 'File & Storage', icon: 'folder', ids: ['filesystem'] },
  { label: 'Development', icon: 'code', ids: ['github'] },
  { label: 'Communication', icon: 'chats', ids: ['slack'] },
  { label: 'Databases', icon: 'database', ids: ['postgres'] },
  { label: 'Web & Search', icon: 'globe', ids: ['web'] },
  { label: 'Productivity', icon: 'document', ids: ['msgraph', 'adobe'] },
]

export const CapabilityToggles = [
  { id: 'read_files', label: 'Read Files', description: 'Allow ORLO to read files on your local machine', server: 'filesystem' },
  { id: 'write_files', label: 'Write Files', description: 'Allow ORLO to create and modify files', server: 'filesystem' },
  { id: 'web_access', label: 'Web Access', description: 'Allow ORLO to search the web and fetch page content', server: 'web' },
  { id: 'github_access', label: 'GitHub Access', description: 'Allow ORLO to interact with your GitHub repos, issues, and PRs', server: 'github' },
  { id: 'messaging', label: 'Send Messages', description: 'Allow ORLO to send Slack messages on your behalf', server: 'slack' },
  { id: 'database', label: 'Database Queries', description: 'Allow ORLO to query your PostgreSQL databases', server: 'postgres' },
  { id: 'office', label: 'Office 365', description: 'Allow ORLO to access Word, Excel, Outlook, OneDrive, Teams', server: 'msgraph' },
  { id: 'pdf', label: 'PDF Operations', description: 'Allow ORLO to create, merge, split, and extract data from PDFs', server: 'adobe' },
]

function categoryOf(id: string) {
  return ServerCategoryIcons.find((c) => c.ids.includes(id))
}

type Tab = 'servers' | 'apps' | 'integrations' | 'webhooks' | 'permissions'
type Overlay =
  | { kind: 'marketplace' }
  | { kind: 'add' }
  | { kind: 'custom' }
  | { kind: 'connect'; integration: Integration }
  | { kind: 'credentials'; serverId: string; serverName: string; missingKeys: string[] }
  | null

/** Switches a server, asking first for the secrets a server being switched on still lacks. */
export async function requestServerToggle(id: string, askFor: (serverId: string, name: string, missing: string[]) => void) {
  const store = SettingsStore.getState()
  const server = store.mcpServers.find((s) => s.id === id)
  if (!server) return
  const secure = server.secureKeys ?? []
  if (!server.enabled && secure.length > 0) {
    let present: string[] | null = null
    try {
      present = await ServerCredentialStore.getState().check(id, secure)
    } catch {
      present = null // a failed check does not block the switch: the server's start reports what is missing
    }
    const missing = present ? secure.filter((k) => !present!.includes(k)) : []
    if (missing.length > 0) {
      askFor(id, server.name, missing)
      return
    }
  }
  await switchServer(id, !server.enabled)
}

/** Flips a server; one being switched on reads "Starting…" until its start has been answered. */
async function switchServer(id: string, on: boolean) {
  const flip = () => SettingsStore.getState().toggleMcp(id)
  if (on) await ServerStatusStore.getState().whileStarting(id, flip)
  else await flip()
}

function Pill({ text, active }: { text: string | number; active: boolean }) {
  return (
    <span
      className={`rounded-full px-1.5 py-px text-[11px] font-semibold ${
        active ? 'bg-[#F0EBE0] text-[#7A5C12]' : 'bg-[#F0F0F0] text-[#666]'
      }`}
    >
      {text}
    </span>
  )
}

function InfoBox({ title, text }: { title: string; text: string }) {
  return (
    <div className="mb-4 rounded-xl border border-[#F0EBE0] bg-[#FFFDF8] p-4">
      <div className="text-[13px] font-semibold text-[#1a1a1a]">{title}</div>
      <p className="mt-1 text-[12px] leading-relaxed text-[#6b6b6b]">{text}</p>
    </div>
  )
}

function Detail({ label, mono = false, children }: { label: string; mono?: boolean; children: ReactNode }) {
  return (
    <div className="min-w-0">
      <div className="text-[11px] font-semibold uppercase tracking-wide text-[#666]">{label}</div>
      <div className={`mt-0.5 text-[#1a1a1a] ${mono ? 'font-mono' : ''}`}>{children}</div>
    </div>
  )
}

function ServerCard({
  server,
  run,
  starting,
  readError,
  expanded,
  onExpand,
  onToggle,
}: {
  server: McpServer
  run: RunStatus | undefined
  starting: boolean
  readError: string
  expanded: boolean
  onExpand: () => void
  onToggle: () => void
}) {
  // The working copy while editing; kept while the card is collapsed.
  const [draft, setDraft] = useState<EditDraft | null>(null)
  const category = categoryOf(server.id)
  const icon = (category ?? ServerCategoryIcons[0]).icon
  const badge = statusBadge(server.enabled, run, { starting, readError })
  const unavailable = unavailableHere(run)
  // A server this build cannot run is not shown switched on, and cannot be.
  const shownOn = server.enabled && !unavailable
  const envKeys = Object.keys(server.envVars ?? {})
  const transport = transportOf(server)
  const remote = transport !== 'stdio'
  const headerKeys = Object.keys(server.headers ?? {})

  return (
    <div
      data-testid="server-card"
      data-server-id={server.id}
      className={`rounded-xl border bg-white ${shownOn ? 'border-[#D4A843] shadow-[0_0_0_3px_rgba(212,168,67,0.08)]' : 'border-[#E8E8E8]'}`}
    >
      <div className="flex items-center gap-3 p-3.5">
        <span
          className={`flex h-[38px] w-[38px] shrink-0 items-center justify-center rounded-lg ${
            shownOn ? 'bg-[#F0EBE0] text-[#7A5C12]' : 'bg-[#F5F5F5] text-[#666]'
          }`}
        >
          <OutlineIcon name={icon} size={18} />
        </span>
        <div className="min-w-0 flex-1">
          <div className="flex min-w-0 flex-wrap items-center gap-1.5">
            <span className="min-w-0 break-words text-[14px] font-semibold text-[#1a1a1a]">{server.name}</span>
            {server.builtin && (
              <span className="rounded bg-[#F5F5F5] px-1.5 py-px text-[10px] font-medium text-[#666]">Built-in</span>
            )}
            {badge && (
              <span
                data-testid="status-badge"
                title={badge.text === 'Status unknown' ? readError : undefined}
                className="rounded-full px-2 py-px text-[11px] font-medium"
                style={{ color: badge.color, background: badge.bg }}
              >
                {badge.text}
              </span>
            )}
          </div>
          {/* Whole, on as many lines as it takes: a narrow window cuts no description. */}
          <div className="break-words text-[12px] text-[#666]" data-testid="server-description">
            {server.description}
          </div>
          {badge?.text === 'Stopped' && (
            <div className="mt-1 text-[12px] text-[#666]" data-testid="stopped-reason">
              {run?.error ? (
                <>
                  <ErrorText text={run.error} /> {STOPPED_AGAIN}
                </>
              ) : (
                STOPPED_REASON
              )}
            </div>
          )}
          {server.enabled && unavailable && run?.error && (
            <div className="mt-1 text-[12px] text-[#666]" data-testid="unavailable-reason">
              <ErrorText text={run.error} />
            </div>
          )}
        </div>
        <button
          type="button"
          aria-label={expanded ? `Collapse ${server.name}` : `Expand ${server.name}`}
          aria-expanded={expanded}
          onClick={onExpand}
          className="flex h-8 w-8 items-center justify-center rounded-lg text-[#666] hover:bg-[#F5F5F5]"
        >
          <OutlineIcon name="chevron" size={16} className={expanded ? 'rotate-180' : ''} />
        </button>
        <Switch
          on={shownOn}
          onChange={onToggle}
          label={`Enable ${server.name}`}
          offColor="#d4d4d8"
          knob={18}
          disabled={unavailable}
        />
      </div>
      {expanded && (
        <div className="flex flex-col gap-4 border-t border-[#F0F0F0] px-4 py-4">
          {!server.builtin && draft ? (
            <ServerEditForm server={server} draft={draft} setDraft={(change) => setDraft((d) => (d ? change(d) : d))} onDone={() => setDraft(null)} />
          ) : (
            <div className="grid grid-cols-1 gap-3 text-[12px]">
              {remote ? (
                <>
                  <Detail label="Server URL" mono>
                    <span className="break-all">{server.url}</span>
                  </Detail>
                  {transport === 'http' && headerKeys.length > 0 && (
                    <Detail label="Headers" mono>
                      <span className="break-all">{headerKeys.join(', ')}</span>
                    </Detail>
                  )}
                </>
              ) : (
                <>
                  <Detail label="Command" mono>
                    <span className="break-all">{server.command}</span>
                  </Detail>
                  <Detail label="Arguments" mono>
                    <span className="break-all">{(server.args ?? []).join(' ')}</span>
                  </Detail>
                </>
              )}
              {!server.builtin && (
                <div>
                  <button type="button" className={whiteButton} onClick={() => setDraft(draftOf(server))}>
                    Edit Server
                  </button>
                </div>
              )}
              {category && (
                <div>
                  <div className="text-[11px] font-semibold uppercase tracking-wide text-[#666]">Category</div>
                  <div className="mt-0.5 text-[#1a1a1a]">{category.label}</div>
                </div>
              )}
            </div>
          )}
          {envKeys.length > 0 && <CredentialsSection server={server} />}
          {run?.status === 'waiting' && run.error && (
            <p role="note" className="rounded-lg border border-[#FDE68A] bg-[#FFFBEB] p-3 text-[12px] text-[#92400E]">
              {run.error}
            </p>
          )}
          {run?.status === 'error' && run.error && (
            <div className="rounded-lg border border-[#FECACA] bg-[#FEF2F2] p-3">
              <div className="text-[12px] font-semibold text-[#991b1b]">Error</div>
              <p className="mt-1 whitespace-pre-wrap break-words text-[12px] text-[#991b1b]">
                <ErrorText text={run.error} />
              </p>
            </div>
          )}
          {!server.builtin && (
            <div>
              <button
                type="button"
                onClick={() => void SettingsStore.getState().removeMcpServer(server.id)}
                className="rounded-lg border border-[#FECACA] px-4 py-2 text-[13px] font-medium text-[#B91C1C] hover:bg-[#FEF2F2]"
              >
                Remove Server
              </button>
            </div>
          )}
        </div>
      )}
    </div>
  )
}

function ServersTab({ open, toggle }: { open: (o: Overlay) => void; toggle: (id: string) => void }) {
  const servers = SettingsStore((s) => s.mcpServers)
  const status = ServerStatusStore()
  const readError = status.listed.status === 'failed' ? status.listed.error : ''
  const [search, setSearch] = useState('')
  const [expanded, setExpanded] = useState<string | null>(null)
  const shown = searchServers(servers, search)
  return (
    <div>
      <div className="mb-4 flex flex-wrap items-center gap-2">
        <div className="min-w-[180px] max-w-[320px] flex-1">
          <SearchField label="Search servers" placeholder="Search servers..." value={search} onChange={setSearch} />
        </div>
        <div className="ml-auto flex gap-2">
          <button type="button" className={whiteButton} onClick={() => open({ kind: 'marketplace' })}>
            Marketplace
          </button>
          <button
            type="button"
            className="rounded-lg bg-[#1a1a1a] px-4 py-2 text-[13px] font-semibold text-white hover:bg-black"
            onClick={() => open({ kind: 'custom' })}
          >
            Build Custom
          </button>
          <button
            type="button"
            className="rounded-lg bg-[#D4A843] px-4 py-2 text-[13px] font-semibold text-[#1a1a1a] hover:bg-[#c39a3a]"
            onClick={() => open({ kind: 'add' })}
          >
            Add Server
          </button>
        </div>
      </div>
      {readError && (
        <div className="mb-3">
          <LoadError message={readError} onRetry={() => void ServerStatusStore.getState().refresh()} />
        </div>
      )}
      <h2 className="mb-2 text-[12px] font-semibold uppercase tracking-wide text-[#666]">Installed ({shown.length})</h2>
      <div className="flex flex-col gap-2.5">
        {shown.map((s) => (
          <ServerCard
            key={s.id}
            server={s}
            run={runOf(status, s.id)}
            starting={Boolean(status.starting[s.id])}
            readError={readError}
            expanded={expanded === s.id}
            onExpand={() => setExpanded((e) => (e === s.id ? null : s.id))}
            onToggle={() => toggle(s.id)}
          />
        ))}
      </div>
    </div>
  )
}

function IntegrationMark({ type }: { type: string }) {
  if (type === 'google') return <GoogleMark size={22} />
  if (type === 'slack') return <SlackMark size={22} />
  return <MicrosoftMark size={22} />
}

const INTEGRATION_TEXT: Record<string, string> = {
  google: 'Access Gmail, Calendar, Drive, Docs, Sheets, and Slides',
  slack: 'Send messages, read channels, manage files',
}

function IntegrationsTab({ open }: { open: (o: Overlay) => void }) {
  const integrations = SettingsStore((s) => s.integrations)
  const registrations = KeyStorageStore((s) => s.registrations)
  useEffect(() => {
    void KeyStorageStore.getState().ensure()
  }, [])
  return (
    <div>
      <InfoBox
        title="Cloud Integrations"
        text="Connect cloud services to give ORLO access to your email, calendar, documents, and more. OAuth authentication keeps your credentials secure — ORLO never stores your passwords."
      />
      <div className="flex flex-col gap-2.5">
        {integrations.map((i) => {
          // A service this build cannot connect is never shown as connected, whatever an older run saved.
          const unavailable = unregistered(registrations, i.type)
          const connected = i.connected && !unavailable
          return (
          <div key={i.id} data-testid="integration-card" className="rounded-xl border border-[#E8E8E8] bg-white p-4">
            <div className="flex items-center gap-3">
              <span className="flex h-11 w-11 shrink-0 items-center justify-center rounded-xl bg-[#F7F7F7]">
                <IntegrationMark type={i.type} />
              </span>
              <div className="min-w-0 flex-1">
                <div className="flex flex-wrap items-center gap-2">
                  <span className="min-w-0 break-words text-[14px] font-semibold text-[#1a1a1a]">{i.name}</span>
                  {connected && (
                    <span className="rounded-full bg-[#ECFDF5] px-2 py-px text-[11px] font-medium text-[#047857]">Connected</span>
                  )}
                  {unavailable && (
                    <span className="rounded-full bg-[#F5F5F5] px-2 py-px text-[11px] font-medium text-[#666]">Not available in this build</span>
                  )}
                </div>
                <div className="break-words text-[12px] text-[#666]">
                  {INTEGRATION_TEXT[i.type] ?? 'Access Outlook, Teams, OneDrive, Word, Excel'}
                </div>
              </div>
              {/* Disconnect also switches off the connection's servers: a disconnected account must not stay reachable. */}
              {connected ? (
                <button
                  type="button"
                  onClick={() => void disconnectIntegration(i)}
                  className="rounded-lg border border-[#FECACA] bg-white px-4 py-2 text-[13px] font-medium text-[#B91C1C] hover:bg-[#FEF2F2]"
                >
                  Disconnect
                </button>
              ) : (
                <button
                  type="button"
                  onClick={() => open({ kind: 'connect', integration: i })}
                  className="rounded-lg bg-[#D4A843] px-4 py-2 text-[13px] font-semibold text-[#1a1a1a] hover:bg-[#c39a3a]"
                >
                  Connect
                </button>
              )}
            </div>
            {i.services.length > 0 && (
              <div className="mt-3 flex flex-wrap gap-1.5">
                {i.services.map((s) => (
                  <span
                    key={s}
                    className={`rounded-full px-2 py-0.5 text-[11px] ${connected ? 'bg-[#F0EBE0] text-[#7A5C12]' : 'bg-[#F5F5F5] text-[#666]'}`}
                  >
                    {s}
                  </span>
                ))}
              </div>
            )}
          </div>
          )
        })}
      </div>
      <button
        type="button"
        onClick={() =>
          void SettingsStore.getState().addIntegration({
            id: `custom-${Date.now()}`,
            name: 'Custom Integration',
            type: 'custom',
            connected: false,
            services: [],
          })
        }
        className="mt-3 w-full rounded-xl border border-dashed border-[#D8D8D8] py-3 text-[13px] font-medium text-[#6b6b6b] hover:border-[#D4A843] hover:text-[#7A5C12]"
      >
        Add Custom Integration
      </button>
    </div>
  )
}

function PermissionsTab({ toggle }: { toggle: (id: string) => void }) {
  const rules = SettingsStore((s) => s.privacyRules)
  const servers = SettingsStore((s) => s.mcpServers)
  return (
    <div>
      <InfoBox
        title="Privacy & Data Controls"
        text="Choose which kinds of sensitive information ORLO should keep out of what it sends to cloud AI engines. These choices are saved with your settings; this version does not yet remove matching text from prompts automatically, so avoid pasting such data into chats that use a cloud engine. Local AI (Ollama) runs on your machine."
      />
      <h2 className="mb-2 text-[12px] font-semibold uppercase tracking-wide text-[#666]">Data Redaction Rules</h2>
      <div className="flex flex-col gap-2">
        {rules.map((r) => (
          <div key={r.id} className="flex items-center gap-3 rounded-xl border border-[#EFEFEF] bg-white px-3.5 py-3">
            <span
              className={`flex h-8 w-8 shrink-0 items-center justify-center rounded-lg ${
                r.enabled ? 'bg-[#ECFDF5] text-[#047857]' : 'bg-[#F5F5F5] text-[#666]'
              }`}
            >
              <OutlineIcon name={r.enabled ? 'checkCircle' : 'ban'} size={16} />
            </span>
            <div className="min-w-0 flex-1">
              <div className="text-[13px] font-medium text-[#1a1a1a]">{r.label}</div>
              <div className="break-words text-[12px] text-[#666]">{r.description}</div>
            </div>
            <Switch
              on={r.enabled}
              onColor="#059669"
              offColor="#d4d4d8"
              knob={18}
              label={r.label}
              onChange={() => void SettingsStore.getState().togglePrivacyRule(r.id)}
            />
          </div>
        ))}
      </div>
      <h2 className="mb-2 mt-6 text-[12px] font-semibold uppercase tracking-wide text-[#666]">ORLO Capabilities</h2>
      <div className="flex flex-col gap-2">
        {CapabilityToggles.map((c) => {
          const on = servers.find((s) => s.id === c.server)?.enabled ?? false
          return (
            <div key={c.id} className="flex items-center gap-3 rounded-xl border border-[#EFEFEF] bg-white px-3.5 py-3">
              <div className="min-w-0 flex-1">
                <div className="text-[13px] font-medium text-[#1a1a1a]">{c.label}</div>
                <div className="break-words text-[12px] text-[#666]">{c.description}</div>
              </div>
              <Switch on={on} label={c.label} onChange={() => toggle(c.server)} offColor="#d4d4d8" knob={18} />
            </div>
          )
        })}
      </div>
    </div>
  )
}

export function ConnectionsPage() {
  const servers = SettingsStore((s) => s.mcpServers)
  const integrations = SettingsStore((s) => s.integrations)
  const rules = SettingsStore((s) => s.privacyRules)
  const [tab, setTab] = useState<Tab>('servers')
  const [overlay, setOverlay] = useState<Overlay>(null)
  const appCount = DocumentStore((s) => appsOf(s).length)
  // No count until the list is read: a count of 0 would say there is none.
  const webhookCount = WebhookStore((s) => s.webhooks.data?.length)
  useEffect(() => void WebhookStore.getState().fetchWebhooks(), [])

  // Events missed while the page was not shown are not known: what runs is read afresh.
  useListen('mcp-server-status', ({ payload }) => ServerStatusStore.getState().apply(payload))
  useEffect(() => {
    ServerStatusStore.getState().reset()
    void ServerStatusStore.getState().refresh()
  }, [])
  // No count until a status was read or told: a count of 0 would say none runs.
  const running = ServerStatusStore((s) =>
    s.listed.data === undefined && Object.keys(s.heard).length === 0
      ? undefined
      : servers.filter((m) => m.enabled && runOf(s, m.id)?.status === 'running').length,
  )

  const toggle = useCallback((id: string) => {
    void requestServerToggle(id, (serverId, serverName, missingKeys) =>
      setOverlay({ kind: 'credentials', serverId, serverName, missingKeys }),
    )
  }, [])

  if (overlay?.kind === 'custom') return <CustomAutomationEditor onClose={() => setOverlay(null)} />

  const tabs: { id: Tab; label: string; icon: string; count: number | undefined }[] = [
    { id: 'servers', label: 'MCP Servers', icon: 'server', count: servers.length },
    { id: 'apps', label: 'Local Apps', icon: 'apps', count: appCount },
    { id: 'integrations', label: 'Integrations', icon: 'link', count: integrations.filter((i) => i.connected).length },
    { id: 'webhooks', label: 'Webhooks', icon: 'arrows', count: webhookCount },
    { id: 'permissions', label: 'Permissions', icon: 'shield', count: rules.filter((r) => r.enabled).length },
  ]

  return (
    <div className="flex h-full flex-col bg-[#F8F8F8]">
      <div className="shrink-0 px-8 pt-7">
        <div className="mx-auto max-w-[860px]">
          <div className="flex items-center justify-between gap-4">
            <h1 className="font-display text-[24px] font-black text-[#1a1a1a]">Connections</h1>
            {running !== undefined && (
              <span className="flex items-center gap-1.5 rounded-full bg-[#F0EBE0] px-3 py-1 text-[12px] font-semibold text-[#7A5C12]">
                <span className="h-1.5 w-1.5 rounded-full bg-[#D4A843]" />
                {running} active
              </span>
            )}
          </div>
          <p className="mt-1 text-[13px] text-[#6b6b6b]">
            Control what ORLO can access. Connect MCP servers, local applications, and cloud services.
          </p>
          {/* The tabs wrap where they do not fit: a row cut at the edge would hide the last ones. */}
          <TabList
            group="connections"
            label="Connections"
            ids={tabs.map((t) => t.id)}
            current={tab}
            onSelect={setTab}
            className="mt-5 flex flex-wrap gap-x-5 gap-y-1 border-b border-[#EAEAEA]"
          >
            {tabs.map((t) => {
              const on = tab === t.id
              return (
                <button
                  key={t.id}
                  {...tabProps('connections', t.id, on)}
                  onClick={() => setTab(t.id)}
                  className={`-mb-px flex shrink-0 items-center gap-1.5 border-b-2 pb-2.5 text-[13px] ${
                    on ? 'border-[#D4A843] font-semibold text-[#1a1a1a]' : 'border-transparent text-[#666] hover:text-[#1a1a1a]'
                  }`}
                >
                  <OutlineIcon name={t.icon} size={15} />
                  {t.label}
                  {t.count !== undefined && <Pill text={t.count} active={on} />}
                </button>
              )
            })}
          </TabList>
        </div>
      </div>
      <TabPanel group="connections" current={tab} className="min-h-0 flex-1 overflow-y-auto px-8 py-6">
        <div className="mx-auto max-w-[860px]">
          {tab === 'servers' && <ServersTab open={setOverlay} toggle={toggle} />}
          {tab === 'apps' && <LocalAppsTab />}
          {tab === 'integrations' && <IntegrationsTab open={setOverlay} />}
          {tab === 'webhooks' && <WebhooksTab />}
          {tab === 'permissions' && <PermissionsTab toggle={toggle} />}
        </div>
      </TabPanel>
      {overlay?.kind === 'marketplace' && <McpMarketplaceDialog onClose={() => setOverlay(null)} />}
      {overlay?.kind === 'add' && <AddExternalServerDialog onClose={() => setOverlay(null)} />}
      {overlay?.kind === 'connect' && (
        <IntegrationConnectDialog
          integration={overlay.integration}
          onConnected={() => {
            void SettingsStore.getState().setIntegrationConnected(overlay.integration.id, true)
            setOverlay(null)
          }}
          onClose={() => setOverlay(null)}
        />
      )}
      {overlay?.kind === 'credentials' && (
        <CredentialPrompt
          key={overlay.serverId}
          serverId={overlay.serverId}
          serverName={overlay.serverName}
          missingKeys={overlay.missingKeys}
          onComplete={() => {
            void switchServer(overlay.serverId, true)
            setOverlay(null)
          }}
          onCancel={() => setOverlay(null)}
        />
      )}
    </div>
  )
}
