// Connecting an integration through the back end: the credential files of Google and Microsoft
// and the tool servers they configure, or Slack's authorisation page in the user's browser.
import { openUrl } from '../frame/bridge'
import { call } from '../frame/commands'
import type { Integration } from '../config/settingsDocument'
import { SettingsStore } from '../config/settingsStore'
import { serverChanges, type KindId } from './integrationKinds'

/** Configures the tool servers of a kind from the connection's values; rejects when the settings could not be saved. */
async function configureServers(kind: KindId, integration: Integration, values: Record<string, string>) {
  const store = SettingsStore.getState()
  for (const change of serverChanges(kind, integration, values, store.mcpServers)) {
    if (change.kind === 'add') {
      await store.addMcpServer(change.server)
      continue
    }
    await store.updateMcpServer(change.id, { secureKeys: change.secureKeys })
    await store.updateMcpServerEnvVars(change.id, change.envVars)
    if (change.enable) await store.toggleMcp(change.id)
  }
  const failure = SettingsStore.getState().saveError
  if (failure) throw new Error(`Failed to save settings: ${failure}`)
}

/** Writes the kind's credential file and configures its servers; rejects with the back end's text. */
export async function connectWithFiles(kind: 'google' | 'microsoft', integration: Integration): Promise<void> {
  if (kind === 'google') {
    const path = await call('write_google_credentials')
    await configureServers('google', integration, { GOOGLE_OAUTH_CREDENTIALS: path })
  } else {
    await call('write_microsoft_credentials')
    await configureServers('microsoft', integration, { MSGRAPH_TENANT_ID: 'common' })
  }
}

/** Opens Slack's authorisation page in the user's browser; rejects with the back end's text. */
export async function openSlackAuthorization(): Promise<void> {
  await openUrl(await call('slack_authorize_url'))
}
