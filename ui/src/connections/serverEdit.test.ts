import { describe, expect, it } from 'vitest'
import type { McpServer } from '../config/settingsDocument'
import { SettingsStore } from '../config/settingsStore'
import { fakeBackend } from '../test/fakeBackend'
import { draftOf, planEdit, saveServerEdit, type EditDraft } from './serverEdit'

const local: McpServer = { id: 'l', name: 'L', description: 'd', transport: 'stdio', command: 'node', args: ['a.js', '-v'], enabled: true, builtin: false, source: 'custom', category: '' }
const http: McpServer = {
  id: 'h',
  name: 'H',
  description: '',
  transport: 'http',
  url: 'https://tools.example/mcp',
  headers: { Authorization: '', 'X-Plain': 'p' },
  secureKeys: ['Authorization'],
  enabled: true,
  builtin: false,
  source: 'custom',
  category: '',
}

describe('planning an edit', () => {
  // Whether what the server runs with changed, and so whether a running one starts again.
  const cases: [string, McpServer, (d: EditDraft) => EditDraft, boolean][] = [
    ['nothing changed', local, (d) => d, false],
    ['the name and description only', local, (d) => ({ ...d, name: ' New ', description: 'other' }), false],
    ['the same arguments spaced otherwise', local, (d) => ({ ...d, args: '  a.js   -v ' }), false],
    ['the arguments', local, (d) => ({ ...d, args: 'b.js' }), true],
    ['the command', local, (d) => ({ ...d, command: 'python3' }), true],
    // An older record without a transport is a local server, as the back end reads it.
    ['the command of a record without a transport', { ...local, transport: undefined as unknown as 'stdio' }, (d) => ({ ...d, command: 'python3' }), true],
    ['the address', http, (d) => ({ ...d, url: 'https://tools.example/v2' }), true],
    ['the same address with spaces', http, (d) => ({ ...d, url: ' https://tools.example/mcp ' }), false],
    ['a stored header rotated', http, (d) => ({ ...d, headers: d.headers.map((r) => (r.key === 'Authorization' ? { ...r, value: 'Bearer n' } : r)) }), true],
    ['a header removed', http, (d) => ({ ...d, headers: d.headers.filter((r) => r.key !== 'X-Plain') }), true],
    ['an empty new header row', http, (d) => ({ ...d, headers: [...d.headers, { key: ' ', value: '', kept: false }] }), false],
  ]
  it.each(cases)('%s', (_name, server, edit, restart) => {
    expect(planEdit(server, edit(draftOf(server))).restart).toBe(restart)
  })

  it('keeps header values out of the record, a plain one as it was, and drops only stored keys of removed headers', () => {
    const withSecret = { ...http, headers: { ...http.headers, 'X-Key': '' }, secureKeys: ['Authorization', 'X-Key'] }
    const draft = draftOf(withSecret)
    const plan = planEdit(withSecret, {
      ...draft,
      headers: [
        ...draft.headers.filter((r) => r.key !== 'X-Key').map((r) => (r.key === 'Authorization' ? { ...r, value: 'Bearer n' } : r)),
        { key: ' X-New ', value: '', kept: false },
      ],
    })
    expect(plan.fields.headers).toEqual({ Authorization: '', 'X-Plain': 'p', 'X-New': '' })
    expect(plan.fields.secureKeys).toEqual(['Authorization', 'X-New'])
    expect(plan.secrets).toEqual([{ key: 'Authorization', value: 'Bearer n' }])
    expect(plan.dropped).toEqual(['X-Key'])
    // Removing the plain header leaves nothing to delete in the credential store.
    expect(planEdit(http, { ...draftOf(http), headers: [] }).dropped).toEqual(['Authorization'])
  })
})

describe('saving an edit', () => {
  const stored = { ...http, headers: { Authorization: '', 'X-Plain': 'p' } }
  // A plain header given a value becomes secret; the stored one is rotated.
  const edit = (d: EditDraft) => ({
    ...d,
    headers: d.headers.map((r) => ({ ...r, value: r.key === 'X-Plain' ? 'now-secret' : 'Bearer rotated' })),
  })
  const cases: [string, { refuse: 'credential' | 'record' | 'none' }, boolean, string[], string[][]][] = [
    // refused, saved?, credentials stored, credentials removed
    ['the new secret refused: nothing changes', { refuse: 'credential' }, false, [], []],
    ['the record refused: the new secret is taken out, the rotated one never sent', { refuse: 'record' }, false, ['X-Plain'], [['X-Plain']]],
    ['all saved: the new secret before the record, the rotated one after', { refuse: 'none' }, true, ['X-Plain', 'Authorization'], []],
  ]
  it.each(cases)('%s', async (_name, { refuse }, saved, storedKeys, removed) => {
    SettingsStore.setState(SettingsStore.getInitialState(), true)
    const backend = fakeBackend()
      .on('load_orlo_settings', JSON.stringify({ mcpServers: [stored] }))
      .on('save_orlo_settings', () => (refuse === 'record' ? Promise.reject('Store error: gone') : null))
      .on('mcp_store_credential', ({ key }) => (refuse === 'credential' && key === 'X-Plain' ? Promise.reject('locked') : null))
      .on('mcp_delete_server_credentials', null)
    await SettingsStore.getState().loadAll()
    const order: string[] = []
    expect(await saveServerEdit({ ...stored, enabled: false }, edit(draftOf(stored)))).toBe(saved)
    for (const c of backend.calls) if (c.cmd === 'save_orlo_settings' || c.cmd === 'mcp_store_credential') order.push(c.cmd === 'save_orlo_settings' ? 'record' : String(c.args.key))
    expect(backend.callsOf('mcp_store_credential').map((a) => a.key)).toEqual(refuse === 'credential' ? ['X-Plain'] : storedKeys)
    expect(backend.callsOf('mcp_delete_server_credentials').map((a) => a.keys)).toEqual(removed)
    if (refuse === 'none') expect(order).toEqual(['X-Plain', 'record', 'Authorization'])
    const record = SettingsStore.getState().mcpServers.find((s) => s.id === 'h')!
    expect(record.secureKeys).toEqual(saved ? ['Authorization', 'X-Plain'] : ['Authorization'])
  })
})
