// The connection kinds of integrations: what their dialog says, which tool servers a connection
// configures, and which it switches off on disconnect.
import type { Integration, McpServer } from '../config/settingsDocument'

export type KindId = 'google' | 'microsoft' | 'slack'

export interface ConnectionKind {
  title: string
  description: string
  providerWord: string
  access: [string, string][]
}

export const CONNECTION_KINDS: Record<KindId, ConnectionKind> = {
  google: {
    title: 'Connect Google Workspace',
    description:
      'Sign in with your Google account to give ORLO access to Gmail, Calendar, Drive, Docs, Sheets, and Slides.',
    providerWord: 'Google',
    access: [
      ['Gmail', 'Read, send, and manage email'],
      ['Calendar', 'View and create events'],
      ['Drive', 'Access and manage files'],
      ['Docs', 'Read and create documents'],
      ['Sheets', 'Read and create spreadsheets'],
      ['Slides', 'Read and create presentations'],
    ],
  },
  microsoft: {
    title: 'Connect Microsoft 365',
    description:
      'Sign in with your Microsoft account to give ORLO access to Outlook, Calendar, OneDrive, Word, Excel, and Teams.',
    providerWord: 'Microsoft',
    access: [
      ['Outlook', 'Read and send email'],
      ['Calendar', 'View and manage events'],
      ['OneDrive', 'Access and manage files'],
      ['Word', 'Read and create documents'],
      ['Excel', 'Read and create spreadsheets'],
      ['Teams', 'Access messages and channels'],
    ],
  },
  slack: {
    title: 'Connect Slack',
    description: 'Add ORLO to your Slack workspace to read messages, send updates, and manage files.',
    providerWord: 'Slack',
    access: [
      ['Messages', 'Read and send messages'],
      ['Channels', 'Browse and monitor channels'],
      ['Files', 'Upload and access files'],
      ['DMs', 'Read direct messages'],
      ['Users', 'View team directory'],
      ['Threads', 'Follow conversations'],
    ],
  },
}

export function connectionKind(type: string): ConnectionKind | null {
  return (CONNECTION_KINDS as Record<string, ConnectionKind>)[type] ?? null
}

interface KindServer {
  id: string
  name: string
  description: string
  args: string[]
  /** Environment variable → connection value it takes. */
  env: Record<string, string>
  /** Variables the back end keeps in the credential store for this server. */
  stored: string[]
}

export const KIND_SERVERS: Record<KindId, KindServer[]> = {
  google: [
    {
      id: 'google-gmail',
      name: 'Gmail',
      description: 'Read, send, search, and organize email',
      args: ['-y', 'mcp-server-gmail'],
      env: { GOOGLE_OAUTH_CREDENTIALS: 'GOOGLE_OAUTH_CREDENTIALS' },
      stored: [],
    },
    {
      id: 'google-calendar',
      name: 'Google Calendar',
      description: 'Read and create calendar events, check availability',
      args: ['-y', 'mcp-server-google-calendar'],
      env: { GOOGLE_OAUTH_CREDENTIALS: 'GOOGLE_OAUTH_CREDENTIALS' },
      stored: [],
    },
    {
      id: 'google-drive',
      name: 'Google Drive & Docs',
      description: 'Access Drive, Docs, Sheets, and Slides — read and write',
      args: ['-y', 'mcp-google-docs'],
      env: { GOOGLE_CLIENT_ID: 'GOOGLE_CLIENT_ID', GOOGLE_CLIENT_SECRET: 'GOOGLE_CLIENT_SECRET' },
      stored: ['GOOGLE_CLIENT_ID', 'GOOGLE_CLIENT_SECRET'],
    },
  ],
  microsoft: [
    {
      id: 'microsoft-graph',
      name: 'Microsoft Graph',
      description: 'Access Outlook, Calendar, OneDrive, Word, Excel, and Teams',
      args: ['-y', 'mcp-server-microsoft-graph'],
      env: { MSGRAPH_CLIENT_ID: 'MSGRAPH_CLIENT_ID', MSGRAPH_TENANT_ID: 'MSGRAPH_TENANT_ID', MSGRAPH_CLIENT_SECRET: 'MSGRAPH_CLIENT_SECRET' },
      stored: ['MSGRAPH_CLIENT_ID', 'MSGRAPH_CLIENT_SECRET'],
    },
  ],
  slack: [
    {
      id: 'slack',
      name: 'Slack',
      description: 'Send messages, read channels, manage workflows in Slack',
      args: ['-y', '@modelcontextprotocol/server-slack'],
      env: { SLACK_BOT_TOKEN: 'SLACK_BOT_TOKEN', SLACK_TEAM_ID: 'SLACK_TEAM_ID' },
      stored: ['SLACK_BOT_TOKEN'],
    },
  ],
}

export const SWITCH_OFF: Record<KindId, string[]> = {
  google: ['google-gmail', 'google-calendar', 'google-drive'],
  microsoft: ['microsoft-graph'],
  slack: ['slack'],
}

export type ServerChange =
  | { kind: 'update'; id: string; envVars: Record<string, string>; secureKeys: string[]; enable: boolean }
  | { kind: 'add'; server: McpServer }

/**
 * What configuring a kind's servers does to the server list. Values the back end keeps in the
 * credential store are written empty and listed in `secureKeys`.
 */
export function serverChanges(
  kind: KindId,
  integration: Integration,
  values: Record<string, string>,
  existing: McpServer[],
): ServerChange[] {
  return KIND_SERVERS[kind].map((spec) => {
    const envVars: Record<string, string> = {}
    for (const [variable, from] of Object.entries(spec.env))
      envVars[variable] = spec.stored.includes(variable) ? '' : (values[from] ?? values[variable] ?? '')
    const current = existing.find((s) => s.id === spec.id)
    if (current) {
      const secureKeys = [...new Set([...(current.secureKeys ?? []), ...spec.stored])]
      return { kind: 'update', id: spec.id, envVars, secureKeys, enable: !current.enabled }
    }
    return {
      kind: 'add',
      server: {
        id: spec.id,
        name: spec.name,
        description: spec.description,
        transport: 'stdio',
        command: 'npx',
        args: spec.args,
        envVars,
        ...(spec.stored.length ? { secureKeys: spec.stored } : {}),
        enabled: true,
        builtin: false,
        source: 'marketplace',
        category: integration.name,
      },
    }
  })
}

/** A custom integration from the form's two fields, or null while the name is blank. */
export function customIntegration(name: string, services: string, now = Date.now()): Integration | null {
  if (!name.trim()) return null
  return {
    id: `custom-${now}`,
    name: name.trim(),
    type: 'custom',
    connected: false,
    services: services
      .split(',')
      .map((s) => s.trim())
      .filter(Boolean),
  }
}
