import { beforeEach, describe, expect, it, vi } from 'vitest'
import { ToastStore } from '../frame/toasts'
import { SettingsStore } from '../config/settingsStore'
import { fakeBackend, settle } from '../test/fakeBackend'
import type { Automation } from './automationRules'
import { AutomationStore, automationsOf, startAutomationListener } from './automationStore'
import { ready } from '../frame/loadable'
import {
  customAutomationTemplates,
  CustomAutomationStore,
  definitionFromTemplate,
  type CustomAutomationDefinition,
} from './customAutomations'

const freshAutomations = AutomationStore.getInitialState()
const freshCustom = CustomAutomationStore.getInitialState()
const freshSettings = SettingsStore.getInitialState()

beforeEach(() => {
  AutomationStore.setState(freshAutomations, true)
  CustomAutomationStore.setState(freshCustom, true)
  SettingsStore.setState({ ...freshSettings, stored: { status: 'ready', data: true } }, true)
  ToastStore.setState({ toasts: [] })
})

const toasts = () => ToastStore.getState().toasts.map((t) => [t.type, t.message])
const auto = (id: string, fields: Partial<Automation> = {}): Automation => ({
  id,
  name: id,
  description: '',
  trigger: { type: 'schedule', config: {} },
  actions: [],
  enabled: true,
  site: '',
  last_run: null,
  run_count: 0,
  created_at: '2026-01-01T00:00:00Z',
  ...fields,
})

describe('AutomationStore', () => {
  it('a created automation goes last; a failure toasts the error text', async () => {
    const backend = fakeBackend()
      .on('get_automations', [auto('b'), auto('a')])
      .on('create_automation', ({ data }: Record<string, unknown>) => ({ ...auto('new'), ...JSON.parse(data as string) }))
    await AutomationStore.getState().fetchAutomations()
    await AutomationStore.getState().createAutomation({
      name: 'Mine',
      description: '',
      trigger: { type: 'schedule', config: {} },
      actions: [],
      enabled: true,
      site: '',
    })
    expect(automationsOf(AutomationStore.getState()).map((a) => a.name)).toEqual(['b', 'a', 'Mine'])
    backend.on('create_automation', () => Promise.reject('Invalid automation trigger'))
    await AutomationStore.getState().createAutomation({} as never)
    expect(toasts()).toEqual([
      ['success', 'Created: Mine'],
      ['error', 'Failed to create: Invalid automation trigger'],
    ])
  })

  it('an update merges into the listed automation and sends it whole; an unknown id sends nothing', async () => {
    const backend = fakeBackend().on('update_automation', null)
    AutomationStore.setState({ automations: ready([auto('x', { enabled: false, run_count: 3 })]) })
    await AutomationStore.getState().updateAutomation('nope', { name: 'z' })
    await AutomationStore.getState().updateAutomation('x', { name: 'Renamed' })
    expect(backend.callsOf('update_automation')).toHaveLength(1)
    const sent = JSON.parse(backend.callsOf('update_automation')[0].data as string)
    expect(sent).toMatchObject({ id: 'x', name: 'Renamed', enabled: false, run_count: 3 })
    expect(automationsOf(AutomationStore.getState())[0].name).toBe('Renamed')
    expect(toasts()).toEqual([['success', 'Automation updated']])
  })

  it('toggle, delete and run failures say so and leave the list as it was; a run that ended failed is a failure', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    const backend = fakeBackend()
      .on('toggle_automation', () => Promise.reject('locked'))
      .on('delete_automation', () => Promise.reject('locked'))
      .on('run_automation', () => Promise.reject('Automation not found: x'))
    AutomationStore.setState({ automations: ready([auto('x')]) })
    await AutomationStore.getState().toggleAutomation('x')
    await AutomationStore.getState().deleteAutomation('x')
    await AutomationStore.getState().runAutomation('x')
    expect(automationsOf(AutomationStore.getState())).toEqual([auto('x')])
    expect(log.mock.calls.map((c) => c[0])).toEqual(['Failed to toggle automation:', 'Failed to delete automation:'])
    const failedRun = { run_id: 'r', status: 'failed', actions: [], error: 'Webhook http://h/b returned 500 Internal Server Error: oops' }
    backend.on('run_automation', failedRun)
    await AutomationStore.getState().runAutomation('x')
    backend.on('run_automation', { ...failedRun, status: 'completed', error: null })
    await AutomationStore.getState().runAutomation('x')
    expect(toasts()).toEqual([
      ['error', 'Toggle failed: locked'],
      ['error', 'Delete failed: locked'],
      ['error', 'Execution failed: Automation not found: x'],
      ['error', 'Execution failed: Webhook http://h/b returned 500 Internal Server Error: oops'],
      ['success', 'Automation executed'],
    ])
    log.mockRestore()
  })

  it('automation-run: "running" changes nothing, an ended run counts and reloads the runs', async () => {
    const backend = fakeBackend().on('get_automation_runs', ({ automationId }) => [
      { id: 'r1', automation_id: automationId, started_at: '', completed_at: null, status: 'failed', result_json: null, error: 'x' },
    ])
    startAutomationListener(true)
    await settle()
    AutomationStore.setState({ automations: ready([auto('x', { run_count: 2 }), auto('y')]) })
    backend.emit('automation-run', { automation_id: 'x', run_id: 'r1', status: 'running' })
    await settle()
    expect(automationsOf(AutomationStore.getState())[0]).toEqual(auto('x', { run_count: 2 }))
    expect(backend.callsOf('get_automation_runs')).toEqual([])
    backend.emit('automation-run', { automation_id: 'x', run_id: 'r1', status: 'failed', result: { error: 'x' } })
    await settle()
    const [x, y] = automationsOf(AutomationStore.getState())
    expect(x.run_count).toBe(3)
    expect(x.last_run).not.toBeNull()
    expect(y).toEqual(auto('y'))
    expect(AutomationStore.getState().runs.x.data?.map((r) => r.id)).toEqual(['r1'])
  })

  it('a failed load empties the list and says why', async () => {
    fakeBackend().on('get_automations', () => Promise.reject('no cache'))
    AutomationStore.setState({ automations: ready([auto('x')]) })
    await AutomationStore.getState().fetchAutomations()
    expect(automationsOf(AutomationStore.getState())).toEqual([])
    expect(AutomationStore.getState().automations).toMatchObject({ status: 'failed', error: 'Could not read the automations: no cache' })
    expect(toasts()).toEqual([['error', 'Could not read the automations: no cache']])
  })
})

describe('CustomAutomationStore', () => {
  const ableton = () => definitionFromTemplate(customAutomationTemplates[0], null)
  const servers = () => SettingsStore.getState().mcpServers.filter((m) => m.source === 'custom')

  it('saving registers one disabled server; saving the same id again replaces the definition and keeps the entry', async () => {
    const backend = fakeBackend().on('save_custom_automation', '/x.json').on('save_orlo_settings', null)
    const first = ableton()
    await CustomAutomationStore.getState().save(first)
    const second: CustomAutomationDefinition = { ...ableton(), name: 'Renamed Live' }
    await CustomAutomationStore.getState().save(second)

    expect(backend.callsOf('save_custom_automation')[0].definitionJson).toBe(JSON.stringify(first, null, 2))
    expect(CustomAutomationStore.getState().definitions.data).toEqual([second])
    expect(servers()).toEqual([
      {
        id: 'custom-ableton-live',
        name: 'Ableton Live',
        description: 'Music production — create tracks, add effects, control transport',
        transport: 'stdio',
        command: 'node',
        args: ['__BUNDLED__/mcp-servers/custom-runner/index.mjs', '__CUSTOM__/ableton-live.json'],
        enabled: false,
        source: 'custom',
        builtin: false,
      },
    ])
    expect(toasts()).toEqual([
      ['success', 'Saved: Ableton Live'],
      ['success', 'Saved: Renamed Live'],
    ])
  })

  it('a failed save registers nothing; delete removes the file and the server entry', async () => {
    const backend = fakeBackend()
      .on('save_custom_automation', () => Promise.reject('Write failed: disk full'))
      .on('save_orlo_settings', null)
      .on('delete_custom_automation', null)
    await CustomAutomationStore.getState().save(ableton())
    expect(servers()).toEqual([])
    expect(toasts()).toEqual([['error', 'Failed to save: Write failed: disk full']])

    backend.on('save_custom_automation', '/x.json')
    await CustomAutomationStore.getState().save(ableton())
    await CustomAutomationStore.getState().remove('ableton-live')
    expect(backend.callsOf('delete_custom_automation')).toEqual([{ id: 'ableton-live' }])
    expect(servers()).toEqual([])
    expect(CustomAutomationStore.getState().definitions.data).toEqual([])
    expect(toasts().at(-1)).toEqual(['success', 'Custom automation deleted'])
  })
})
