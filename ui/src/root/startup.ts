// What the root starts once: the stores in a fixed order, the local model's status poll, the
// watches between stores (and the task list read again at each later sign-in), the sign-out on
// `session-expired`, the settings read again on `orlo-settings-changed`, the notice of a
// `background-failure`, and the reports of the page's own
// errors.
import { AuthStore, isSignedIn } from '../account/authStore'
import { AdminBuildStore, LocalModelStore } from '../account/localModelStore'
import { SiteStore } from '../account/siteStore'
import { SyncStore } from '../account/syncStore'
import { ClientStore, IntelligenceStore } from '../business/clientStore'
import { LeadStore } from '../business/leadStore'
import { startApprovalListeners } from '../chat/approvalStore'
import { startChatListeners } from '../chat/chatStore'
import { startPlanListener } from '../chat/planStore'
import { DocumentStore, WorkspaceStore } from '../code/workspaceStore'
import { listen } from '../frame/bridge'
import { SERVICE_ORIGIN } from '../frame/buildSettings'
import { installErrorReporting } from '../frame/errorReporting'
import { listenUntilReleased } from '../frame/useListen'
import { SettingsStore } from '../config/settingsStore'
import { showBackgroundFailure } from './backgroundFailure'
import { SkillPackStore } from '../skills/skillPackStore'
import { TaskStore } from '../tasks/taskStore'
import { installSpokenReplies } from '../voice/spokenReplies'
import { VoiceStore } from '../voice/voiceStore'

const quietly = (p: Promise<unknown>) => {
  p.catch((e) => console.error(e))
}

/** Starts everything; returns what stops the poll, the watches and the handlers. */
export function startRoot(): () => void {
  installSpokenReplies()
  startChatListeners()
  startApprovalListeners()
  startPlanListener()

  quietly(AuthStore.getState().checkAuth())
  const stopPoll = LocalModelStore.getState().pollStatus()
  quietly(AdminBuildStore.getState().checkAdmin())
  quietly(SyncStore.getState().fetchSyncStatus())
  quietly(SettingsStore.getState().loadAll())
  quietly(WorkspaceStore.getState().loadAll())
  quietly(DocumentStore.getState().detectApps())
  quietly(VoiceStore.getState().initialize())
  quietly(TaskStore.getState().initialize())
  quietly(SkillPackStore.getState().loadPersistedState())

  const stops: (() => void)[] = [stopPoll]

  stops.push(
    ClientStore.subscribe((state, previous) => {
      const client = state.summary.data?.client
      if (client && client !== previous.summary.data?.client) SiteStore.getState().deriveSites(client)
    }),
  )
  stops.push(
    SiteStore.subscribe((state, previous) => {
      const domain = state.activeSiteDomain
      if (!domain || domain === previous.activeSiteDomain) return
      const ws = WorkspaceStore.getState()
      const match = ws.workspaces.find((w) => w.site === domain)
      if (match) ws.setActiveWorkspace(match.id)
    }),
  )
  // Signing out empties the task list; a later sign-in reads it again, so tasks the back end
  // still records (running ones included) show without a restart. The start-up check's own
  // answer is left out: the tasks were read at start.
  stops.push(
    AuthStore.subscribe((state, previous) => {
      if (isSignedIn(state) && !isSignedIn(previous) && previous.session.status === 'ready')
        quietly(TaskStore.getState().fetchTasks())
    }),
  )
  stops.push(SyncStore.getState().startListening(() => void afterSync(), afterSyncPart))
  stops.push(listenUntilReleased('session-expired', () => void AuthStore.getState().logout(), listen))
  stops.push(listenUntilReleased('orlo-settings-changed', () => void SettingsStore.getState().reread(), listen))
  stops.push(listenUntilReleased('background-failure', ({ payload }) => showBackgroundFailure(payload), listen))
  stops.push(installErrorReporting())

  return () => stops.forEach((stop) => stop())
}

/**
 * After a part of a running sync was stored: the stores that show it read it again, so that a
 * page fills as the sync goes (the client list first; the pages then read the rest of the
 * active client). The product reports say themselves (`product-updated`).
 */
export function afterSyncPart(step: string): void {
  const clients = ClientStore.getState()
  const active = clients.activeClientId
  if (step === 'clients') quietly(clients.fetchClients())
  else if (step === 'summaries' && active) quietly(clients.fetchClientSummary(active))
  else if (step === 'activity' && active) quietly(clients.fetchActivityFeed(active))
  else if (step === 'insights') {
    quietly(IntelligenceStore.getState().fetchInsights(''))
    if (active) quietly(IntelligenceStore.getState().fetchInsights(active))
  } else if (step === 'leads') {
    const leads = LeadStore.getState()
    if (leads.clientId) quietly(leads.fetchLeads(leads.clientId))
  }
}

/** After a finished sync: reload clients (and configure the products server), and insights. */
export async function afterSync(): Promise<void> {
  const clients = ClientStore.getState()
  const reload = clients.fetchClients().then(() => {
    const first = ClientStore.getState().clients.data?.[0]
    if (first && Array.isArray(first.products) && first.products.length > 0) {
      const base = AuthStore.getState().session.data?.base_url || SERVICE_ORIGIN
      return SettingsStore.getState().configureProductsMcp(first.products, '', base)
    }
  })
  await Promise.all([reload, IntelligenceStore.getState().fetchInsights('')]).catch((e) => console.error(e))
}
