import { describe, expect, it } from 'vitest'
import { credentialKeys, defaultMcpServers, looksSecret } from '../config/settingsDocument'
import {
  MarketplaceCatalog,
  credentialLabel,
  externalServerId,
  filterCatalogue,
  marketplaceRecord,
  searchServers,
  serverUrlProblem,
  splitArgs,
  statusBadge,
} from './catalogue'

describe('secret environment names', () => {
  it.each([
    ['GITHUB_PERSONAL_ACCESS_TOKEN', true],
    ['SLACK_BOT_TOKEN', true],
    ['BRAVE_API_KEY', true],
    ['GOOGLE_CLIENT_SECRET', true],
    ['SMTP_PASS', true],
    ['DB_PASSWORD', true],
    ['GOOGLE_OAUTH_CREDENTIALS', true],
    ['my_api_key', true],
    ['SshKeyPath', true],
    ['SLACK_TEAM_ID', false],
    ['ORLO_API_BASE_URL', false],
    ['SMTP_HOST', false],
    ['SMTP_PORT', false],
    ['GA_PROPERTY_ID', false],
    ['', false],
  ])('%s → %s', (key, secret) => expect(looksSecret(key)).toBe(secret))

  it('keeps listed keys first and adds the variables that look secret', () => {
    expect(
      credentialKeys({ envVars: { SLACK_BOT_TOKEN: '', SLACK_TEAM_ID: 'T1', API_SECRET: 'x' }, secureKeys: ['SLACK_BOT_TOKEN'] }),
    ).toEqual(['SLACK_BOT_TOKEN', 'API_SECRET'])
    expect(credentialKeys({})).toEqual([])
  })
})

describe('catalogue filter', () => {
  const ids = (list: { id: string }[]) => list.map((e) => e.id)
  it.each([
    ['All, no search: the whole catalogue', [], 'All', '', MarketplaceCatalog.map((e) => e.id)],
    ['Featured with "memory"', [], 'Featured', 'memory', ['memory-mcp']],
    ['Finance with an empty search', [], 'Finance', '', ['stripe-mcp']],
    ['an installed id is never offered', ['brave-search'], 'Research', '', ['memory-mcp']],
    ['"Research" is found in the category too', [], 'All', 'research', ['memory-mcp', 'brave-search', 'semrush-mcp']],
    ['one space keeps what the chip allows', [], 'Marketing', ' ', ['hubspot-mcp', 'mailchimp-mcp', 'semrush-mcp']],
    ['the search reads the publisher, case folded', [], 'All', 'TWILIO', ['twilio-mcp']],
    ['the search reads the category', [], 'All', 'e-commerce', ['shopify-mcp']],
    ['nothing matches', [], 'All', 'zzz', []],
  ])('%s', (_what, installed, chip, search, expected) => {
    expect(ids(filterCatalogue(installed as string[], chip as string, search as string))).toEqual(expected)
  })

  it('has twenty-one entries that run through npx, Stripe with every tool', () => {
    expect(MarketplaceCatalog).toHaveLength(21)
    expect(MarketplaceCatalog.every((e) => e.command === 'npx' && e.args[0] === '-y')).toBe(true)
    expect(MarketplaceCatalog.find((e) => e.id === 'stripe-mcp')!.args).toEqual(['-y', '@stripe/mcp', '--tools=all'])
    expect(MarketplaceCatalog.filter((e) => e.featured).map((e) => e.id)).toEqual(['stripe-mcp', 'notion-mcp', 'memory-mcp'])
  })

  it('adds records whose credential values stay empty', () => {
    const jira = marketplaceRecord(MarketplaceCatalog.find((e) => e.id === 'jira-mcp')!)
    expect(jira.envVars).toEqual({ ATLASSIAN_SITE_URL: '', ATLASSIAN_USER_EMAIL: '', ATLASSIAN_API_TOKEN: '' })
    expect(jira.secureKeys).toEqual(['ATLASSIAN_SITE_URL', 'ATLASSIAN_USER_EMAIL', 'ATLASSIAN_API_TOKEN'])
    const docker = marketplaceRecord(MarketplaceCatalog.find((e) => e.id === 'docker-mcp')!)
    expect(docker.envVars).toEqual({})
    expect('secureKeys' in docker).toBe(false)
    expect([docker.enabled, docker.builtin, docker.source]).toEqual([false, false, 'marketplace'])
  })
})

describe('server rules', () => {
  it('makes external ids from the name and the time in base 36', () => {
    expect(externalServerId('  My Tools!! ', 1700000000000)).toBe(`ext-my-tools-${(1700000000000).toString(36)}`)
    expect(externalServerId('Ünïcode -- Tools', 35)).toBe('ext-n-code-tools-z')
  })

  it('splits arguments at runs of white space', () => {
    expect(splitArgs('  -y   @scope/pkg\t--flag  ')).toEqual(['-y', '@scope/pkg', '--flag'])
    expect(splitArgs('   ')).toEqual([])
  })

  it('labels credential fields from the templates or the key', () => {
    expect(credentialLabel('SLACK_BOT_TOKEN')).toBe('Bot Token')
    expect(credentialLabel('ATLASSIAN_API_TOKEN')).toBe('ATLASSIAN API TOKEN')
    expect(credentialLabel('my_api_key')).toBe('My Api Key')
  })

  it('searches names and descriptions; a blank search keeps all', () => {
    const servers = defaultMcpServers()
    expect(searchServers(servers, '   ')).toHaveLength(servers.length)
    expect(searchServers(servers, 'KNOWLEDGE GRAPH').map((s) => s.id)).toEqual(['memory'])
    expect(searchServers(servers, 'nothing like this')).toEqual([])
  })

  const run = (status: string, toolCount = 0, error = '') => ({ status, toolCount, error })
  it.each([
    ['disabled, whatever runs', false, run('running', 3), {}, null],
    ['nothing known yet', true, undefined, {}, null],
    ['read failed', true, undefined, { readError: 'bridge gone' }, 'Status unknown'],
    ['stopped (never a stored "Enabled")', true, run('stopped'), {}, 'Stopped'],
    ['running', true, run('running', 3), {}, 'Running (3 tools)'],
    ['failed', true, run('error', 0, 'boom'), {}, 'Error'],
    ['waiting for the credential store', true, run('waiting', 0, 'Waiting for its stored credentials: …'), {}, 'Waiting for its keys…'],
    ['a start the back end says is due', true, run('starting'), {}, 'Starting…'],
    ['a start under way over an older failure', true, run('error', 0, 'boom'), { starting: true }, 'Starting…'],
    ['an event is newer than a failed read', true, run('running', 1), { readError: 'x' }, 'Running (1 tool)'],
    ['a server this build cannot run', true, run('unavailable', 0, 'Not available in this build: …'), {}, 'Not available in this build'],
    ['the same, whatever start the page thinks is due', true, run('unavailable'), { starting: true }, 'Not available in this build'],
  ])('badge: %s', (_name, enabled, r, opts, text) => {
    expect(statusBadge(enabled, r, opts)?.text ?? null).toBe(text)
  })

  it.each([
    ['https://tools.example.com/mcp/sse', null],
    ['http://127.0.0.1:4100/sse', null],
    ['http://localhost:4100/sse', null],
    ['http://[::1]:4100/sse', null],
    ['http://tools.example.com/sse', 'Use https:// (plain http only for this computer)'],
    ['https://user:secret@tools.example.com/sse', 'Remove the user name and password from the address'],
    ['http://user@127.0.0.1/sse', 'Remove the user name and password from the address'],
    ['ftp://tools.example.com/sse', 'The address must start with https://'],
    ['tools.example.com/sse', 'Enter a full address, such as https://example.com/mcp/sse'],
  ])('remote address %s', (url, problem) => expect(serverUrlProblem(url)).toBe(problem))
})
