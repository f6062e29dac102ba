import { beforeEach, describe, expect, it, vi } from 'vitest'
import { ChatStore, startChatListeners } from '../chat/chatStore'
import { SettingsStore } from '../config/settingsStore'
import { fakeBackend, settle, type FakeBackend } from '../test/fakeBackend'
import { SUMMARY } from './speechText'
import { installSpokenReplies } from './spokenReplies'

// The audio output replaced by a recorder of what would be played.
const played: Array<{ kind: string; length: number; rate?: number; gain?: number; stop: ReturnType<typeof vi.fn>; end: () => void }> = []
vi.mock('./audioOutput', () => {
  const record = (kind: string, length: number, o: { rate?: number; gain?: number } = {}) => {
    let end!: () => void
    const ended = new Promise<void>((r) => (end = r))
    const stop = vi.fn(() => end())
    played.push({ kind, length, rate: o.rate, gain: o.gain, stop, end })
    return { ended, stop }
  }
  return {
    playSamples: (s: Float32Array, _rate: number, o: object) => record('samples', s.length, o),
    playClip: (b: ArrayBuffer, o: object) => record('clip', b.byteLength, o),
  }
})

installSpokenReplies()

let backend: FakeBackend
const chat = ChatStore.getState
const pcm = (n: number) => btoa('\0\0'.repeat(n))

beforeEach(() => {
  played.length = 0
  backend = fakeBackend()
  ChatStore.setState(ChatStore.getInitialState(), true)
  SettingsStore.setState(SettingsStore.getInitialState(), true)
  chat().stopSpeaking()
  backend.on('kokoro_speak', { samples: pcm(4), sample_rate: 24000 })
})

describe('local voice', () => {
  it('says the cleaned, pronounced text with speed from rate and pitch, and is speaking until the sound ends', async () => {
    SettingsStore.setState({ voicePitch: 1.2, voiceRate: 1, voiceVolume: 0.8, kokoroVoiceSid: 7, pronunciationDictionary: { Vantel: 'van-tell' } })
    const done = chat().speak("**Vantel's** plan is 50% done")
    await settle()
    expect(backend.callsOf('kokoro_speak')).toEqual([{ text: "van-tell's plan is 50 percent done", voiceSid: 7, speed: 1 / 1.2 }])
    expect(played).toMatchObject([{ kind: 'samples', length: 4, rate: 1.2, gain: 0.8 }])
    expect(chat().isSpeaking).toBe(true)
    played[0].end()
    await done
    expect(chat().isSpeaking).toBe(false)
  })

  it('a failed synthesis says nothing and ends speaking', async () => {
    backend.on('kokoro_speak', () => Promise.reject('Kokoro model not downloaded. Call kokoro_download_model first.'))
    await chat().speak('hello')
    expect([played.length, chat().isSpeaking]).toEqual([0, false])
  })

  it('stop ends what plays, and audio that arrives after the stop is not played', async () => {
    void chat().speak('one')
    await settle()
    let answer!: (v: { samples: string; sample_rate: number }) => void
    backend.on('kokoro_speak', () => new Promise((r) => (answer = r)))
    void chat().speak('two')
    await settle()
    chat().stopSpeaking()
    expect(played[0].stop).toHaveBeenCalled()
    expect(chat().isSpeaking).toBe(false)
    answer({ samples: pcm(2), sample_rate: 24000 })
    await settle()
    expect(played).toHaveLength(1)
  })
})

describe('a finished reply', () => {
  it.each([
    [true, true, 1],
    [true, false, 0],
    [false, true, 0],
  ])('talk mode %s, auto-speak %s: spoken %i times', async (talkMode, autoSpeak, times) => {
    SettingsStore.setState({ talkMode, autoSpeak })
    startChatListeners(true)
    // A turn of c1 is running: its reply is filed when the done event comes.
    ChatStore.setState({
      conversations: [{ id: 'c1', title: 't', messages: [], createdAt: '' }],
      activeConversationId: 'c1',
      turns: { c1: { content: '', tier: 'local', toolCalls: [] } },
    })
    backend.emit('chat-stream-done', { conversation_id: 'c1', full_content: 'The answer is ready.' })
    await settle()
    expect(backend.callsOf('kokoro_speak').map((a) => a.text)).toEqual(times ? ['The answer is ready.'] : [])
  })

  it('a long reply is summarised and kept for "read it", which says it in full', async () => {
    const reply = `Here is the detail. ${'word '.repeat(70)}`
    void chat().speakBrief(reply)
    await settle()
    expect(backend.callsOf('kokoro_speak')[0].text).toBe(SUMMARY.long)
    expect(chat().pendingReadAloud).toBe(reply)
    void chat().readPendingAloud()
    await settle()
    expect(chat().pendingReadAloud).toBeNull()
    expect(backend.callsOf('kokoro_speak')[1].text).toBe(reply.trim())
  })
})

describe('cloud voice', () => {
  it('asks for a clip with the stored key and plays it through the same output', async () => {
    SettingsStore.setState({ ttsProvider: 'elevenlabs', elevenLabsApiKey: 'configured', elevenLabsVoiceId: 'v-1' })
    backend.on('tts_speak', '/data/tts-cache/tts_1700000000000.mp3').on('tts_read_clip', btoa('ID3abc'))
    void chat().speak('Hello there')
    await settle()
    expect(backend.callsOf('tts_speak')).toEqual([{ text: 'Hello there', apiKey: '', voiceId: 'v-1' }])
    expect(backend.callsOf('tts_read_clip')).toEqual([{ name: 'tts_1700000000000.mp3' }])
    expect(played).toMatchObject([{ kind: 'clip', length: 6 }])
  })

  it.each([
    ['no voice id', { elevenLabsApiKey: 'configured', elevenLabsVoiceId: '' }],
    ['no key', { elevenLabsApiKey: '', elevenLabsVoiceId: 'v-1' }],
  ])('with %s says nothing', async (_, fields) => {
    SettingsStore.setState({ ttsProvider: 'elevenlabs', ...fields })
    await chat().speak('Hello')
    expect([backend.calls.length, chat().isSpeaking]).toEqual([0, false])
  })
})
