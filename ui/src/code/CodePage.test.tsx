import { act, fireEvent, render, screen } from '@testing-library/react'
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

describe('code page', () => {
  it.each([
    ['Git History', 'git_log', 'Could not read the git history: index.lock exists', 'No commits yet.'],
    ['Changes', 'git_status', 'Could not read the changed files: index.lock exists', 'Working tree clean'],
  ] as const)('the %s tab says why its read failed instead of an empty state', async (tab, failing, error, untrue) => {
    fakeBackend()
      .on('load_workspaces', stored)
      .on('scan_workspace', { path: '/a', is_git: true, branch: 'main', remote_url: '', has_changes: false, file_count: 1, config_file_count: 0 })
      .on('git_log', [])
      .on('git_status', [])
      .on('git_branches', ['main'])
      .on('scan_config_files', [])
      .on(failing, () => Promise.reject('index.lock exists'))
    await WorkspaceStore.getState().loadAll()
    render(
      <MemoryRouter>
        <CodePage />
      </MemoryRouter>,
    )
    await act(() => settle())
    fireEvent.click(screen.getByRole('tab', { name: new RegExp(tab) }))
    expect(screen.getByTestId('load-error').textContent).toContain(error)
    expect(screen.queryByText(untrue)).toBeNull()
  })
})
