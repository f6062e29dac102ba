import { describe, expect, it } from 'vitest'
import { defaultDocument, documentText } from '../config/settingsDocument'
import { customIntegration, serverChanges } from './integrationKinds'

const google = defaultDocument().integrations[0]
const microsoft = defaultDocument().integrations[1]

describe('serverChanges', () => {
  it('adds the Google servers with the credentials path and no registration value', () => {
    const changes = serverChanges('google', google, { GOOGLE_OAUTH_CREDENTIALS: '/data/google/credentials.json' }, [])
    expect(changes.map((c) => (c.kind === 'add' ? c.server.id : c.id))).toEqual(['google-gmail', 'google-calendar', 'google-drive'])
    const [gmail, , drive] = changes.map((c) => (c.kind === 'add' ? c.server : null))
    expect(gmail?.envVars).toEqual({ GOOGLE_OAUTH_CREDENTIALS: '/data/google/credentials.json' })
    expect(drive).toMatchObject({
      envVars: { GOOGLE_CLIENT_ID: '', GOOGLE_CLIENT_SECRET: '' },
      secureKeys: ['GOOGLE_CLIENT_ID', 'GOOGLE_CLIENT_SECRET'],
      source: 'marketplace',
      category: 'Google Workspace',
      enabled: true,
      command: 'npx',
      args: ['-y', 'mcp-google-docs'],
    })
  })

  it('a second connection updates the existing entries and enables the disabled ones', () => {
    const first = serverChanges('google', google, {}, []).map((c) => (c.kind === 'add' ? c.server : null)!)
    first[1] = { ...first[1], enabled: false }
    const again = serverChanges('google', google, { GOOGLE_OAUTH_CREDENTIALS: '/p' }, first)
    expect(again.every((c) => c.kind === 'update')).toBe(true)
    expect(again.map((c) => c.kind === 'update' && c.enable)).toEqual([false, true, false])
  })

  it('the saved document never carries the Microsoft client secret', () => {
    const [change] = serverChanges('microsoft', microsoft, { MSGRAPH_TENANT_ID: 'common', MSGRAPH_CLIENT_SECRET: 'leak' }, [])
    const doc = { ...defaultDocument(), mcpServers: [change.kind === 'add' ? change.server : defaultDocument().mcpServers[0]] }
    const text = documentText(doc)
    expect(text).not.toContain('leak')
    expect(JSON.parse(text).mcpServers[0].envVars).toEqual({ MSGRAPH_CLIENT_ID: '', MSGRAPH_TENANT_ID: 'common', MSGRAPH_CLIENT_SECRET: '' })
  })
})

describe('customIntegration', () => {
  it.each([
    ['Jira', 'Boards, , Issues', { name: 'Jira', services: ['Boards', 'Issues'] }],
    ['  Notion ', '', { name: 'Notion', services: [] }],
    ['   ', 'Boards', null],
  ])('%j %j', (name, services, expected) => {
    const made = customIntegration(name, services, 42)
    if (expected === null) expect(made).toBeNull()
    else expect(made).toEqual({ id: 'custom-42', type: 'custom', connected: false, ...expected })
  })
})
