import { act, render, screen } from '@testing-library/react'
import { beforeEach, describe, expect, it } from 'vitest'
import { App } from '../App'
import { AuthStore } from '../account/authStore'
import { ToastStore } from '../frame/toasts'
import { SettingsStore } from '../config/settingsStore'
import { fakeBackend, settle } from '../test/fakeBackend'

const user = { id: 'u', email: 'ada@example.com', first_name: 'Ada', last_name: 'L', client_name: '', client_id: '' }
const task = {
  id: 't1', title: 'Weekly report', description: '', task_type: 'general', prompt: '', status: 'running', progress: 10,
  progress_label: null, result_text: null, error_message: null, created_at: '', started_at: null, completed_at: null,
}

function backEnd(signedIn: boolean) {
  return fakeBackend()
    .on('validate_auth', { authenticated: signedIn, user: signedIn ? user : null, base_url: '' })
    .on('get_ollama_status', { installed: true, running: true, models: [], selected_model: 'qwen3:8b' })
    .on('is_admin_build', false)
    .on('get_sync_status', { last_sync: null, last_error: null, running: false })
    .on('set_sync_mode', null)
    .on('check_models_status', [])
    .on('save_orlo_settings', null)
    .on('auth_logout', null)
    .on('skill_get_loaded_packs', [])
    .on('skill_list_packs', [])
    .on('list_background_tasks', [])
    .on('send_frontend_error', null)
    .on('get_clients', [])
}

beforeEach(() => {
  AuthStore.setState(AuthStore.getInitialState(), true)
  SettingsStore.setState(SettingsStore.getInitialState(), true)
  ToastStore.setState({ toasts: [] })
  window.history.replaceState(null, '', '/')
})

describe('gates', () => {
  it('waits for the stored settings before deciding on the onboarding', async () => {
    let answer!: (text: string) => void
    backEnd(true).on('load_orlo_settings', () => new Promise((r) => (answer = r)))
    window.history.replaceState(null, '', '/dashboard')
    render(<App />)
    await act(() => settle())
    expect(screen.queryByTestId('onboarding')).toBeNull()
    await act(async () => {
      answer(JSON.stringify({ activeEngine: 'ollama' }))
      await settle()
    })
    // an onboarded user goes straight to the application
    expect(screen.queryByTestId('onboarding')).toBeNull()
    expect(screen.getByRole('heading', { name: 'Dashboard' })).toBeTruthy()
  })

  it('shows the onboarding to a fresh installation, and the login page after the session expires', async () => {
    const backend = backEnd(true).on('load_orlo_settings', '{}')
    render(<App />)
    await act(() => settle())
    expect(screen.getByTestId('onboarding').dataset.step).toBe('welcome')
    await act(async () => {
      SettingsStore.setState({ onboardingComplete: true })
      window.history.pushState(null, '', '/clients')
      await settle()
    })
    await act(async () => {
      backend.emit('session-expired', null)
      await settle()
    })
    expect(window.location.pathname).toBe('/login')
    expect(screen.getByRole('button', { name: 'Sign In' })).toBeTruthy()
  })

  it('a sign-in check that failed shows its reason on the login page', async () => {
    backEnd(false).on('validate_auth', () => Promise.reject('service unreachable')).on('load_orlo_settings', '{}')
    render(<App />)
    await act(() => settle())
    expect(window.location.pathname).toBe('/login')
    expect(screen.getByText('Could not check the sign-in: service unreachable')).toBeTruthy()
  })

  it.each([
    ['an unknown path goes to the dashboard', '/no/such/page', '/dashboard'],
    // in an ordinary build too, only the sidebar's links depend on the build
    ['a console address opens its page', '/admin/analytics', '/admin/analytics'],
  ])('signed in, %s', async (_, path, shown) => {
    backEnd(true).on('load_orlo_settings', '{"onboardingComplete":true}')
    window.history.replaceState(null, '', path)
    render(<App />)
    await act(() => settle())
    expect(window.location.pathname).toBe(shown)
    expect(screen.queryByRole('navigation', { name: 'Admin' })).toBeNull()
  })

  it('reads the background tasks again when the user signs in after signing out', async () => {
    const backend = backEnd(true)
      .on('load_orlo_settings', '{"onboardingComplete":true}')
      .on('list_background_tasks', [task])
      .on('auth_login', { authenticated: true, user, base_url: '' })
    window.history.replaceState(null, '', '/dashboard')
    render(<App />)
    await act(() => settle())
    expect(screen.getAllByTestId('task').map((t) => t.textContent)).toEqual([expect.stringContaining('Weekly report')])
    await act(async () => {
      backend.emit('session-expired', null)
      await settle()
    })
    expect(screen.queryByTestId('task')).toBeNull()
    await act(async () => {
      await AuthStore.getState().login(user.email, 'pw')
      await settle()
    })
    expect(window.location.pathname).toBe('/dashboard')
    expect(screen.getAllByTestId('task').map((t) => t.getAttribute('data-status'))).toEqual(['running'])
    // once at start (not again for the start-up check's answer), once at the new sign-in
    expect(backend.callsOf('list_background_tasks')).toHaveLength(2)
  })

  it('tells of a failed background write, naming the task, once while it is shown', async () => {
    const backend = backEnd(true).on('load_orlo_settings', '{"onboardingComplete":true}').on('list_background_tasks', [task])
    window.history.replaceState(null, '', '/dashboard')
    render(<App />)
    await act(() => settle())
    await act(async () => {
      const failure = { source: 'tasks', id: 't1', error: 'Store error: database is locked' }
      backend.emit('background-failure', failure)
      backend.emit('background-failure', failure)
      backend.emit('background-failure', { source: 'stt', id: '', error: 'the recogniser gave no text for a block' })
      await settle()
    })
    // The store's words behind Details.
    expect(screen.getAllByRole('alert').map((t) => t.textContent)).toEqual([
      'The state of the background task "Weekly report" could not be savedDetailsStore error: database is locked',
      'Speech recognition: the recogniser gave no text for a block',
    ])
  })
})
