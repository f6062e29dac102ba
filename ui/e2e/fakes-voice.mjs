// The voice tests' stand-ins: the cloud speech API (the same answers as the back end's voice
// tests give), and a recorder in place of the browser's audio output, so a test sees what the
// page would have played.
import { createServer } from 'node:http'

export const CLIP = 'ID3-fake-clip'

/** The speech service: POST /v1/text-to-speech/{voice} with the right key answers an MP3 clip. */
export function fakeSpeechApi({ key }) {
  const requests = []
  const server = createServer((req, res) => {
    let body = ''
    req.setEncoding('utf8')
    req.on('data', (d) => (body += d))
    req.on('end', () => {
      requests.push({ method: req.method, path: req.url, key: req.headers['xi-api-key'], body: body ? JSON.parse(body) : null })
      if (req.method !== 'POST' || !req.url.startsWith('/v1/text-to-speech/')) {
        res.writeHead(404).end()
      } else if (req.headers['xi-api-key'] !== key) {
        res.writeHead(401, { 'Content-Type': 'application/json' }).end('{"detail":"bad key"}')
      } else {
        res.writeHead(200, { 'Content-Type': 'audio/mpeg' }).end(CLIP)
      }
    })
  })
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () =>
      resolve({
        origin: `http://127.0.0.1:${server.address().port}`,
        requests,
        close: () =>
          new Promise((r) => {
            server.closeAllConnections?.()
            server.close(() => r())
          }),
      }),
    ),
  )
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
