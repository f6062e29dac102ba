import { beforeEach, describe, expect, it } from 'vitest'
import type { ResultOf } from '../frame/commands'
import { ToastStore } from '../frame/toasts'
import { fakeBackend, settle, type FakeBackend } from '../test/fakeBackend'
import { WorkspaceStore } from './workspaceStore'

const info = (path: string, isGit = true) => ({
  path,
  is_git: isGit,
  branch: isGit ? 'main' : '',
  remote_url: '',
  has_changes: false,
  file_count: 3,
  config_file_count: 1,
})

const record = (id: string, path: string, extra: Record<string, unknown> = {}) => ({
  id,
  name: id,
  path,
  rules: [],
  lastOpened: '2026-01-01T00:00:00.000Z',
  ...extra,
})

/** A promise the test resolves later, to hold a reply back. */
function deferred<T>() {
  let resolve!: (v: T) => void
  let reject!: (e: unknown) => void
  const promise = new Promise<T>((res, rej) => {
    resolve = res
    reject = rej
  })
  return { promise, resolve, reject }
}

function gitBackend(): FakeBackend {
  return fakeBackend()
    .on('scan_workspace', ({ path }) => {
      if (path === '/gone') throw 'Directory does not exist: /gone'
      return info(path as string)
    })
    .on('git_log', ({ path }) => [{ hash: `h-${path}`, short_hash: 'h', author: 'a', date: '', message: `log of ${path}` }])
    .on('git_status', [])
    .on('git_branches', ['main'])
    .on('scan_config_files', [])
    .on('save_workspaces', null)
}

const lastSaved = (b: FakeBackend) => JSON.parse(b.callsOf('save_workspaces').at(-1)!.dataJson as string)

beforeEach(() => {
  WorkspaceStore.setState(WorkspaceStore.getInitialState(), true)
  ToastStore.setState({ toasts: [] })
})

describe('loading the stored list', () => {
  it.each(['{}', '', '{"workspaces":[]}', 'not json'])('%j leaves the store empty and scans nothing', async (text) => {
    const b = gitBackend().on('load_workspaces', text)
    await WorkspaceStore.getState().loadAll()
    expect(WorkspaceStore.getState().workspaces).toEqual([])
    expect(b.callsOf('scan_workspace')).toEqual([])
  })

  it('keeps a workspace whose folder is gone, with the reason its scan failed, and loads the active one', async () => {
    const b = gitBackend().on(
      'load_workspaces',
      JSON.stringify({ workspaces: [record('ws-1', '/gone'), record('ws-2', '/repo')], activeWorkspaceId: 'ws-2' }),
    )
    await WorkspaceStore.getState().loadAll()
    await settle()
    const s = WorkspaceStore.getState()
    expect(s.workspaces.map((w) => [w.id, w.scan])).toEqual([
      ['ws-1', { status: 'failed', data: undefined, error: 'Could not read the project folder: Directory does not exist: /gone' }],
      ['ws-2', { status: 'ready', data: expect.objectContaining({ isGit: true, fileCount: 3 }) }],
    ])
    expect(s.commits.data?.map((c) => c.message)).toEqual(['log of /repo'])
    expect(b.callsOf('git_log')).toEqual([{ path: '/repo', count: 30 }])
  })
})

describe('saving the list', () => {
  it('writes records without scan facts, site only when set', async () => {
    const b = gitBackend().on('load_workspaces', '{}')
    await WorkspaceStore.getState().addWorkspace('C:\\Users\\ada\\site')
    const saved = lastSaved(b)
    expect(Object.keys(saved.workspaces[0])).toEqual(['id', 'name', 'path', 'rules', 'lastOpened'])
    expect(saved.workspaces[0].name).toBe('site')
    expect(saved.activeWorkspaceId).toBe(saved.workspaces[0].id)
    await WorkspaceStore.getState().setSiteForWorkspace(saved.workspaces[0].id, 'a.example')
    expect(Object.keys(lastSaved(b).workspaces[0])).toEqual(['id', 'name', 'path', 'site', 'rules', 'lastOpened'])
  })

  it('keeps workspaces the model added since the list was loaded, but not ones removed here', async () => {
    let stored = JSON.stringify({ workspaces: [record('ws-1', '/repo'), record('ws-2', '/repo2')], activeWorkspaceId: 'ws-1' })
    const b = gitBackend()
      .on('load_workspaces', () => stored)
      .on('save_workspaces', ({ dataJson }: Record<string, unknown>) => {
        stored = dataJson as string
        return null
      })
    await WorkspaceStore.getState().loadAll()
    await WorkspaceStore.getState().removeWorkspace('ws-2')
    // The tool appends to the stored text (and makes its record active) behind the page's back.
    const doc = JSON.parse(stored)
    doc.workspaces.push(record('ws-tool', '/made-by-tool'), record('ws-2', '/repo2'))
    doc.activeWorkspaceId = 'ws-tool'
    stored = JSON.stringify(doc)

    await WorkspaceStore.getState().addRule('ws-1', 'label', 'content')
    await settle()
    const saved = lastSaved(b)
    expect(saved.workspaces.map((w: { id: string }) => w.id)).toEqual(['ws-1', 'ws-tool'])
    expect(saved.workspaces[0].rules).toHaveLength(1)
    expect(saved.activeWorkspaceId).toBe('ws-1')
    expect(WorkspaceStore.getState().workspaces.find((w) => w.id === 'ws-tool')?.scan.data?.isGit).toBe(true)
  })

  it('a failed scan adds nothing and says why', async () => {
    const b = gitBackend().on('load_workspaces', '{}')
    await WorkspaceStore.getState().addWorkspace('/gone')
    expect(WorkspaceStore.getState().workspaces).toEqual([])
    expect(WorkspaceStore.getState().adding).toBe(false)
    expect(b.callsOf('save_workspaces')).toEqual([])
    expect(ToastStore.getState().toasts.map((t) => [t.message, t.type])).toEqual([
      ['Failed to add workspace: Directory does not exist: /gone', 'error'],
    ])
  })
})

describe('replies of an earlier workspace', () => {
  it('a git log or rule-file read asked for A is dropped once B is active', async () => {
    const logA = deferred<ResultOf<'git_log'>>()
    const readA = deferred<string>()
    const b = gitBackend()
      .on('load_workspaces', JSON.stringify({ workspaces: [record('A', '/a'), record('B', '/b')], activeWorkspaceId: null }))
      .on('git_log', ({ path }) =>
        path === '/a' ? logA.promise : [{ hash: 'hb', short_hash: 'hb', author: 'x', date: '', message: 'log of /b' }],
      )
      .on('read_project_file', () => readA.promise)
    await WorkspaceStore.getState().loadAll()
    WorkspaceStore.getState().setActiveWorkspace('A')
    const opening = WorkspaceStore.getState().openConfigFile('CLAUDE.md')
    WorkspaceStore.getState().setActiveWorkspace('B')
    await settle()
    logA.resolve([{ hash: 'ha', short_hash: 'ha', author: 'x', date: '', message: 'log of /a' }])
    readA.resolve('text of A')
    await opening
    await settle()
    const s = WorkspaceStore.getState()
    expect(s.commits.data?.map((c) => c.message)).toEqual(['log of /b'])
    expect(s.activeConfigFile).toBeNull()
    expect(b.callsOf('read_project_file')).toEqual([{ workspacePath: '/a', relativePath: 'CLAUDE.md' }])
  })

  it('a diff for a commit no longer selected is not shown', async () => {
    const first = deferred<ResultOf<'git_diff'>>()
    gitBackend()
      .on('load_workspaces', JSON.stringify({ workspaces: [record('A', '/a')], activeWorkspaceId: 'A' }))
      .on('git_diff', ({ commitHash }) =>
        commitHash === 'c1' ? first.promise : [{ file: 'two', additions: 1, deletions: 0, patch: '+x\n' }],
      )
    await WorkspaceStore.getState().loadAll()
    WorkspaceStore.getState().selectCommit('c1')
    WorkspaceStore.getState().selectCommit('c2')
    await settle()
    first.resolve([{ file: 'one', additions: 1, deletions: 0, patch: '+y\n' }])
    await settle()
    expect(WorkspaceStore.getState().diffFiles.data?.map((d) => d.file)).toEqual(['two'])
  })
})

describe('rule files', () => {
  async function withActive(b: FakeBackend) {
    b.on('load_workspaces', JSON.stringify({ workspaces: [record('A', '/a')], activeWorkspaceId: 'A' }))
    await WorkspaceStore.getState().loadAll()
    await settle()
  }

  it('an unreadable file opens no editor, so nothing can save an empty text over it', async () => {
    const b = gitBackend().on('read_project_file', () => {
      throw 'Failed to read CLAUDE.md: invalid UTF-8'
    })
    await withActive(b)
    await WorkspaceStore.getState().openConfigFile('CLAUDE.md')
    const s = WorkspaceStore.getState()
    expect(s.activeConfigFile).toBeNull()
    await s.saveConfigFile()
    expect(b.callsOf('write_project_file')).toEqual([])
    expect(ToastStore.getState().toasts.map((t) => t.message)).toEqual(['Failed to read CLAUDE.md: invalid UTF-8'])
  })

  it('edit, save and a failed save', async () => {
    let fail = false
    const b = gitBackend()
      .on('read_project_file', 'old\r\n')
      .on('write_project_file', () => {
        if (fail) throw 'Failed to write CLAUDE.md: denied'
        return null
      })
    await withActive(b)
    const s = WorkspaceStore.getState()
    await s.openConfigFile('CLAUDE.md')
    expect(WorkspaceStore.getState().configFileDirty).toBe(false)
    s.setConfigFileContent('new\r\n')
    expect(WorkspaceStore.getState().configFileDirty).toBe(true)
    await s.saveConfigFile()
    expect(b.callsOf('write_project_file')).toEqual([{ workspacePath: '/a', relativePath: 'CLAUDE.md', content: 'new\r\n' }])
    expect(WorkspaceStore.getState().configFileDirty).toBe(false)
    fail = true
    s.setConfigFileContent('newer')
    await s.saveConfigFile()
    expect(WorkspaceStore.getState().configFileDirty).toBe(true)
    expect(ToastStore.getState().toasts.map((t) => t.message)).toEqual(['Saved CLAUDE.md', 'Failed to save: Failed to write CLAUDE.md: denied'])
  })
})

describe('two loads at once', () => {
  it('a workspace chosen while a load runs stays chosen when that load ends', async () => {
    const slowScan = deferred<ResultOf<'scan_workspace'>>()
    gitBackend()
      .on('load_workspaces', JSON.stringify({ workspaces: [record('A', '/a'), record('B', '/b')], activeWorkspaceId: null }))
      .on('scan_workspace', ({ path }) => (path === '/b' && slow ? slowScan.promise : info(path as string)))
    let slow = false
    await WorkspaceStore.getState().loadAll()
    slow = true
    const second = WorkspaceStore.getState().loadAll()
    await settle()
    WorkspaceStore.getState().setActiveWorkspace('A')
    slowScan.resolve(info('/b'))
    await second
    await settle()
    const s = WorkspaceStore.getState()
    expect(s.activeWorkspaceId).toBe('A')
    expect(s.workspaces.map((w) => w.id)).toEqual(['A', 'B'])
    expect(s.commits.data?.map((c) => c.message)).toEqual(['log of /a'])
  })
})
