import { render, screen } from '@testing-library/react'
import { beforeEach, describe, expect, it } from 'vitest'
import { SettingsStore } from '../config/settingsStore'
import { ApprovalCards } from './ApprovalCards'
import { ApprovalStore, type ApprovalEntry } from './approvalStore'

const entry = (id: string, toolName: string, serverId: string): ApprovalEntry => ({
  id,
  conversationId: 'c1',
  callId: `call-${id}`,
  toolName,
  serverId,
  input: {},
  description: toolName,
  category: 'other',
  status: 'pending',
  createdAt: '2026-01-01T00:00:00Z',
})

beforeEach(() => {
  SettingsStore.setState(SettingsStore.getInitialState(), true)
  ApprovalStore.setState({ pending: [] })
})

describe('approval cards', () => {
  it('name the tool server that would run each action', () => {
    const servers = SettingsStore.getState().mcpServers
    SettingsStore.setState({ mcpServers: [...servers, { ...servers[0], id: 'fs-b', name: 'Files B' }] })
    ApprovalStore.setState({
      pending: [entry('1', 'fs-b__write_file', 'fs-b'), entry('2', 'x__run', 'gone-server'), entry('3', 'orlo_write_file', '')],
    })
    render(<ApprovalCards conversationId="c1" />)
    expect(screen.getAllByTestId('approval-server').map((e) => e.textContent)).toEqual([
      'Runs on the tool server “Files B”',
      'Runs on the tool server “gone-server”',
    ])
  })
})
