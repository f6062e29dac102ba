import { act, fireEvent, render, screen } from '@testing-library/react'
import { beforeEach, describe, expect, it } from 'vitest'
import { SettingsStore } from '../config/settingsStore'
import { ToastStore } from '../frame/toasts'
import { fakeBackend, settle, type FakeBackend } from '../test/fakeBackend'
import { Onboarding } from './Onboarding'

let backend: FakeBackend
beforeEach(async () => {
  SettingsStore.setState(SettingsStore.getInitialState(), true)
  ToastStore.setState({ toasts: [] })
  backend = fakeBackend()
    .on('load_orlo_settings', '{}')
    .on('save_orlo_settings', null)
    .on('save_cloud_provider', null)
    .on('get_cloud_providers', [])
  await SettingsStore.getState().loadAll()
})

async function saveKey(provider: string, key: string) {
  render(<Onboarding onComplete={() => {}} />)
  fireEvent.click(screen.getByRole('button', { name: 'Get Started' }))
  fireEvent.click(screen.getByRole('button', { name: provider }))
  fireEvent.change(screen.getByLabelText('API key'), { target: { value: key } })
  await act(async () => {
    fireEvent.click(screen.getByRole('button', { name: 'Save & Continue' }))
    await settle()
  })
}

const toasts = () => ToastStore.getState().toasts.map((t) => t.message)

describe('onboarding', () => {
  it.each([
    ['Anthropic (Claude)', 'ollama', []],
    ['OpenAI (GPT)', 'ollama', []],
    // A command-line engine chosen before cannot use the key: the local engine's routing can.
    ['Anthropic (Claude)', 'claude', ['Switched to Ollama (Local)']],
    ['OpenAI (GPT)', 'gemini', ['Switched to Ollama (Local)']],
  ] as const)('a key for %s, with the engine %s before, leaves the local engine on', async (provider, before, said) => {
    SettingsStore.setState({ activeEngine: before })
    await saveKey(provider, '  sk-ant-test-key  ')
    expect(backend.callsOf('save_cloud_provider')[0]).toMatchObject({ apiKey: 'sk-ant-test-key' })
    expect(SettingsStore.getState().activeEngine).toBe('ollama')
    expect(toasts()).toEqual(said)
    expect(screen.getByTestId('onboarding').dataset.step).toBe('voice')
  })

  it('a key that cannot be saved leaves the engine as it was and says so', async () => {
    backend.on('save_cloud_provider', () => Promise.reject('keyring locked'))
    SettingsStore.setState({ activeEngine: 'copilot' })
    await saveKey('Anthropic (Claude)', 'sk-ant-test-key')
    expect(SettingsStore.getState().activeEngine).toBe('copilot')
    expect(toasts()).toEqual(['Failed to save API key — you can add it later in Settings'])
    expect(screen.getByTestId('onboarding').dataset.step).toBe('voice')
  })
})
