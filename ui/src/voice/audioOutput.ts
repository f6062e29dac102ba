// The page's audio output: every sound the program says goes through here, so one place knows
// what plays and can stop it. Each playback has its own audio context, closed when it ends.

export interface Playback {
  /** Settles when the sound has ended, was stopped, or could not be played. */
  ended: Promise<void>
  stop: () => void
}

export interface PlayOptions {
  /** Playback rate (1 normal). */
  rate?: number
  /** Gain (1 unchanged). */
  gain?: number
}

type Ctx = AudioContext

function newContext(): Ctx | null {
  const Ctor = (globalThis as { AudioContext?: typeof AudioContext }).AudioContext
  if (!Ctor) return null
  try {
    return new Ctor()
  } catch {
    return null // no audio output here: the caller skips playback
  }
}

function start(ctx: Ctx, buffer: AudioBuffer, { rate = 1, gain = 1 }: PlayOptions, done: () => void): () => void {
  const source = ctx.createBufferSource()
  source.buffer = buffer
  source.playbackRate.value = rate
  const g = ctx.createGain()
  g.gain.value = gain
  source.connect(g)
  g.connect(ctx.destination)
  source.onended = done
  source.start()
  return () => {
    try {
      source.stop()
    } catch {
      // already ended
    }
    done()
  }
}

// One playback's life: `prepare` builds the buffer, and the context is closed exactly once.
function play(prepare: (ctx: Ctx) => Promise<AudioBuffer> | AudioBuffer, options: PlayOptions): Playback {
  const ctx = newContext()
  let finish: () => void = () => {}
  const ended = new Promise<void>((resolve) => {
    finish = resolve
  })
  let over = false
  let stopSource: (() => void) | null = null
  const close = () => {
    if (over) return
    over = true
    ctx?.close().catch(() => {}) // best-effort release of an output that has finished
    finish()
  }
  if (!ctx) {
    close()
    return { ended, stop: () => {} }
  }
  Promise.resolve()
    .then(() => prepare(ctx))
    .then((buffer) => {
      if (!over) stopSource = start(ctx, buffer, options, close)
    })
    .catch(close)
  return {
    ended,
    stop: () => {
      if (stopSource) stopSource()
      else close()
    },
  }
}

/** Plays one channel of samples in [-1, 1) at `sampleRate`. */
export function playSamples(samples: Float32Array, sampleRate: number, options: PlayOptions = {}): Playback {
  return play((ctx) => {
    const buffer = ctx.createBuffer(1, Math.max(1, samples.length), sampleRate)
    buffer.getChannelData(0).set(samples)
    return buffer
  }, options)
}

/** Plays an encoded clip (the cloud service's MP3). */
export function playClip(bytes: ArrayBuffer, options: PlayOptions = {}): Playback {
  return play((ctx) => ctx.decodeAudioData(bytes), options)
}
