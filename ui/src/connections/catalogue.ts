// The tool-server catalogue, the credential field templates and the pure rules of the
// Connections page: searching, badges, ids of added servers, and which variables are secrets.
import type { McpServer } from '../config/settingsDocument'
import { isLoopbackHost } from '../integrations/urlChecks'

export interface CredentialField {
  key: string
  label: string
  placeholder: string
}

export interface CatalogueEntry {
  id: string
  name: string
  description: string
  publisher: string
  category: string
  icon: string
  featured: boolean
  transport: 'stdio'
  command: string
  args: string[]
  envVars?: CredentialField[]
}

const field = (key: string, label: string, placeholder = ''): CredentialField => ({ key, label, placeholder })

function entry(
  id: string,
  name: string,
  publisher: string,
  category: string,
  featured: boolean,
  pkg: string,
  icon: string,
  description: string,
  envVars?: CredentialField[],
  extraArgs: string[] = [],
): CatalogueEntry {
  return {
    id,
    name,
    description,
    publisher,
    category,
    icon,
    featured,
    transport: 'stdio',
    command: 'npx',
    args: ['-y', pkg, ...extraArgs],
    ...(envVars ? { envVars } : {}),
  }
}

const SERVICE_ACCOUNT = field('GOOGLE_APPLICATION_CREDENTIALS', 'Service Account Key (JSON path)', '/path/to/service-account.json')
const OAUTH_PATH = field('GOOGLE_OAUTH_CREDENTIALS', 'Google OAuth Credentials (JSON path)', '/path/to/credentials.json')

export const MarketplaceCatalog: CatalogueEntry[] = [
  entry('stripe-mcp', 'Stripe', 'Stripe', 'Finance', true, '@stripe/mcp', '💳',
    'Manage payments, subscriptions, invoices, and customer data via Stripe API',
    [field('STRIPE_SECRET_KEY', 'Stripe Secret Key', 'sk_live_...')], ['--tools=all']),
  entry('notion-mcp', 'Notion', 'Notion', 'Productivity', true, '@notionhq/notion-mcp-server', '📝',
    'Read and write Notion pages, databases, and blocks',
    [field('NOTION_TOKEN', 'Notion Integration Token', 'ntn_...')]),
  entry('linear-mcp', 'Linear', 'Linear', 'Productivity', false, 'mcp-server-linear', '📋',
    'Manage issues, projects, cycles, and team workflows in Linear',
    [field('LINEAR_ACCESS_TOKEN', 'Linear Access Token', 'lin_api_...')]),
  entry('calendar-mcp', 'Google Calendar', 'Community', 'Productivity', false, 'mcp-server-google-calendar', '📅',
    'Read and create calendar events, check availability, set reminders', [OAUTH_PATH]),
  entry('airtable-mcp', 'Airtable', 'Community', 'Productivity', false, 'airtable-mcp-server', '📊',
    'Read and write to Airtable bases, tables, and views',
    [field('AIRTABLE_API_KEY', 'Airtable API Key', 'pat...')]),
  entry('jira-mcp', 'Jira', 'Community', 'Productivity', false, '@aashari/mcp-server-atlassian-jira', '📋',
    'Manage issues, sprints, boards, and project workflows in Atlassian Jira',
    [
      field('ATLASSIAN_SITE_URL', 'Atlassian Site URL', 'https://your-company.atlassian.net'),
      field('ATLASSIAN_USER_EMAIL', 'User Email'),
      field('ATLASSIAN_API_TOKEN', 'API Token'),
    ]),
  entry('bigquery-mcp', 'BigQuery', 'Community', 'Data', false, 'bigquery-mcp-server', '🔍',
    'Query Google BigQuery datasets, manage tables, and run analytics',
    [SERVICE_ACCOUNT, field('BIGQUERY_PROJECT_ID', 'BigQuery Project ID', 'my-project-id')]),
  entry('analytics-mcp', 'Google Analytics', 'Community', 'Data', false, 'mcp-server-google-analytics', '📈',
    'Pull website traffic data, conversion metrics, and audience insights',
    [SERVICE_ACCOUNT, field('GA_PROPERTY_ID', 'GA4 Property ID', '123456789')]),
  entry('email-mcp', 'Email (SMTP/IMAP)', 'Community', 'Communication', false, '@martinzarfl/mail-mcp', '✉️',
    'Send and read emails via IMAP/SMTP — works with any email provider',
    [
      field('SMTP_HOST', 'SMTP Host', 'smtp.gmail.com'),
      field('SMTP_PORT', 'SMTP Port', '587'),
      field('SMTP_USER', 'SMTP Username'),
      field('SMTP_PASS', 'SMTP Password'),
    ]),
  entry('gmail-mcp', 'Gmail', 'Community', 'Communication', false, 'mcp-server-gmail', '📧',
    'Read, send, search, and organize Gmail messages via Google API', [OAUTH_PATH]),
  entry('twilio-mcp', 'Twilio', 'Twilio', 'Communication', false, '@twilio-alpha/mcp', '📱',
    'Send SMS, make calls, manage phone numbers and messaging services',
    [field('TWILIO_ACCOUNT_SID', 'Account SID', 'AC...'), field('TWILIO_API_KEY', 'API Key'), field('TWILIO_API_SECRET', 'API Secret')]),
  entry('docker-mcp', 'Docker', 'Community', 'Developer', false, 'docker-mcp-server', '🐳',
    'Manage containers, images, networks, and compose stacks'),
  entry('vercel-mcp', 'Vercel', 'Community', 'Developer', false, 'vercel-mcp-server', '▲',
    'Deploy, manage projects, check build status, configure domains', [field('VERCEL_TOKEN', 'Vercel Token')]),
  entry('memory-mcp', 'Memory', 'Anthropic', 'Research', true, '@modelcontextprotocol/server-memory', '🧠',
    'Persistent knowledge graph — remembers facts, preferences, and context across sessions'),
  entry('brave-search', 'Brave Search', 'Brave', 'Research', false, '@modelcontextprotocol/server-brave-search', '🦁',
    'Privacy-focused web search with AI summaries', [field('BRAVE_API_KEY', 'Brave Search API Key')]),
  entry('gdrive-mcp', 'Google Drive & Docs', 'Community', 'Productivity', false, 'mcp-google-docs', '📁',
    'Access, create, search, and manage files in Google Drive, Docs, and Sheets',
    [field('GOOGLE_CLIENT_ID', 'Google Client ID'), field('GOOGLE_CLIENT_SECRET', 'Google Client Secret')]),
  entry('figma-mcp', 'Figma', 'Community', 'Developer', false, 'figma-developer-mcp', '🎨',
    'Access Figma files, components, styles, and design tokens', [field('FIGMA_API_KEY', 'Figma API Key')]),
  entry('shopify-mcp', 'Shopify', 'Shopify', 'E-Commerce', false, '@shopify/dev-mcp', '🛒',
    'Manage products, orders, customers, and inventory in your Shopify store',
    [field('SHOPIFY_STORE', 'Store Domain', 'your-store.myshopify.com'), field('SHOPIFY_TOKEN', 'Admin API Token', 'shpat_...')]),
  entry('hubspot-mcp', 'HubSpot', 'HubSpot', 'Marketing', false, '@hubspot/mcp-server', '🟠',
    'CRM contacts, deals, marketing emails, and analytics',
    [field('HUBSPOT_ACCESS_TOKEN', 'HubSpot Access Token', 'pat-na1-...')]),
  entry('mailchimp-mcp', 'Mailchimp', 'Community', 'Marketing', false, '@agentx-ai/mailchimp-mcp-server', '🐵',
    'Manage email campaigns, audiences, templates, and automations',
    [field('MAILCHIMP_API_KEY', 'Mailchimp API Key'), field('MAILCHIMP_SERVER_PREFIX', 'Server Prefix', 'us1')]),
  entry('semrush-mcp', 'SEMrush', 'Community', 'Marketing', false, 'semrush-mcp', '🔎',
    'SEO analysis, keyword research, backlink data, and competitor insights', [field('SEMRUSH_API_KEY', 'SEMrush API Key')]),
]

export const MarketplaceCategories = [
  'All',
  'Featured',
  'Finance',
  'Productivity',
  'Data',
  'Communication',
  'Developer',
  'Research',
  'E-Commerce',
  'Marketing',
]

/** The catalogue entries offered: not installed, of the chip, and matching the search as typed. */
export function filterCatalogue(installedIds: string[], chip: string, search: string): CatalogueEntry[] {
  const installed = new Set(installedIds)
  const q = search.toLowerCase()
  return MarketplaceCatalog.filter((e) => {
    if (installed.has(e.id)) return false
    if (chip === 'Featured' && !e.featured) return false
    if (chip !== 'All' && chip !== 'Featured' && e.category !== chip) return false
    if (search === '') return true
    return [e.name, e.description, e.publisher, e.category].some((t) => t.toLowerCase().includes(q))
  })
}

/** The record the marketplace adds for an entry; credential values never go into it. */
export function marketplaceRecord(e: CatalogueEntry): McpServer {
  const keys = (e.envVars ?? []).map((f) => f.key)
  return {
    id: e.id,
    name: e.name,
    description: e.description,
    transport: e.transport,
    command: e.command ?? '',
    args: e.args ?? [],
    category: e.category,
    icon: e.icon,
    envVars: Object.fromEntries(keys.map((k) => [k, ''])),
    ...(keys.length ? { secureKeys: keys } : {}),
    enabled: false,
    builtin: false,
    source: 'marketplace',
  }
}

/** Lower-case letters and digits, every other run one hyphen, none at the ends. */
export function slug(name: string): string {
  return name
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-|-$/g, '')
}

export function externalServerId(name: string, nowMs: number): string {
  return `ext-${slug(name)}-${nowMs.toString(36)}`
}

/** Arguments typed as one text: split at runs of white space, empty pieces dropped. */
export function splitArgs(text: string): string[] {
  return text.split(/\s+/).filter((a) => a !== '')
}

/** Servers whose name or description holds the search text; a blank search keeps them all. */
export function searchServers(servers: McpServer[], search: string): McpServer[] {
  if (search.trim() === '') return servers
  const q = search.toLowerCase()
  return servers.filter((s) => (s.name ?? '').toLowerCase().includes(q) || (s.description ?? '').toLowerCase().includes(q))
}

export interface RunStatus {
  status: string
  toolCount: number
  error: string
}

/**
 * The status badge of a card: none for a disabled server; for an enabled one what runs, as
 * last read or told (`run` undefined while nothing is known), or that its start is under way.
 * `readError` is set when what runs could not be read.
 */
export function statusBadge(
  enabled: boolean,
  run: RunStatus | undefined,
  opts: { starting?: boolean; readError?: string } = {},
): { text: string; color: string; bg: string } | null {
  if (!enabled) return null
  // A shipped server this build cannot run: not started, whatever its switch says.
  if (run?.status === 'unavailable') return { text: 'Not available in this build', color: '#6b6b6b', bg: '#F5F5F5' }
  // The page's own start, or one the back end says is due (the launch's, a synchronisation's).
  if (opts.starting || run?.status === 'starting') return { text: 'Starting…', color: '#6b6b6b', bg: '#F5F5F5' }
  if (run?.status === 'running')
    return { text: `Running (${run.toolCount} ${run.toolCount === 1 ? 'tool' : 'tools'})`, color: '#047857', bg: '#ECFDF5' }
  if (run?.status === 'error') return { text: 'Error', color: '#B91C1C', bg: '#FEF2F2' }
  // Its stored keys are not read yet (a keyring locked or starting): it starts once they are.
  if (run?.status === 'waiting') return { text: 'Waiting for its keys…', color: '#92400E', bg: '#FFFBEB' }
  if (run?.status === 'stopped') return { text: 'Stopped', color: '#6b6b6b', bg: '#F5F5F5' }
  if (opts.readError) return { text: 'Status unknown', color: '#6b6b6b', bg: '#F5F5F5' }
  return null
}

/** Why a switched-on server is not running when nothing says it failed: it ended after it ran. */
export const STOPPED_REASON =
  'Switched on but not running: the server ended on its own or was stopped outside ORLO. Switch it off and on again to start it.'
/** After the words of a server that said why it ended. */
export const STOPPED_AGAIN = 'Switch it off and on again to start it.'

/** Whether the back end says this build cannot run the server. */
export const unavailableHere = (run: RunStatus | undefined): boolean => run?.status === 'unavailable'

export interface CredentialTemplate {
  label: string
  placeholder: string
  link?: { url: string; text: string }
}

export const CredentialTemplates: Record<string, CredentialTemplate> = {
  GITHUB_PERSONAL_ACCESS_TOKEN: {
    label: 'Personal Access Token',
    placeholder: 'ghp_xxxxxxxxxxxxxxxxxxxx',
    link: { url: 'https://github.com/settings/tokens', text: 'Create token on GitHub' },
  },
  SLACK_BOT_TOKEN: {
    label: 'Bot Token',
    placeholder: 'xoxb-xxxxxxxxxxxx',
    link: { url: 'https://api.slack.com/apps', text: 'Create app on Slack' },
  },
  SLACK_TEAM_ID: { label: 'Team / Workspace ID', placeholder: 'T0XXXXXXXXX' },
  BRAVE_API_KEY: {
    label: 'API Key',
    placeholder: 'BSAxxxxxxxxxxxxxxxx',
    link: { url: 'https://brave.com/search/api/', text: 'Get API key' },
  },
  NOTION_API_KEY: { label: 'Integration Token', placeholder: 'ntn_...' },
  STRIPE_API_KEY: { label: 'Secret Key', placeholder: 'sk_test_...' },
  OPENAI_API_KEY: { label: 'API Key', placeholder: 'sk-...' },
  ANTHROPIC_API_KEY: { label: 'API Key', placeholder: 'sk-ant-...' },
}

/** A credential field's label: the template's, else the key with spaces and initial capitals. */
export function credentialLabel(key: string): string {
  const t = CredentialTemplates[key]
  if (t) return t.label
  return key.replace(/_/g, ' ').replace(/(^|\s)(\S)/g, (_m, space: string, c: string) => space + c.toUpperCase())
}

/**
 * Why a remote server's address cannot be used, or null when it can: it must be an http(s)
 * address without a user:password part, and plain http only on this machine.
 */
export function serverUrlProblem(text: string): string | null {
  let url: URL
  try {
    url = new URL(text.trim())
  } catch {
    return 'Enter a full address, such as https://example.com/mcp/sse'
  }
  if (url.protocol !== 'https:' && url.protocol !== 'http:') return 'The address must start with https://'
  if (url.username || url.password) return 'Remove the user name and password from the address'
  if (url.protocol === 'http:' && !isLoopbackHost(url.hostname)) return 'Use https:// (plain http only for this computer)'
  return null
}
