// The voice tests' stand-ins: the cloud speech API (the same answers as the back end's voice
// tests give), and a recorder in place of the browser's audio output, so a test sees what the
// page would have played.
import { listen } from './fakes.mjs'

export const CLIP = 'ID3-fake-clip'

/** The speech service: POST /v1/text-to-speech/{voice} with the right key answers an MP3 clip. */
export function fakeSpeechApi({ key }) {
  return listen((req, res) => {
    if (req.method !== 'POST' || !req.path.startsWith('/v1/text-to-speech/')) {
      res.writeHead(404).end()
    } else if (req.headers['xi-api-key'] !== key) {
      res.writeHead(401, { 'Content-Type': 'application/json' }).end('{"detail":"bad key"}')
    } else {
      res.writeHead(200, { 'Content-Type': 'audio/mpeg' }).end(CLIP)
    }
  })
}

/**
 * An init script: window.AudioContext records into window.__played every sound started
 * ({ kind, bytes | length, rate, gain, stopped, ended }); a sound lasts `window.__soundMs`
 * (default 400 ms) unless stopped.
 */
export const RECORD_AUDIO = () => {
  window.__played = []
  class Param {
    value = 1
  }
  class FakeContext {
    destination = {}
    createBuffer(_channels, length, sampleRate) {
      const data = new Float32Array(length)
      return { length, sampleRate, getChannelData: () => data }
    }
    decodeAudioData(bytes) {
      const text = new TextDecoder().decode(new Uint8Array(bytes))
      return Promise.resolve({ length: bytes.byteLength, sampleRate: 44100, clip: text })
    }
    createGain() {
      return { gain: new Param(), connect: (g) => void g }
    }
    createBufferSource() {
      const source = {
        buffer: null,
        playbackRate: new Param(),
        onended: null,
        gainNode: null,
        connect(node) {
          source.gainNode = node
        },
        start() {
          const entry = {
            kind: source.buffer.clip !== undefined ? 'clip' : 'samples',
            clip: source.buffer.clip,
            length: source.buffer.length,
            rate: source.playbackRate.value,
            gain: source.gainNode?.gain?.value,
            stopped: false,
            ended: false,
          }
          window.__played.push(entry)
          source.entry = entry
          source.timer = setTimeout(() => {
            entry.ended = true
            source.onended?.()
          }, window.__soundMs ?? 400)
        },
        stop() {
          clearTimeout(source.timer)
          if (source.entry && !source.entry.ended) source.entry.stopped = true
          source.onended?.()
        },
      }
      return source
    }
    close() {
      return Promise.resolve()
    }
  }
  window.AudioContext = FakeContext
}
