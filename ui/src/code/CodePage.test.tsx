import { act, fireEvent, render, screen, within } from '@testing-library/react'
import { MemoryRouter } from 'react-router'
import { beforeEach, describe, expect, it } from 'vitest'
import { SettingsStore } from '../config/settingsStore'
import { fakeBackend, settle } from '../test/fakeBackend'
import { CodePage } from './CodePage'
import { WorkspaceStore } from './workspaceStore'

const stored = JSON.stringify({
  workspaces: [{ id: 'A', name: 'Alpha', path: '/a', rules: [], lastOpened: '2026-01-01T00:00:00.000Z' }],
  activeWorkspaceId: 'A',
})

beforeEach(() => {
  WorkspaceStore.setState(WorkspaceStore.getInitialState(), true)
  SettingsStore.setState({ codeMode: true })
})

const commit = { hash: 'c0', short_hash: 'c0', author: 'Ada', date: '', message: 'Start the shop' }

const scanOfA = { path: '/a', is_git: true, branch: 'main', remote_url: '', has_changes: false, file_count: 1, config_file_count: 0 }

async function show(failing?: 'git_log' | 'git_status' | 'scan_workspace', reason = 'index.lock exists') {
  const backend = fakeBackend()
    .on('load_workspaces', stored)
    .on('scan_workspace', scanOfA)
    .on('git_log', [commit])
    .on('git_status', [])
    .on('git_branches', ['main'])
    .on('scan_config_files', [])
  if (failing) backend.on(failing, () => Promise.reject(reason))
  await WorkspaceStore.getState().loadAll()
  render(
    <MemoryRouter>
      <CodePage />
    </MemoryRouter>,
  )
  await act(() => settle())
  return backend
}

describe('code page', () => {
  it("a commit whose changes git cannot give says there are none to show, with git's reason", async () => {
    ;(await show()).on('git_diff', () => Promise.reject("fatal: bad object c0"))
    fireEvent.click(screen.getByTestId('commit'))
    await act(() => settle())
    expect(screen.getByTestId('commit-panel').textContent).toContain('No changes to show for this commit.')
    expect(screen.getByTestId('diff-error').textContent).toBe("fatal: bad object c0")
  })

  it.each([
    ['Git History', 'git_log', 'Could not read the git history: index.lock exists', 'No commits yet.'],
    ['Changes', 'git_status', 'Could not read the changed files: index.lock exists', 'Working tree clean'],
  ] as const)('the %s tab says why its read failed instead of an empty state', async (tab, failing, error, untrue) => {
    await show(failing)
    fireEvent.click(screen.getByRole('tab', { name: new RegExp(tab) }))
    expect(screen.getByTestId('load-error').textContent).toContain(error)
    expect(screen.queryByText(untrue)).toBeNull()
  })

  it('a project whose folder cannot be read says why on its card and in the git tabs, not that it is no repository', async () => {
    const backend = await show('scan_workspace', 'Directory does not exist: /a')
    const error = 'Could not read the project folder: Directory does not exist: /a'
    const card = screen.getByTestId('workspace-card')
    expect(within(card).getByTestId('scan-error').textContent).toBe(error)
    expect(card.textContent).not.toMatch(/items|git repository/)
    for (const tab of ['Changes', 'Git History']) {
      fireEvent.click(screen.getByRole('tab', { name: new RegExp(tab) }))
      expect(screen.getByTestId('load-error').textContent).toContain(error)
      expect(screen.queryByText(/not a git repository/i)).toBeNull()
    }
    // Once the folder is back, trying again scans it and reads its history.
    backend.on('scan_workspace', scanOfA)
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }))
    await act(() => settle())
    expect(screen.getByTestId('commit').textContent).toContain('Start the shop')
    expect(screen.queryByTestId('scan-error')).toBeNull()
  })
})
