import { describe, expect, it } from 'vitest'
import {
  defaultDocument,
  defaultMcpServers,
  DOCUMENT_FIELDS,
  documentText,
  mergeStored,
  parseStored,
  type McpServer,
} from './settingsDocument'

describe('loading the stored document', () => {
  it.each([
    ['empty text', ''],
    ['"{}"', '{}'],
    ['not JSON', '{"activeEngine":'],
    ['a JSON array', '[1,2]'],
  ])('keeps the defaults for %s', (_, text) => {
    expect(parseStored(text)).toBeNull()
  })

  const cases: [string, Record<string, unknown>, (d: ReturnType<typeof mergeStored>) => unknown, unknown][] = [
    ['a document without onboardingComplete counts as onboarded', { talkMode: true }, (d) => d.onboardingComplete, true],
    ['null counts as absent', { onboardingComplete: null }, (d) => d.onboardingComplete, true],
    ['a stored false stays false', { onboardingComplete: false }, (d) => d.onboardingComplete, false],
    ['false talkMode and autoSpeak stay false', { talkMode: false, autoSpeak: false }, (d) => [d.talkMode, d.autoSpeak], [false, false]],
    ['0 and "" are used unchanged', { voiceRate: 0, voiceName: '' }, (d) => [d.voiceRate, d.voiceName], [0, '']],
    [
      'engineModels are laid over the defaults, unknown keys kept',
      { engineModels: { claude: 'claude-opus-4-20250514', other: 'x' } },
      (d) => d.engineModels,
      { ollama: 'qwen3:8b', claude: 'claude-opus-4-20250514', gemini: 'gemini-2.5-flash', copilot: 'gpt-4.1', other: 'x' },
    ],
    ['an empty integrations array gives the defaults', { integrations: [] }, (d) => d.integrations.map((i) => i.id), ['google', 'microsoft', 'slack']],
    ['an empty server list gives the defaults', { mcpServers: [] }, (d) => d.mcpServers.length, 11],
    [
      'the profile is laid over the defaults',
      { userProfile: { location: 'Oslo' } },
      (d) => d.userProfile,
      { skills: [], experience: '', jobPreferences: '', location: 'Oslo', summary: '' },
    ],
  ]
  it.each(cases)('%s', (_, stored, read, expected) => {
    expect(read(parseStored(JSON.stringify(stored))!)).toEqual(expected)
  })

  it('puts built-in servers the stored list lacks after it, with their defaults', () => {
    const own = { ...defaultMcpServers()[4], enabled: true }
    const custom = { ...own, id: 'custom-1', builtin: false, source: 'custom' }
    const doc = mergeStored({ mcpServers: [custom, own] })
    const ids = doc.mcpServers.map((s) => s.id)
    expect(ids.slice(0, 3)).toEqual(['custom-1', 'filesystem', 'web-search'])
    expect(ids).toHaveLength(12)
    const byId = (id: string) => doc.mcpServers.find((s) => s.id === id)!
    expect([byId('web-search').enabled, byId('system-automation').enabled, byId('filesystem').enabled]).toEqual([true, true, true])
  })

  it('gives the filesystem server the home folder, not a platform path', () => {
    expect(defaultMcpServers().find((s) => s.id === 'filesystem')!.args).toEqual([
      '-y',
      '@modelcontextprotocol/server-filesystem',
      '~',
    ])
  })
})

describe('saving the document', () => {
  const github = (fields: Partial<McpServer>): McpServer => ({ ...defaultMcpServers().find((s) => s.id === 'github')!, ...fields })

  it.each([
    [
      'a secure value is written empty, the others kept',
      github({ envVars: { GITHUB_PERSONAL_ACCESS_TOKEN: 'ghp_secret', OTHER: 'keep' } }),
      { GITHUB_PERSONAL_ACCESS_TOKEN: '', OTHER: 'keep' },
    ],
    ['a server with secure keys but no variables is written unchanged', github({ envVars: undefined }), undefined],
    ['a server without secure keys keeps its values', github({ secureKeys: [], envVars: { A: 'b' } }), { A: 'b' }],
  ])('%s', (_, server, expected) => {
    const saved = JSON.parse(documentText({ ...defaultDocument(), mcpServers: [server] }))
    expect(saved.mcpServers[0].envVars).toEqual(expected)
  })

  it('writes the twenty fields in their order, and the memory keeps the secret', () => {
    const state = { ...defaultDocument(), mcpServers: [github({ envVars: { GITHUB_PERSONAL_ACCESS_TOKEN: 't' } })] }
    expect(Object.keys(JSON.parse(documentText(state)))).toEqual(DOCUMENT_FIELDS)
    expect(state.mcpServers[0].envVars).toEqual({ GITHUB_PERSONAL_ACCESS_TOKEN: 't' })
  })
})
