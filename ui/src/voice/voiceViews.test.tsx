import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react'
import { MemoryRouter } from 'react-router'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { ApprovalStore } from '../chat/approvalStore'
import { ChatStore } from '../chat/chatStore'
import type { ToolCallEntry } from '../chat/chatRules'
import { SettingsStore } from '../config/settingsStore'
import { KeyStorageStore } from '../config/keyStorageStore'
import { fakeBackend, settle, type FakeBackend } from '../test/fakeBackend'
import { DashboardVoicePanel, previewItems } from '../business/DashboardVoicePanel'
import { VoiceErrorBanner, VoicePill, VoiceTranscriptOverlay } from './VoicePill'
import { VoiceSettingsSection } from './VoiceSettingsSection'
import { VoiceProfileStore } from './voiceProfileStore'
import { resetVoiceLoop, VoiceStore } from './voiceStore'
import { needsModelSetup, SetupStore } from '../firstrun/setupStore'

let backend: FakeBackend
beforeEach(() => {
  backend = fakeBackend()
  resetVoiceLoop()
  ChatStore.setState(ChatStore.getInitialState(), true)
  SettingsStore.setState({ ...SettingsStore.getInitialState(), stored: { status: 'ready', data: true } }, true)
  VoiceProfileStore.setState(VoiceProfileStore.getInitialState(), true)
  KeyStorageStore.setState(KeyStorageStore.getInitialState(), true)
  ApprovalStore.setState({ pending: [] })
  backend
    .on('save_orlo_settings', null)
    .on('credential_store_status', { persistent: true, state: 'persistent' })
    .on('integration_registrations', { google: true, microsoft: true, slack: true })
})

const tool = (toolName: string, status: 'calling' | 'done', isError = false): ToolCallEntry => ({ toolName, serverId: '', input: '', status, isError })

describe('response preview', () => {
  it.each([
    ['one approval', [], 1, false, [['Actions queued for approval', '1 task ready in your approval queue.']]],
    ['two approvals', [], 2, false, [['Actions queued for approval', '2 tasks ready in your approval queue.']]],
    ['only streaming', [], 0, true, [['Preparing response', 'ORLO is working on your request...']]],
    ['nothing', [], 0, false, []],
    [
      'tool calls first',
      [tool('get_leads_list', 'calling'), tool('send_mail', 'done', true), tool('x', 'done')],
      1,
      true,
      [['get leads list', 'Loading...'], ['send mail', 'Error occurred'], ['x', 'Complete'], ['Actions queued for approval', '1 task ready in your approval queue.']],
    ],
  ] as const)('%s', (_, calls, approvals, streaming, expected) =>
    expect(previewItems([...calls], approvals, streaming).map((i) => [i.title, i.subtitle])).toEqual(expected),
  )
})

describe('dashboard voice panel', () => {
  const panel = () =>
    render(
      <MemoryRouter>
        <DashboardVoicePanel />
      </MemoryRouter>,
    )

  it('shows the listening card with the time, the live transcript and at most three preview items', () => {
    VoiceStore.setState({ state: 'listening', transcript: 'open my leads', listenDuration: 75, lastVoiceCommand: 'earlier' })
    ChatStore.setState({ isStreaming: true, pendingToolCalls: ['a', 'b', 'c', 'd', 'e'].map((n) => tool(`tool_${n}`, 'done')) })
    panel()
    expect(screen.getByTestId('voice-duration').textContent).toBe('01:15')
    expect(screen.getByTestId('voice-command').textContent).toBe('open my leads')
    expect(screen.getByText('tool a')).toBeTruthy()
    expect(screen.getByText('tool c')).toBeTruthy()
    expect(screen.queryByText('tool d')).toBeNull()
  })

  it('shows the last command while listening with no transcript yet; Stop listening ends everything', async () => {
    backend.on('speech_stop', null)
    VoiceStore.setState({ state: 'listening', transcript: '', lastVoiceCommand: 'what is on my calendar' })
    panel()
    expect(screen.getByTestId('voice-command').textContent).toBe('what is on my calendar')
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Stop listening' }))
      await settle()
    })
    expect([VoiceStore.getState().state, VoiceStore.getState().wakeEnabled]).toEqual(['idle', true])
    expect(backend.callsOf('speech_stop')).toHaveLength(1)
  })

  it('has no pills with wake listening off, even while a command is answered', () => {
    VoiceStore.setState({ state: 'processing', wakeEnabled: false })
    panel()
    expect(screen.queryByText('Voice received')).toBeNull()
  })

  it('lights the pills that hold', () => {
    VoiceStore.setState({ state: 'ambient', speakerVerified: false })
    panel()
    expect(screen.getByText('Voice received').getAttribute('data-lit')).toBe('true')
    expect(screen.getByText('Speaker verified').getAttribute('data-lit')).toBe('false')
  })
})

describe('floating voice button', () => {
  const at = (path: string) =>
    render(
      <MemoryRouter initialEntries={[path]}>
        <VoicePill />
        <VoiceTranscriptOverlay />
        <VoiceErrorBanner />
      </MemoryRouter>,
    )

  it.each([
    ['idle', '', 'Mic Off'],
    ['ambient', '', '“Hey ORLO”'],
    ['listening', '', 'Listening...'],
    ['processing', '', 'Processing...'],
    // the error itself is read whole in the banner and the title, never cut in the pill
    ['error', 'No microphone found', 'Voice error'],
    ['error', '', 'Voice error'],
  ] as const)('%s (%j) reads %j', (state, errorMsg, label) => {
    VoiceStore.setState({ state, errorMsg })
    at('/leads')
    expect(screen.getByTestId('voice-button').textContent).toBe(label)
  })

  it('shows a long error whole in a banner above the page that can be dismissed until the next error', () => {
    const long = 'The microphone could not be opened: device hw:0 is busy (another program holds it); close that program and try again'
    VoiceStore.setState({ state: 'error', errorMsg: long })
    at('/leads')
    expect(screen.getByTestId('voice-error').textContent).toContain(long)
    fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }))
    expect(screen.queryByTestId('voice-error')).toBeNull()
    act(() => VoiceStore.setState({ errorMsg: 'No microphone found' }))
    expect(screen.getByTestId('voice-error').textContent).toContain('No microphone found')
    cleanup()
    at('/dashboard')
    expect(screen.queryByTestId('voice-error')).toBeNull()
  })

  it('offers the download of missing speech models where the error shows, not a way through Settings', () => {
    VoiceStore.setState({ state: 'error', errorMsg: 'STT model files not found — download models from Settings' })
    at('/leads')
    const banner = screen.getByTestId('voice-error')
    expect(banner.textContent).not.toContain('Settings')
    // The pill's tooltip gives the banner's advice, not the recogniser's text.
    const title = screen.getByTestId('voice-button').getAttribute('title')!
    expect([title.includes('Settings'), banner.textContent!.includes(`Voice: ${title}`)]).toEqual([false, true])
    fireEvent.click(within(banner).getByRole('button', { name: 'Set up models' }))
    expect(needsModelSetup(SetupStore.getState())).toBe(true)
  })

  it('is not drawn without speech, and the overlay is left to the dashboard there', () => {
    VoiceStore.setState({ state: 'listening', transcript: 'open leads' })
    const { unmount } = at('/dashboard')
    expect(screen.queryByTestId('voice-overlay')).toBeNull()
    unmount()
    at('/leads')
    expect(screen.getByTestId('voice-overlay').textContent).toContain('open leads')
    act(() => VoiceStore.setState({ state: 'unavailable', platformAvailable: false }))
    expect(screen.queryByTestId('voice-button')).toBeNull()
  })
})

describe('voice settings', () => {
  const samples = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `s${i}`, filename: `sample_${i}.wav`, duration_secs: 5, created_at: '' }))
  async function show() {
    render(<VoiceSettingsSection />)
    await act(() => settle())
  }

  it('offers the voiceprint from two samples, stops recording at three, and turns enrolled on the event', async () => {
    backend.on('voice_list_samples', samples(2)).on('kokoro_list_voices', [])
    await show()
    expect(screen.getByRole('button', { name: 'Create Voice Profile' })).toBeTruthy()
    expect((screen.getByRole('button', { name: 'Record Sample 3' }) as HTMLButtonElement).disabled).toBe(false)
    backend.on('voice_list_samples', samples(3))
    await act(async () => {
      backend.emit('voice-profile-event', { type: 'status', text: 'recording_done' })
      await settle()
    })
    expect((screen.getByRole('button', { name: 'Record Sample 4' }) as HTMLButtonElement).disabled).toBe(true)
    await act(async () => {
      backend.emit('voice-profile-event', { type: 'status', text: 'voiceprint_created' })
      await settle()
    })
    expect(SettingsStore.getState().voiceProfileEnrolled).toBe(true)
    expect(screen.getByText(/3 samples recorded/)).toBeTruthy()
    expect(screen.getByRole('button', { name: 'Reset Profile' })).toBeTruthy()
    await act(async () => {
      backend.emit('voice-profile-event', { type: 'error', text: '' })
      await settle()
    })
    expect(screen.getAllByRole('alert')[0].textContent).toBe('Unknown error')
  })

  it('shows the defaults, the loading voice, and only voices of the four groups', async () => {
    let answer!: (v: { sid: number; id: string; name: string; gender: string; accent: string }[]) => void
    backend.on('voice_list_samples', []).on('kokoro_list_voices', () => new Promise((r) => (answer = r)))
    await show()
    expect(screen.getByRole('option', { name: 'Heart (loading...)' })).toBeTruthy()
    for (const text of ['Speed: 1.0x', 'Pitch: 1.0x', 'Volume: 100%']) expect(screen.getByText(text)).toBeTruthy()
    await act(async () => {
      answer([
        { sid: 3, id: 'af_heart', name: 'Heart', gender: 'Female', accent: 'American' },
        { sid: 9, id: 'x', name: 'Elsewhere', gender: 'Female', accent: 'Australian' },
        { sid: 10, id: 'y', name: 'Unsaid', gender: 'Other', accent: 'British' },
      ])
      await settle()
    })
    expect(screen.getByRole('option', { name: 'Heart' })).toBeTruthy()
    expect(screen.queryByRole('option', { name: 'Elsewhere' })).toBeNull()
    expect(screen.queryByRole('option', { name: 'Unsaid' })).toBeNull()
  })

  it('a failed read of the samples or the voices says so instead of loading for ever', async () => {
    backend.on('voice_list_samples', () => Promise.reject('Permission denied (os error 13)')).on('kokoro_list_voices', () => Promise.reject('model missing'))
    await show()
    const alerts = screen.getAllByRole('alert').map((a) => a.textContent)
    expect(alerts).toContain('Could not list the voice samples: Permission denied (os error 13)')
    expect(alerts).toContain('Could not list the local voices: model missing')
    expect(screen.queryByRole('option', { name: 'Heart (loading...)' })).toBeNull()
  })

  it('adds a dictionary entry only with both fields filled', async () => {
    backend.on('voice_list_samples', []).on('kokoro_list_voices', [])
    await show()
    fireEvent.change(screen.getByPlaceholderText('e.g. Vantel'), { target: { value: 'Vantel' } })
    fireEvent.click(screen.getByRole('button', { name: 'Add' }))
    expect(SettingsStore.getState().pronunciationDictionary).toEqual({})
    fireEvent.change(screen.getByPlaceholderText('e.g. van-tell'), { target: { value: ' van-tell ' } })
    fireEvent.click(screen.getByRole('button', { name: 'Add' }))
    expect(SettingsStore.getState().pronunciationDictionary).toEqual({ Vantel: 'van-tell' })
    expect(screen.getByText('1 entry')).toBeTruthy()
  })

  it('keeps the cloud key in the credential store: the settings document only says one is set', async () => {
    backend.on('voice_list_samples', []).on('kokoro_list_voices', []).on('tts_set_api_key', null)
    SettingsStore.setState({ ttsProvider: 'elevenlabs' })
    await show()
    expect(screen.queryByPlaceholderText('Enter voice ID or clone your voice below')).toBeNull()
    const field = screen.getByPlaceholderText('sk_...')
    fireEvent.change(field, { target: { value: 'sk_secret_123' } })
    await act(async () => {
      fireEvent.blur(field)
      await settle()
    })
    expect(backend.callsOf('tts_set_api_key')).toEqual([{ apiKey: 'sk_secret_123' }])
    expect(SettingsStore.getState().elevenLabsApiKey).toBe('configured')
    for (const save of backend.callsOf('save_orlo_settings')) expect(String(save.settingsJson)).not.toContain('sk_secret_123')
    expect(screen.getByPlaceholderText('Enter voice ID or clone your voice below')).toBeTruthy()
    expect(screen.getByText('Record voice samples above first, then you can clone your voice')).toBeTruthy()
  })

  describe('a key entered while the credential store does not keep keys, or is not read yet', () => {
    const enterKey = async () => {
      backend.on('voice_list_samples', []).on('kokoro_list_voices', []).on('tts_set_api_key', null)
      SettingsStore.setState({ ttsProvider: 'elevenlabs' })
      await show()
      const field = screen.getByPlaceholderText('sk_...')
      fireEvent.change(field, { target: { value: 'sk_secret_123' } })
      await act(async () => {
        fireEvent.blur(field)
        await settle()
      })
      expect(backend.callsOf('tts_set_api_key')).toEqual([{ apiKey: 'sk_secret_123' }])
    }
    const keyLine = () => screen.getByRole('button', { name: 'Remove' }).parentElement!.textContent

    // The document's marker would say a key is kept for the next start: only a store known to keep it earns it.
    it.each([
      ['memory only', { persistent: false, state: 'memory' as const }, 'A key is set until ORLO Desktop closes. Remove'],
      ['not read yet', { persistent: false, state: 'unread' as const }, 'A key is set. Remove'],
    ])('%s: usable this run, not marked in the settings', async (_, status, line) => {
      backend.on('credential_store_status', status)
      await enterKey()
      expect(SettingsStore.getState().elevenLabsApiKey).toBe('')
      expect(keyLine()).toBe(line)
      expect(screen.getByPlaceholderText('Enter voice ID or clone your voice below')).toBeTruthy()
    })

    it('one stored before the keyring was read is marked once the keyring is found to keep it', async () => {
      backend.on('credential_store_status', { persistent: false, state: 'unread' })
      await enterKey()
      backend.on('credential_store_status', { persistent: true, state: 'persistent' })
      await act(async () => {
        fireEvent.click(screen.getByRole('button', { name: 'Look again' }))
        await settle()
      })
      expect(SettingsStore.getState().elevenLabsApiKey).toBe('configured')
      expect(keyLine()).toBe("A key is saved in the system's credential store. Remove")
    })
  })
})

describe('a key kept in the settings document by an earlier version', () => {
  it('moves to the credential store when the loop starts', async () => {
    backend
      .on('tts_set_api_key', null)
      .on('get_speech_capabilities', { available: false, stt: false, voice_profile: false, reason: 'none' })
    SettingsStore.setState({ elevenLabsApiKey: 'sk_old_plain' })
    await VoiceStore.getState().initialize()
    await settle()
    expect(backend.callsOf('tts_set_api_key')).toEqual([{ apiKey: 'sk_old_plain' }])
    expect(SettingsStore.getState().elevenLabsApiKey).toBe('configured')
  })

  // Handed over to a store that may keep it only in memory, the key must not leave the document yet.
  it('stays in the document while the keyring is not read, and gives way to the mark once it keeps keys', async () => {
    backend
      .on('tts_set_api_key', null)
      .on('get_speech_capabilities', { available: false, stt: false, voice_profile: false, reason: 'none' })
      .on('credential_store_status', { persistent: false, state: 'unread' })
    SettingsStore.setState({ elevenLabsApiKey: 'sk_old_plain' })
    await VoiceStore.getState().initialize()
    await vi.waitFor(() => expect(backend.callsOf('tts_set_api_key')).toEqual([{ apiKey: 'sk_old_plain' }]))
    await settle()
    expect(SettingsStore.getState().elevenLabsApiKey).toBe('sk_old_plain')
    backend.on('credential_store_status', { persistent: true, state: 'persistent' })
    await KeyStorageStore.getState().ensure()
    await vi.waitFor(() => expect(SettingsStore.getState().elevenLabsApiKey).toBe('configured'))
  })
})
