import { act, fireEvent, render, screen, within } from '@testing-library/react'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { SiteStore } from '../account/siteStore'
import { ToastStore } from '../frame/toasts'
import { SettingsStore } from '../config/settingsStore'
import { fakeBackend, settle, type FakeBackend } from '../test/fakeBackend'
import type { Automation } from './automationRules'
import { AutomationsPage } from './AutomationsPage'
import { AutomationStore } from './automationStore'
import { CustomAutomationEditor, DeleteDefinitionButton } from './CustomAutomationEditor'
import { CustomAutomationStore } from './customAutomations'

beforeEach(() => {
  AutomationStore.setState(AutomationStore.getInitialState(), true)
  CustomAutomationStore.setState(CustomAutomationStore.getInitialState(), true)
  SettingsStore.setState({ ...SettingsStore.getInitialState(), stored: { status: 'ready', data: true } }, true)
  SiteStore.setState({ activeSiteDomain: null, activeSite: null })
  ToastStore.setState({ toasts: [] })
})

const stored = (id: string, fields: Partial<Automation> = {}): Automation => ({
  id,
  name: id,
  description: '',
  trigger: { type: 'schedule', config: {} },
  actions: [{ type: 'notification', config: {} }],
  enabled: true,
  site: '',
  last_run: null,
  run_count: 0,
  created_at: '2026-01-01T00:00:00Z',
  ...fields,
})

function backendWith(list: Automation[]): FakeBackend {
  let n = 0
  return fakeBackend()
    .on('get_automations', list)
    .on('create_automation', ({ data }: Record<string, unknown>) => ({ ...stored(`new-${++n}`), ...JSON.parse(data as string) }))
    .on('update_automation', null)
    .on('delete_automation', null)
}

async function showPage() {
  render(<AutomationsPage />)
  await act(() => settle())
}
const created = (b: FakeBackend) => b.callsOf('create_automation').map((c) => JSON.parse(c.data as string))
const click = (name: string | RegExp) => fireEvent.click(screen.getByRole('button', { name }))
const type = (label: string, value: string) => fireEvent.change(screen.getByLabelText(label), { target: { value } })

describe('AutomationsPage', () => {
  it('an untouched schedule form stores an empty trigger config and reads "Every 1 hours"; the scope starts with the site', async () => {
    SiteStore.setState({ activeSiteDomain: 'one.com' })
    const b = backendWith([])
    await showPage()
    expect(screen.getByText('Quick Start Templates')).toBeTruthy()
    click('+ New Automation')
    expect((screen.getByLabelText('Site Scope') as HTMLInputElement).value).toBe('one.com')
    click('Create') // an empty name does nothing
    expect(b.callsOf('create_automation')).toEqual([])
    type('Name', '  Hourly  ')
    click('Create')
    await act(() => settle())
    click('+ New Automation')
    type('Name', 'Everywhere')
    type('Site Scope', '')
    click('Create')
    await act(() => settle())
    expect(created(b)).toEqual([
      {
        name: 'Hourly',
        description: '',
        site: 'one.com',
        trigger: { type: 'schedule', config: {} },
        actions: [{ type: 'notification', config: {} }],
        enabled: true,
      },
      expect.objectContaining({ name: 'Everywhere', site: '' }),
    ])
    const card = screen.getAllByTestId('automation-card')[0]
    expect(within(card).getByTestId('automation-summary').textContent).toContain('Every 1 hours')
    expect(screen.getByText('Add from Templates')).toBeTruthy()
  })

  it('lists only unscoped automations with no site chosen', async () => {
    backendWith([stored('Scoped', { site: 'one.com' }), stored('Global')])
    await showPage()
    expect(screen.getAllByTestId('automation-card').map((c) => c.getAttribute('aria-label'))).toEqual(['Global'])
  })

  it('the webhook trigger makes an "auto-" id of 25 characters and saves it; a changed action type drops its fields', async () => {
    const b = backendWith([])
    await showPage()
    click('+ New Automation')
    type('Name', 'Hook')
    click('Webhook')
    await act(() => settle())
    const url = (screen.getByLabelText('Webhook Endpoint') as HTMLInputElement).value
    const id = /\/api\/webhooks\/(auto-[0-9a-z]{25})$/.exec(url)?.[1]
    expect(id).toBeTruthy()
    fireEvent.change(screen.getByLabelText('Action 1 type'), { target: { value: 'email' } })
    type('To', 'a@b.c')
    type('Subject', 'Hi')
    fireEvent.change(screen.getByLabelText('Action 1 type'), { target: { value: 'report' } })
    click('Create')
    await act(() => settle())
    expect(created(b)[0]).toMatchObject({
      trigger: { type: 'webhook', config: { webhook_id: id } },
      actions: [{ type: 'report', config: {} }],
    })
  })

  it('editing a disabled automation keeps it disabled', async () => {
    const b = backendWith([stored('Off', { enabled: false, trigger: { type: 'event', config: { event: 'site_down' } } })])
    await showPage()
    click('Edit')
    expect(screen.getByText('Edit Automation')).toBeTruthy()
    type('Description', 'now described')
    click('Save Changes')
    await act(() => settle())
    const sent = JSON.parse(b.callsOf('update_automation')[0].data as string)
    expect(sent).toMatchObject({ id: 'Off', enabled: false, description: 'now described', trigger: { type: 'event' } })
  })

  it('deleting asks first; only a confirmation deletes', async () => {
    const b = backendWith([stored('Keep me')])
    await showPage()
    click('Delete')
    const dialog = screen.getByRole('alertdialog')
    expect(dialog.textContent).toContain('"Keep me"')
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }))
    expect(screen.queryByRole('alertdialog')).toBeNull()
    expect(b.callsOf('delete_automation')).toEqual([])
    click('Delete')
    fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Delete' }))
    await act(() => settle())
    expect(b.callsOf('delete_automation')).toEqual([{ id: 'Keep me' }])
    expect(screen.queryAllByTestId('automation-card')).toEqual([])
  })

  it('"Use template" on Lead Score Alert creates it at once, enabled, scoped to the site', async () => {
    SiteStore.setState({ activeSiteDomain: 'one.com' })
    const b = backendWith([])
    await showPage()
    click('Use template Lead Score Alert')
    await act(() => settle())
    expect(screen.queryByText('Create Automation')).toBeNull()
    expect(created(b)).toEqual([
      {
        name: 'Lead Score Alert',
        description: 'Get notified when a new lead scores above 80',
        trigger: { type: 'threshold', config: { metric: 'lead_score', operator: '>', value: '80' } },
        actions: [{ type: 'notification', config: { title: 'Hot Lead Alert', message: 'A new lead scored above 80', urgency: 'high' } }],
        enabled: true,
        site: 'one.com',
      },
    ])
  })

  it('expanding a card fetches its runs once and shows status, duration and the whole error in a tooltip', async () => {
    const b = backendWith([stored('R', { run_count: 2 })]).on('get_automation_runs', [
      { id: '1', automation_id: 'R', started_at: '2026-01-01T10:00:00.000Z', completed_at: '2026-01-01T10:00:02.340Z', status: 'failed', result_json: null, error: 'E'.repeat(300) },
      { id: '2', automation_id: 'R', started_at: '2026-01-01T09:00:00.000Z', completed_at: '2026-01-01T09:00:00.850Z', status: 'completed', result_json: null, error: null },
    ])
    await showPage()
    const head = screen.getByRole('button', { expanded: false })
    fireEvent.click(head)
    await act(() => settle())
    fireEvent.click(head)
    fireEvent.click(head)
    expect(b.callsOf('get_automation_runs')).toHaveLength(1)
    const rows = within(screen.getByTestId('run-history')).getAllByRole('listitem')
    expect(rows.map((r) => r.textContent)).toEqual([
      expect.stringMatching(/^Failed.*2\.3s/),
      expect.stringMatching(/^Success.*850ms$/),
    ])
    expect(rows[0].querySelector('[title]')?.getAttribute('title')).toBe('E'.repeat(300))
    expect(screen.getByText('· 2 runs')).toBeTruthy()
  })

  it('a list or a run history that cannot be read says why, in place of the empty state', async () => {
    const b = backendWith([]).on('get_automations', () => Promise.reject('no cache'))
    await showPage()
    expect(screen.getByRole('alert').textContent).toContain('Could not read the automations: no cache')
    b.on('get_automations', [stored('R')]).on('get_automation_runs', () => Promise.reject('locked'))
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }))
    await act(() => settle())
    fireEvent.click(screen.getByRole('button', { expanded: false }))
    await act(() => settle())
    expect(screen.getAllByTestId('load-error').map((e) => e.textContent)).toEqual([expect.stringContaining('Could not read the run history: locked')])
    expect(screen.queryByText('No runs yet')).toBeNull()
  })
})

describe('CustomAutomationEditor', () => {
  function open() {
    const onClose = vi.fn()
    const b = fakeBackend().on('save_custom_automation', '/x.json').on('save_orlo_settings', null)
    render(<CustomAutomationEditor onClose={onClose} />)
    return { b, onClose }
  }

  it('Ableton Live: id ableton-live, six tools, saved and registered as a disabled server; the editor closes at once', async () => {
    const { b, onClose } = open()
    fireEvent.click(screen.getByRole('button', { name: /^Ableton Live/ }))
    expect((screen.getByLabelText('Name') as HTMLInputElement).value).toBe('Ableton Live')
    click('Next: Tools')
    expect(screen.getByText('Tools for Ableton Live')).toBeTruthy()
    expect(screen.getAllByTestId('custom-tool-row')).toHaveLength(6)
    expect(screen.getAllByTestId('custom-tool-row')[0].textContent).toContain('(track_name)')
    expect(screen.getAllByTestId('custom-tool-row')[2].textContent).not.toContain('(')
    click('Save Automation')
    expect(onClose).toHaveBeenCalledOnce()
    await act(() => settle())
    const saved = JSON.parse(b.callsOf('save_custom_automation')[0].definitionJson as string)
    expect(saved).toMatchObject({ id: 'ableton-live', name: 'Ableton Live', version: '1.0.0', app: 'Ableton Live 12' })
    expect(saved.tools).toHaveLength(6)
    expect(SettingsStore.getState().mcpServers.find((m) => m.id === 'custom-ableton-live')?.enabled).toBe(false)
  })

  it('from scratch: the id follows the name; tools need a name; Save waits for a tool; untyped scripts stay absent', async () => {
    const { b } = open()
    fireEvent.click(screen.getByRole('button', { name: /^Blank/ }))
    expect((screen.getByRole('button', { name: 'Next: Tools' }) as HTMLButtonElement).disabled).toBe(true)
    type('Name', 'Mix: Studio 2')
    type('Name', 'My Mixer')
    click('Next: Tools')
    expect(screen.getByText(/No tools yet/)).toBeTruthy()
    expect((screen.getByRole('button', { name: 'Save Automation' }) as HTMLButtonElement).disabled).toBe(true)
    click('+ Add Tool')
    expect((screen.getByRole('button', { name: 'Save Tool' }) as HTMLButtonElement).disabled).toBe(true)
    type('Tool Name (snake_case)', 'create-Track 2')
    expect((screen.getByLabelText('Tool Name (snake_case)') as HTMLInputElement).value).toBe('createrack2')
    expect(screen.getByText('No inputs — tool will be called with no parameters')).toBeTruthy()
    click('+ Add Input')
    click('+ Add Input')
    type('Input 1 name', 'bpm')
    type('Input 2 name', 'name')
    type('macOS Script (AppleScript or shell)', 'typed')
    type('macOS Script (AppleScript or shell)', '')
    type('Linux Script (bash)', 'xdotool type {{name}}')
    click('Save Tool')
    expect(screen.getByTestId('custom-tool-row').textContent).toContain('(bpm, name)')
    click('Save Automation')
    await act(() => settle())
    const saved = JSON.parse(b.callsOf('save_custom_automation')[0].definitionJson as string)
    expect(saved.id).toBe('my-mixer')
    expect(saved.tools[0]).toEqual({
      name: 'createrack2',
      description: '',
      inputs: [
        { name: 'bpm', type: 'string', description: '', required: false },
        { name: 'name', type: 'string', description: '', required: false },
      ],
      scripts: { macos: '', linux: 'xdotool type {{name}}' },
    })
  })

  it('deleting a saved definition asks first', async () => {
    const b = fakeBackend().on('delete_custom_automation', null).on('save_orlo_settings', null)
    render(<DeleteDefinitionButton definition={{ id: 'x', name: 'X', description: '', version: '1.0.0', app: '', tools: [] }} />)
    click('Delete X')
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }))
    expect(b.callsOf('delete_custom_automation')).toEqual([])
    click('Delete X')
    click('Delete')
    await act(() => settle())
    expect(b.callsOf('delete_custom_automation')).toEqual([{ id: 'x' }])
  })
})
