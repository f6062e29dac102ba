// The two forms that add a command server ask the back end about the command line they would
// save, and refuse what it refuses before anything is added. The back end's answers come from
// the table of command forms its own tests hold it to (tests/mcp/command_forms.json).
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react'
import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { beforeEach, describe, expect, it } from 'vitest'
import { AddExternalServerDialog } from '../connections/ServerDialogs'
import { ToastStore } from '../frame/toasts'
import { McpTab } from '../settings/ServerTabs'
import { fakeBackend, settle, type FakeBackend } from '../test/fakeBackend'
import { SettingsStore } from './settingsStore'

interface Form {
  command: string
  args: string[]
  blocked?: string
  argument?: string
  too_involved?: boolean
  env?: Record<string, string>
  files?: unknown
}
const table: { forms: Form[] } = JSON.parse(
  readFileSync(resolve(__dirname, '../../../tests/mcp/command_forms.json'), 'utf8'),
)
// The forms a user can type into one line of arguments: no files to make, no blank inside a word.
const typed = table.forms.filter((f) => !f.files && f.args.every((a) => a !== '' && !/\s/.test(a)))
// The back end's refusal of a line too involved to be checked, which the page shows as it is.
const tooInvolved = (command: unknown) => `MCP server command '${command}' is too involved to be checked`

const toasts = () => ToastStore.getState().toasts.map((t) => t.message)
const saved = () => backend.callsOf('save_orlo_settings').length
const expected = (f: Form) =>
  f.too_involved
    ? tooInvolved(f.command)
    : f.blocked
    ? `Command "${f.blocked === 'a shell' ? 'sh' : f.blocked}" is blocked for security. Use npm/npx/node/deno/bun.`
    : f.argument
      ? 'Arguments contain shell injection patterns — blocked for security.'
      : null

let backend: FakeBackend
beforeEach(async () => {
  SettingsStore.setState(SettingsStore.getInitialState(), true)
  ToastStore.setState({ toasts: [] })
  backend = fakeBackend()
    .on('load_orlo_settings', '{}')
    .on('save_orlo_settings', null)
    .on('mcp_sync_enabled', null)
    .on('credential_store_status', { persistent: true })
    // The back end's verdict on the words the page sends; a line the table does not hold fails.
    .on('mcp_check_command', ({ command, args }: Record<string, unknown>) => {
      const row = table.forms.find((f) => f.command === command && JSON.stringify(f.args) === JSON.stringify(args))
      if (!row) return Promise.reject(`not in the table: ${command} ${JSON.stringify(args)}`)
      if (row.too_involved) return { error: tooInvolved(command) }
      if (row.blocked) return { program: row.blocked === 'a shell' ? 'sh' : row.blocked, error: 'refused' }
      if (row.argument) return { argument: row.argument, error: 'refused' }
      return null
    })
  await SettingsStore.getState().loadAll()
})

const fillSettings = (f: Form) => {
  fireEvent.change(screen.getByLabelText('Server name'), { target: { value: 'Mine' } })
  fireEvent.change(screen.getByLabelText('Command (e.g. npx, node, python)'), { target: { value: f.command } })
  fireEvent.change(screen.getByLabelText('Arguments (space-separated)'), { target: { value: f.args.join(' ') } })
}

describe('adding a command server', () => {
  it('the table holds forms the forms can type, refused and allowed', () => {
    expect(typed.filter((f) => expected(f) !== null).length).toBeGreaterThan(10)
    expect(typed.filter((f) => expected(f) === null).length).toBeGreaterThan(5)
  })

  it.each(typed.map((f) => [`${f.command} ${f.args.join(' ')}`, f] as const))(
    'Settings: %s',
    async (_, f) => {
      render(<McpTab />)
      fireEvent.click(screen.getByRole('button', { name: 'Add Custom MCP Server' }))
      fillSettings(f)
      await act(async () => {
        fireEvent.click(screen.getByRole('button', { name: 'Add Server' }))
        await settle()
      })
      const refusal = expected(f)
      if (refusal) {
        expect(toasts()).toEqual([refusal])
        expect(saved()).toBe(0)
        // The form stays open with what was typed.
        expect((screen.getByLabelText('Command (e.g. npx, node, python)') as HTMLInputElement).value).toBe(f.command)
      } else {
        expect(toasts()).toEqual([])
        await waitFor(() => expect(saved()).toBe(1))
      }
    },
  )

  it.each(typed.map((f) => [`${f.command} ${f.args.join(' ')}`, f] as const))(
    'Connections: %s',
    async (_, f) => {
      let closed = false
      render(<AddExternalServerDialog onClose={() => (closed = true)} />)
      const dialog = screen.getByRole('dialog', { name: 'Add External MCP Server' })
      fireEvent.change(within(dialog).getByLabelText('Name *'), { target: { value: 'Mine' } })
      fireEvent.change(within(dialog).getByLabelText('Command *'), { target: { value: f.command } })
      fireEvent.change(within(dialog).getByLabelText('Arguments (space-separated)'), { target: { value: f.args.join(' ') } })
      await act(async () => {
        fireEvent.click(within(dialog).getByRole('button', { name: 'Add Server' }))
        await settle()
      })
      const refusal = expected(f)
      if (refusal) {
        // Refused at once: nothing added, no "Added …" first.
        expect(toasts()).toEqual([refusal])
        expect(saved()).toBe(0)
        expect(closed).toBe(false)
      } else {
        await waitFor(() => expect(closed).toBe(true))
        expect(saved()).toBe(1)
        expect(toasts()).toEqual(['Added Mine — switch it on to use it'])
      }
    },
  )

  // The check takes a round trip before anything is added; a second press meanwhile must not add a second server.
  it.each([
    [
      'Settings',
      () => {
        render(<McpTab />)
        fireEvent.click(screen.getByRole('button', { name: 'Add Custom MCP Server' }))
        fillSettings({ command: 'node', args: [] })
        return screen.getByRole('button', { name: 'Add Server' })
      },
    ],
    [
      'Connections',
      () => {
        render(<AddExternalServerDialog onClose={() => {}} />)
        const dialog = screen.getByRole('dialog', { name: 'Add External MCP Server' })
        fireEvent.change(within(dialog).getByLabelText('Name *'), { target: { value: 'Mine' } })
        fireEvent.change(within(dialog).getByLabelText('Command *'), { target: { value: 'node' } })
        return within(dialog).getByRole('button', { name: 'Add Server' })
      },
    ],
  ])('%s: a second press while the command is checked adds nothing more', async (_, open) => {
    const answers: (() => void)[] = []
    backend.on('mcp_check_command', () => new Promise<null>((r) => answers.push(() => r(null))))
    const button = open() as HTMLButtonElement
    fireEvent.click(button)
    await waitFor(() => expect(answers).toHaveLength(1))
    expect(button.disabled).toBe(true)
    fireEvent.click(button)
    await act(() => settle())
    expect(answers).toHaveLength(1)
    await act(async () => {
      answers[0]()
      await settle()
    })
    await waitFor(() => expect(saved()).toBe(1))
    expect(SettingsStore.getState().mcpServers.filter((m) => m.name === 'Mine')).toHaveLength(1)
  })

  it('the Connections dialog checks the command with the variables it would start with', async () => {
    render(<AddExternalServerDialog onClose={() => {}} />)
    const dialog = screen.getByRole('dialog', { name: 'Add External MCP Server' })
    fireEvent.change(within(dialog).getByLabelText('Name *'), { target: { value: 'Mine' } })
    fireEvent.change(within(dialog).getByLabelText('Command *'), { target: { value: 'npx' } })
    fireEvent.change(within(dialog).getByLabelText('Arguments (space-separated)'), { target: { value: '-y some-server' } })
    const rows: [string, string][] = [
      [' PATH ', '/opt/tools/bin'],
      ['TOKEN', ''],
      ['', 'no name'],
      ['PATH', ''],
    ]
    rows.forEach(([key, value], i) => {
      fireEvent.click(within(dialog).getByRole('button', { name: '+ Add' }))
      fireEvent.change(within(dialog).getByLabelText(`Variable ${i + 1} name`), { target: { value: key } })
      fireEvent.change(within(dialog).getByLabelText(`Variable ${i + 1} value`), { target: { value } })
    })
    await act(async () => {
      fireEvent.click(within(dialog).getByRole('button', { name: 'Add Server' }))
      await settle()
    })
    // A name given twice starts with the value typed for it; one never given a value, empty.
    expect(backend.callsOf('mcp_check_command')).toEqual([
      { command: 'npx', args: ['-y', 'some-server'], env: { PATH: '/opt/tools/bin', TOKEN: '' } },
    ])
  })

  it('refuses what could not be checked, saying why', async () => {
    backend.on('mcp_check_command', () => Promise.reject('the back end is busy'))
    render(<McpTab />)
    fireEvent.click(screen.getByRole('button', { name: 'Add Custom MCP Server' }))
    fillSettings({ command: 'node', args: [] })
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Add Server' }))
      await settle()
    })
    expect(toasts()).toEqual(['The command could not be checked: the back end is busy'])
    expect(saved()).toBe(0)
  })
})
