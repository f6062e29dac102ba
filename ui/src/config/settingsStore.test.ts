import { beforeEach, describe, expect, it } from 'vitest'
import { ToastStore } from '../frame/toasts'
import { fakeBackend, settle } from '../test/fakeBackend'
import { settingsRead, SettingsStore, STALE_SETTINGS } from './settingsStore'

const fresh = SettingsStore.getInitialState()
beforeEach(() => {
  SettingsStore.setState(fresh, true)
  ToastStore.setState({ toasts: [] })
})

const savedDocs = (backend: ReturnType<typeof fakeBackend>) =>
  backend.callsOf('save_orlo_settings').map((a) => JSON.parse(a.settingsJson as string))

describe('settings store', () => {
  it('writes nothing before the first load; the next change after it writes both', async () => {
    let answer!: (text: string) => void
    const backend = fakeBackend()
      .on('load_orlo_settings', () => new Promise((r) => (answer = r)))
      .on('save_orlo_settings', null)
    const loading = SettingsStore.getState().loadAll()
    await SettingsStore.getState().setCodeMode(true)
    expect(backend.callsOf('save_orlo_settings')).toEqual([])
    answer('{}')
    await loading
    await SettingsStore.getState().setTalkMode(true)
    expect(savedDocs(backend).map((d) => [d.codeMode, d.talkMode, d.onboardingComplete])).toEqual([[true, true, false]])
  })

  it('keeps one save in flight and ends with the document issued last', async () => {
    const answers: (() => void)[] = []
    const backend = fakeBackend()
      .on('load_orlo_settings', '{}')
      .on('save_orlo_settings', () => new Promise<null>((r) => answers.push(() => r(null))))
      .on('mcp_sync_enabled', null)
    await SettingsStore.getState().loadAll()
    const changes = [
      SettingsStore.getState().setVoiceRate(1.5),
      SettingsStore.getState().setVoiceRate(2),
      SettingsStore.getState().toggleMcp('memory'),
    ]
    await settle()
    expect(answers).toHaveLength(1)
    answers.shift()!()
    await settle()
    answers.shift()!()
    await Promise.all(changes)
    const docs = savedDocs(backend)
    expect(docs).toHaveLength(2)
    expect(docs[1].voiceRate).toBe(2)
    expect(docs[1].mcpServers.find((s: { id: string }) => s.id === 'memory').enabled).toBe(true)
    // the server sync follows the save that carried the change
    expect(backend.calls.map((c) => c.cmd).slice(-1)).toEqual(['mcp_sync_enabled'])
  })

  it('configures the products server from the product keys', async () => {
    const backend = fakeBackend().on('load_orlo_settings', '{}').on('save_orlo_settings', null).on('mcp_sync_enabled', null)
    await SettingsStore.getState().loadAll()
    const products = () => SettingsStore.getState().mcpServers.find((s) => s.id === 'vantel-products')!
    await SettingsStore.getState().configureProductsMcp(['seo', 'leads'], '', 'https://x.test')
    expect([products().enabled, products().envVars]).toEqual([
      true,
      { ORLO_API_BASE_URL: 'https://x.test', ORLO_API_TOKEN: '', ORLO_SUBSCRIBED_PRODUCTS: 'seo,leads' },
    ])
    await SettingsStore.getState().configureProductsMcp([], '', 'https://x.test')
    expect([products().enabled, products().envVars!.ORLO_SUBSCRIBED_PRODUCTS]).toEqual([false, ''])
    expect(backend.callsOf('mcp_sync_enabled')).toHaveLength(2)
  })

  it('announces an engine change by its display name once it is saved, and a failing load or save says so', async () => {
    const backend = fakeBackend().on('load_orlo_settings', '{}').on('save_orlo_settings', null)
    await SettingsStore.getState().loadAll()
    await SettingsStore.getState().setEngine('gemini')
    expect(ToastStore.getState().toasts.map((t) => [t.message, t.type])).toEqual([['Switched to Gemini CLI', 'success']])

    ToastStore.setState({ toasts: [] })
    backend.on('load_orlo_settings', () => Promise.reject('Store error: gone')).on('save_orlo_settings', () => Promise.reject('disk full'))
    await SettingsStore.getState().loadAll()
    expect(settingsRead(SettingsStore.getState())).toBe(true)
    await SettingsStore.getState().setEngine('claude')
    expect(SettingsStore.getState().activeEngine).toBe('claude')
    expect(ToastStore.getState().toasts.map((t) => [t.message, t.type])).toEqual([
      ['Failed to load settings: Store error: gone', 'error'],
      ['Failed to save settings: disk full', 'error'],
    ])
  })

  it('removing a server deletes its stored credentials; one without any calls nothing', async () => {
    const backend = fakeBackend()
      .on('load_orlo_settings', '{}')
      .on('save_orlo_settings', null)
      .on('mcp_delete_server_credentials', null)
    await SettingsStore.getState().loadAll()
    await SettingsStore.getState().addMcpServer({
      id: 'custom-1', name: 'Mine', description: '', transport: 'stdio', command: 'node', args: [],
      envVars: { API_TOKEN: '' }, secureKeys: ['API_TOKEN'], enabled: true, builtin: false, source: 'custom', category: '',
    })
    await SettingsStore.getState().removeMcpServer('custom-1')
    await SettingsStore.getState().removeMcpServer('memory')
    expect(backend.callsOf('mcp_delete_server_credentials')).toEqual([{ serverId: 'custom-1', keys: ['API_TOKEN'] }])
    expect(SettingsStore.getState().mcpServers.some((s) => s.id === 'custom-1' || s.id === 'memory')).toBe(false)
  })
})

/**
 * A back end holding one stored document as the real one does: a save naming another document
 * than the stored one is refused. `elsewhere` stores a document as another page would.
 */
function storedDocument(initial: Record<string, unknown>) {
  const doc = { text: JSON.stringify(initial) }
  const backend = fakeBackend()
    .on('load_orlo_settings', () => doc.text)
    .on('save_orlo_settings', ({ settingsJson, baseJson }) => {
      if (baseJson !== undefined && baseJson !== doc.text) return Promise.reject(STALE_SETTINGS)
      doc.text = settingsJson
      return null
    })
    .on('mcp_sync_enabled', null)
  const parsed = () => JSON.parse(doc.text)
  const elsewhere = (change: (d: Record<string, unknown>) => void) => {
    const d = parsed()
    change(d)
    doc.text = JSON.stringify(d)
  }
  return { doc, backend, parsed, elsewhere }
}

type Server = Record<string, unknown> & { id: string }
const serverOf = (d: object, id: string) => (d as { mcpServers: Server[] }).mcpServers.find((s) => s.id === id)!

describe('settings stored elsewhere', () => {
  const first = { onboardingComplete: true, voiceRate: 1, mcpServers: [{ id: 'memory', name: 'Memory', enabled: false, args: ['old'] }] }

  it('are read again when told, and the next change here is laid over them', async () => {
    const { backend, parsed, elsewhere } = storedDocument(first)
    await SettingsStore.getState().loadAll()
    elsewhere((d) => (serverOf(d, 'memory').args = ['new']))
    await SettingsStore.getState().reread()
    expect(serverOf(SettingsStore.getState(), 'memory').args).toEqual(['new'])

    await SettingsStore.getState().setVoiceRate(2)
    expect([parsed().voiceRate, serverOf(parsed(), 'memory').args]).toEqual([2, ['new']])
    expect(backend.callsOf('save_orlo_settings')).toHaveLength(1)
    expect(ToastStore.getState().toasts).toEqual([])
  })

  // The other page's save lands between this page's read and its save: the back end refuses
  // this one, and the page saves its own changes over the newer document.
  it('a save made from an older document is made again over the stored one, keeping both changes', async () => {
    const { backend, parsed, elsewhere } = storedDocument(first)
    await SettingsStore.getState().loadAll()
    elsewhere((d) => {
      serverOf(d, 'memory').args = ['new']
      d.voiceRate = 3
    })
    await SettingsStore.getState().toggleMcp('memory')
    await SettingsStore.getState().setVoiceName('Ada')
    const server = serverOf(parsed(), 'memory')
    expect([server.enabled, server.args, parsed().voiceRate, parsed().voiceName]).toEqual([true, ['new'], 3, 'Ada'])
    expect(SettingsStore.getState().voiceRate).toBe(3)
    // refused, then taken; the second change went out once, over the stored document
    expect(backend.callsOf('save_orlo_settings')).toHaveLength(3)
    expect(SettingsStore.getState().unsaved).toEqual([])
  })

  it('a page saving all the while ends the rounds with the reason, and the change stays for the next save', async () => {
    const { backend, parsed, elsewhere } = storedDocument(first)
    await SettingsStore.getState().loadAll()
    // each read is overtaken by another save before this page's save arrives
    let n = 0
    const overtake = () => elsewhere((d) => (d.voiceVolume = ++n / 100))
    backend.on('load_orlo_settings', () => {
      const read = JSON.stringify({ ...parsed() })
      overtake()
      return read
    })
    overtake()
    await SettingsStore.getState().setCodeMode(true)
    expect(ToastStore.getState().toasts.map((t) => t.message)).toEqual([
      "Your change is not saved: the settings kept changing elsewhere while this page saved. It shows here and is saved with your next change.",
    ])
    expect(backend.callsOf('save_orlo_settings').length).toBeLessThan(10)
    expect(parsed().codeMode).toBeUndefined()

    const { backend: calm, parsed: now } = storedDocument({ ...parsed(), voiceVolume: 0.5 })
    await SettingsStore.getState().setTalkMode(true)
    expect([now().codeMode, now().talkMode, now().voiceVolume]).toEqual([true, true, 0.5])
    expect(calm.callsOf('save_orlo_settings')).toHaveLength(2)
  })

  // The edits and removals of a server are put back as stored when their save fails: their
  // toast must not promise that they show here and go out with the next change.
  describe('a server change given up after the rounds is said to be undone, not carried', () => {
    // each read is overtaken by another save before this page's save arrives
    const busy = () => {
      const stored = storedDocument(first)
      let n = 0
      const overtake = () => stored.elsewhere((d) => (d.voiceVolume = ++n / 100))
      stored.backend.on('load_orlo_settings', () => {
        const read = JSON.stringify({ ...stored.parsed() })
        overtake()
        return read
      })
      return { ...stored, overtake }
    }
    const messages = () => ToastStore.getState().toasts.map((t) => t.message)
    const elsewhereWords = 'the settings kept changing elsewhere while this page saved. Try again.'

    const added = { id: 'ext-a', name: 'A', description: '', transport: 'stdio' as const, command: 'node', args: [], enabled: false, builtin: false, source: 'custom' as const, category: '' }
    // The servers listed and whether Google is connected: what each change would have altered.
    const shown = (d: object) => {
      const doc = d as { mcpServers: Server[]; integrations: Server[] }
      return [doc.mcpServers.map((m) => m.id), doc.integrations.find((i) => i.id === 'google')!.connected]
    }

    it.each([
      ['an edit', () => SettingsStore.getState().updateMcpServer('memory', { args: ['mine'] }), `Your change to Memory is not saved: ${elsewhereWords}`],
      ['a removal', () => SettingsStore.getState().removeMcpServer('memory'), `Memory is not removed: ${elsewhereWords}`],
      ['an addition', () => SettingsStore.getState().addMcpServer(added), `A is not added: ${elsewhereWords}`],
      ['a connection', () => SettingsStore.getState().setIntegrationConnected('google', true), `Google Workspace is not connected: ${elsewhereWords}`],
    ])('%s', async (_, act, words) => {
      const { parsed, overtake } = busy()
      await SettingsStore.getState().loadAll()
      const before = shown(SettingsStore.getState())
      overtake()
      expect(await act()).not.toBe(true)
      expect(messages()).toEqual([words])
      expect(serverOf(SettingsStore.getState(), 'memory').args).toEqual(['old'])
      expect(shown(SettingsStore.getState())).toEqual(before)
      // nothing of it goes out with the next change
      const { parsed: now } = storedDocument(parsed())
      await SettingsStore.getState().setCodeMode(true)
      expect([now().codeMode, serverOf(now(), 'memory').args]).toEqual([true, ['old']])
      expect(shown(now())).toEqual(before)
    })

    it('beside a change that stays for the next save, each is said as it is', async () => {
      const { parsed, overtake } = busy()
      await SettingsStore.getState().loadAll()
      overtake()
      await Promise.all([SettingsStore.getState().setTalkMode(true), SettingsStore.getState().updateMcpServer('memory', { args: ['mine'] })])
      expect(messages().sort()).toEqual([
        'Your change is not saved: the settings kept changing elsewhere while this page saved. It shows here and is saved with your next change.',
        `Your change to Memory is not saved: ${elsewhereWords}`,
      ])
      expect([SettingsStore.getState().talkMode, serverOf(SettingsStore.getState(), 'memory').args]).toEqual([true, ['old']])
      const { parsed: now } = storedDocument(parsed())
      await SettingsStore.getState().setCodeMode(true)
      expect([now().talkMode, serverOf(now(), 'memory').args]).toEqual([true, ['old']])
    })
  })

  it('a save the back end kept but could not write says so; one it did not keep fails and is carried on', async () => {
    const full = 'Store error: could not write settings.json: No space left on device (os error 28)'
    const { doc, backend, parsed } = storedDocument(first)
    await SettingsStore.getState().loadAll()
    backend.on('save_orlo_settings', ({ settingsJson }) => {
      doc.text = settingsJson // in force, on disk later
      return Promise.reject(full)
    })
    expect(await SettingsStore.getState().setVoiceName('Ada')).toBeUndefined()
    expect([SettingsStore.getState().saveError, SettingsStore.getState().unsaved]).toEqual(['', []])
    expect(ToastStore.getState().toasts.map((t) => [t.message, t.detail, t.type])).toEqual([
      [
        'Settings kept, but not yet written to disk. They are written as soon as the disk has room.',
        'could not write settings.json: No space left on device (os error 28)',
        'warning',
      ],
    ])

    ToastStore.setState({ toasts: [] })
    backend.on('save_orlo_settings', () => Promise.reject('Store error: failed to read settings.json: Is a directory (os error 21)'))
    await SettingsStore.getState().setCodeMode(true)
    expect(ToastStore.getState().toasts.map((t) => [t.message, t.detail])).toEqual([
      ['Failed to save settings on this computer', 'failed to read settings.json: Is a directory (os error 21)'],
    ])
    // Not stored, and still the page's: a read of the stored document keeps it, the next save carries it.
    await SettingsStore.getState().reread()
    expect([parsed().codeMode, SettingsStore.getState().codeMode]).toEqual([false, true])
    storedDocument(parsed())
    await SettingsStore.getState().setTalkMode(true)
    expect(SettingsStore.getState().saveError).toBe('')
  })

  it('a server whose removal was not saved stays, also through later saves', async () => {
    const { backend, parsed } = storedDocument(first)
    await SettingsStore.getState().loadAll()
    backend.on('save_orlo_settings', () => Promise.reject('Store error: gone'))
    await SettingsStore.getState().removeMcpServer('memory')
    expect(SettingsStore.getState().mcpServers.some((s) => s.id === 'memory')).toBe(true)
    const { parsed: now } = storedDocument(parsed())
    await SettingsStore.getState().setCodeMode(true)
    expect([now().codeMode, serverOf(now(), 'memory').args]).toEqual([true, ['old']])
  })
})

describe('what a save writes', () => {
  const first = { onboardingComplete: true, voiceRate: 1, mcpServers: [{ id: 'memory', name: 'Memory', enabled: false, args: ['old'] }] }

  it('keeps the members it does not know, also those stored elsewhere after it read', async () => {
    const { parsed, elsewhere } = storedDocument({ ...first, newerFeature: { on: true }, backEndNote: 'x' })
    await SettingsStore.getState().loadAll()
    await SettingsStore.getState().setCodeMode(true)
    elsewhere((d) => (d.addedLater = [1, 2]))
    await SettingsStore.getState().setTalkMode(true)
    expect([parsed().newerFeature, parsed().backEndNote, parsed().addedLater, parsed().codeMode, parsed().talkMode]).toEqual([
      { on: true },
      'x',
      [1, 2],
      true,
      true,
    ])
  })

  it('writes nothing when a change leaves the document as stored, as every sync configures the products server', async () => {
    // Written by the back end: six servers, its own member order.
    const servers = ['memory', 'github', 'slack', 'postgres', 'web', 'brave-search'].map((id) => ({ id, name: id, enabled: false }))
    const { backend, doc } = storedDocument({ mcpServers: servers, onboardingComplete: true })
    const before = doc.text
    await SettingsStore.getState().loadAll()
    await SettingsStore.getState().setCodeMode(false)
    await SettingsStore.getState().configureProductsMcp([], '', '')
    expect([backend.callsOf('save_orlo_settings'), backend.callsOf('mcp_sync_enabled'), doc.text]).toEqual([[], [], before])

    await SettingsStore.getState().configureProductsMcp(['seo'], '', 'https://x.test')
    await SettingsStore.getState().configureProductsMcp(['seo'], '', 'https://x.test')
    expect([backend.callsOf('save_orlo_settings').length, backend.callsOf('mcp_sync_enabled').length]).toEqual([1, 1])
    // a no-op after a failed save answers that the page's state is stored
    backend.on('save_orlo_settings', () => Promise.reject('Store error: gone'))
    await SettingsStore.getState().setCodeMode(true)
    backend.on('save_orlo_settings', null)
    expect(await SettingsStore.getState().updateMcpServer('memory', { name: 'memory' })).toBe(true)
    expect(SettingsStore.getState().saveError).toBe('')
  })

  it('a refused server edit is not carried by a later save', async () => {
    const { backend, parsed } = storedDocument(first)
    await SettingsStore.getState().loadAll()
    backend.on('save_orlo_settings', () => Promise.reject('Store error: gone'))
    expect(await SettingsStore.getState().updateMcpServer('memory', { args: ['refused'] })).toBe(false)
    expect(serverOf(SettingsStore.getState(), 'memory').args).toEqual(['old'])
    // another page stores a document; this one reads it and saves an unrelated change over it
    backend.on('save_orlo_settings', null)
    const { parsed: now, elsewhere: other } = storedDocument(parsed())
    other((d) => (d.voiceRate = 2))
    await SettingsStore.getState().reread()
    await SettingsStore.getState().setCodeMode(true)
    expect([now().codeMode, now().voiceRate, serverOf(now(), 'memory').args, serverOf(SettingsStore.getState(), 'memory').args]).toEqual([
      true,
      2,
      ['old'],
      ['old'],
    ])
  })
})
