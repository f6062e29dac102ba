import { describe, expect, it } from 'vitest'
import type { McpServer } from '../config/settingsDocument'
import { draftOf, planEdit, type EditDraft } from './serverEdit'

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
