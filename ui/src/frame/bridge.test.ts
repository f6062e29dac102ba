import { describe, expect, it, vi } from 'vitest'
import { createBridge, errorText, type BridgeWindow, type EventEnvelope } from './bridge'

// A window with the WebKit message handler; `sent` holds the parsed messages the page posted.
function windowHost() {
  const sent: Array<{ kind: string; id: number; cmd: string; args: Record<string, unknown> }> = []
  const win: BridgeWindow = {
    location: { href: 'orlo://localhost/', host: 'localhost', protocol: 'orlo:' },
    webkit: { messageHandlers: { orlo: { postMessage: (text: string) => sent.push(JSON.parse(text)) } } },
    setTimeout: (fn, ms) => setTimeout(fn, ms),
  }
  const bridge = createBridge(win)
  const host = win.__orlo_host!
  const reply = (id: number, ok: boolean, value: unknown) => host.reply(JSON.stringify({ id, ok, value }))
  const last = () => sent[sent.length - 1]
  // Answers every plugin:event|listen with a fresh registration id, asynchronously.
  const autoAnswerListen = () => {
    let eventId = 100
    return setInterval(() => {
      for (const m of sent.splice(0)) if (m.cmd === 'plugin:event|listen') reply(m.id, true, eventId++)
    }, 0)
  }
  return { win, bridge, host, sent, reply, last, autoAnswerListen }
}

describe('window host: calls', () => {
  it('posts one JSON text per call and resolves with the matching reply, in any order', async () => {
    const { bridge, sent, reply } = windowHost()
    const a = bridge.invoke('first', { conversationId: 'c1' })
    const b = bridge.invoke('second')
    expect(sent.map((m) => [m.kind, m.cmd, m.args])).toEqual([
      ['invoke', 'first', { conversationId: 'c1' }],
      // a command without arguments receives an empty object, not a missing member
      ['invoke', 'second', {}],
    ])
    reply(sent[1].id, true, [1, 2])
    reply(sent[0].id, false, 'Store error: disk full')
    await expect(b).resolves.toEqual([1, 2])
    await expect(a).rejects.toBe('Store error: disk full')
  })

  it('passes hostile texts through as data', async () => {
    const { bridge, sent, host } = windowHost()
    const hostile = [
      `"); alert(1); ("`,
      `</script><script>window.pwned = 1</script>`,
      `line\u2028separator\u2029paragraph`,
      `back\\slash and 'single' "double" quotes`,
      `{"id": 1, "ok": true}`,
    ]
    const calls = hostile.map((text) => bridge.invoke('echo', { text }))
    // The host builds the reply text with a JSON encoder; the page must only parse it.
    sent.forEach((m, i) => host.reply(JSON.stringify({ id: m.id, ok: true, value: { text: hostile[i] } })))
    expect(await Promise.all(calls)).toEqual(hostile.map((text) => ({ text })))
    expect((globalThis as Record<string, unknown>).pwned).toBeUndefined()
  })

  it('ignores replies that are not JSON text, have no pending id, or arrive twice', async () => {
    const { bridge, sent, host, reply } = windowHost()
    const call = bridge.invoke('x')
    const id = sent[0].id
    expect(() => host.reply('not json {')).not.toThrow()
    expect(() => host.reply({ id, ok: true, value: 'object, not text' } as unknown as string)).not.toThrow()
    expect(() => host.reply('null')).not.toThrow()
    reply(id + 999, true, 'stranger')
    reply(id, true, 'answer')
    reply(id, false, 'late second answer')
    await expect(call).resolves.toBe('answer')
  })

  it('the host hooks cannot be replaced by page code', () => {
    const { win, host } = windowHost()
    expect(() => {
      ;(win as unknown as Record<string, unknown>).__orlo_host = { reply() {} }
    }).toThrow()
    expect(win.__orlo_host).toBe(host)
  })

  it('plugin helpers send the documented command names and members', () => {
    const { bridge, sent } = windowHost()
    const opts = { directory: true, title: 'Pick a project' }
    void bridge.open(opts)
    void bridge.save({ defaultPath: 'pack.zip' })
    void bridge.openUrl('https://example.com')
    void bridge.closeResource(7)
    expect(sent.map((m) => [m.cmd, m.args])).toEqual([
      ['plugin:dialog|open', { options: opts }],
      ['plugin:dialog|save', { options: { defaultPath: 'pack.zip' } }],
      ['plugin:shell|open', { path: 'https://example.com' }],
      ['plugin:resources|close', { rid: 7 }],
    ])
  })
})

describe('events', () => {
  it('registers with the shell, delivers by name, and releases once', async () => {
    const { bridge, sent, reply, host } = windowHost()
    const got: EventEnvelope[] = []
    const pending = bridge.listen('sync-complete', (e) => got.push(e))
    await Promise.resolve()
    const reg = sent[0]
    expect(reg.cmd).toBe('plugin:event|listen')
    expect(reg.args).toEqual({ event: 'sync-complete', target: { kind: 'Any' }, handler: expect.any(Number) })
    reply(reg.id, true, 42)
    const release = await pending

    host.event(JSON.stringify({ event: 'sync-complete', payload: { clients: 3 } }))
    host.event(JSON.stringify({ event: 'chat-stream', payload: 'other' }))
    host.event('garbage')
    expect(got).toEqual([{ event: 'sync-complete', id: 42, payload: { clients: 3 } }])

    const done = release()
    void release()
    const unlistens = sent.filter((m) => m.cmd === 'plugin:event|unlisten')
    expect(unlistens.map((m) => m.args)).toEqual([{ event: 'sync-complete', eventId: 42 }])
    reply(unlistens[0].id, true, null)
    await done
    host.event(JSON.stringify({ event: 'sync-complete', payload: {} }))
    expect(got).toHaveLength(1)
  })

  it('a failed registration rejects and leaves no handler', async () => {
    const { bridge, sent, reply, host } = windowHost()
    const handler = vi.fn()
    const pending = bridge.listen('x', handler)
    await Promise.resolve()
    reply(sent[0].id, false, { message: 'Command plugin:event|listen not allowed by ACL' })
    await expect(pending).rejects.toEqual({ message: 'Command plugin:event|listen not allowed by ACL' })
    host.event(JSON.stringify({ event: 'x', payload: 1 }))
    expect(handler).not.toHaveBeenCalled()
  })

  it('one throwing handler does not keep the event from the others', async () => {
    const { bridge, host, autoAnswerListen } = windowHost()
    const timer = autoAnswerListen()
    const err = vi.spyOn(console, 'error').mockImplementation(() => {})
    const second = vi.fn()
    await bridge.listen('e', () => {
      throw new Error('boom')
    })
    await bridge.listen('e', second)
    clearInterval(timer)
    host.event(JSON.stringify({ event: 'e', payload: 1 }))
    expect(second).toHaveBeenCalledTimes(1)
    expect(err).toHaveBeenCalled()
  })
})

describe('channels', () => {
  // Each row: the order the host's messages arrive in ("end@n" is the end marker numbered n)
  // and the order the handler must see them in.
  const cases: Array<[string, Array<number | string>, number[], boolean]> = [
    ['in order', [0, 1, 2, 'end@3'], [0, 1, 2], true],
    ['reversed', ['end@3', 2, 1, 0], [0, 1, 2], true],
    ['a gap held back', [1, 2], [], false],
    ['gap then filled', [1, 2, 0], [0, 1, 2], false],
    ['duplicates dropped', [0, 0, 1, 1, 'end@2'], [0, 1], true],
    ['end before its last message', [0, 'end@2', 1], [0, 1], true],
    ['nothing after the end', [0, 'end@1', 1, 2], [0], true],
  ]
  it.each(cases)('%s', (_name, arrivals, expected, released) => {
    const { bridge, host } = windowHost()
    const seen: number[] = []
    const ch = bridge.channel<{ n: number }>((m) => seen.push(m.n))
    for (const a of arrivals) {
      if (typeof a === 'string') host.channel(JSON.stringify({ id: ch.id, index: Number(a.slice(4)), end: true }))
      else host.channel(JSON.stringify({ id: ch.id, index: a, message: { n: a } }))
    }
    expect(seen).toEqual(expected)
    // A released channel takes no more messages.
    host.channel(JSON.stringify({ id: ch.id, index: seen.length, message: { n: 99 } }))
    expect(seen.includes(99)).toBe(!released)
  })

  it('travels inside the arguments as a marker with its id', () => {
    const { bridge, sent } = windowHost()
    const ch = bridge.channel()
    void bridge.invoke('plugin:updater|download_and_install', { onEvent: ch, rid: 3 })
    expect(sent[0].args).toEqual({ onEvent: `__CHANNEL__:${ch.id}`, rid: 3 })
  })
})

describe('loopback host', () => {
  function loopback(respond: (url: string, init: RequestInit) => Response) {
    const calls: Array<{ url: string; init: RequestInit }> = []
    const replaced: string[] = []
    const win: BridgeWindow = {
      location: { href: 'http://127.0.0.1:4321/settings?token=s3cr%2Bt&tab=voice#top', host: '127.0.0.1:4321', protocol: 'http:' },
      history: { replaceState: (_d, _u, url) => replaced.push(String(url)) },
      fetch: (async (url: string, init: RequestInit) => {
        calls.push({ url, init })
        return respond(url, init)
      }) as typeof fetch,
      setTimeout: (fn, ms) => setTimeout(fn, ms),
    }
    return { bridge: createBridge(win), calls, replaced }
  }
  const json = (status: number, body: unknown) => new Response(JSON.stringify(body), { status })

  it('posts the arguments with the launch token and drops the token from the address', async () => {
    const { bridge, calls, replaced } = loopback(() => json(200, { ok: 1 }))
    expect(bridge.host).toBe('loopback')
    expect(replaced).toEqual(['/settings?tab=voice#top'])
    await expect(bridge.invoke('plugin:dialog|open', { options: {} })).resolves.toEqual({ ok: 1 })
    expect(calls[0].url).toBe('/ipc/plugin%3Adialog%7Copen')
    expect(calls[0].init.method).toBe('POST')
    expect(calls[0].init.headers).toEqual({ Authorization: 'Bearer s3cr+t', 'Content-Type': 'application/json' })
    expect(calls[0].init.body).toBe('{"options":{}}')
  })

  const navigated = (type: string) => ({ getEntriesByType: () => [{ type }] })

  it('keeps the token in the tab for a reload, and reads it back when the address has none', async () => {
    const stored = new Map<string, string>()
    const sessionStorage = {
      getItem: (k: string) => stored.get(k) ?? null,
      setItem: (k: string, v: string) => void stored.set(k, v),
      removeItem: (k: string) => void stored.delete(k),
    }
    const calls: RequestInit[] = []
    const make = (href: string, type: string) =>
      createBridge({
        location: { href, host: '127.0.0.1:4321', protocol: 'http:' },
        history: { replaceState: () => {} },
        sessionStorage,
        performance: navigated(type),
        fetch: (async (_u: string, init: RequestInit) => {
          calls.push(init)
          return json(200, null)
        }) as typeof fetch,
        setTimeout: (fn, ms) => setTimeout(fn, ms),
      })
    await make('http://127.0.0.1:4321/?token=first', 'navigate').invoke('is_admin_build')
    await make('http://127.0.0.1:4321/chat', 'reload').invoke('is_admin_build')
    await make('http://127.0.0.1:4321/chat', 'back_forward').invoke('is_admin_build')
    expect(calls.map((c) => (c.headers as Record<string, string>).Authorization)).toEqual(['Bearer first', 'Bearer first', 'Bearer first'])
  })

  // Another page can open a window here (which gets a copy of the tab's storage) and null its
  // opener, frame the page, or send this tab here: none of those loads is a reload or a return
  // of the tab itself. Such a load also drops its copy, so that a later back or forward to it
  // (the other page sending its window elsewhere and back) finds no token either.
  it.each([
    ['opened by another page and reloaded', { opener: {}, performance: navigated('reload') }],
    ['inside a frame, reloaded', { top: {}, self: {}, performance: navigated('reload') }],
    ['sent here (an opener set to null, or this tab sent back to the address)', { performance: navigated('navigate') }],
    ['made ready before it was shown', { performance: navigated('prerender') }],
    ['with no navigation entry', { performance: { getEntriesByType: () => [] } }],
    ['without the navigation timing', {}],
  ])('does not take the kept token in a page %s', async (_n, placement) => {
    const stored = new Map([['orlo-launch-token', 'kept']])
    const sessionStorage = {
      getItem: (k: string) => stored.get(k) ?? null,
      setItem: () => {},
      removeItem: (k: string) => void stored.delete(k),
    }
    const calls: RequestInit[] = []
    const make = (more: Partial<BridgeWindow>) =>
      createBridge({
        location: { href: 'http://127.0.0.1:4321/chat', host: '127.0.0.1:4321', protocol: 'http:' },
        sessionStorage,
        ...more,
        fetch: (async (_u: string, init: RequestInit) => {
          calls.push(init)
          return json(401, { error: 'missing or wrong token' })
        }) as typeof fetch,
        setTimeout: (fn, ms) => setTimeout(fn, ms),
      })
    await expect(make(placement).invoke('is_admin_build')).rejects.toBe('missing or wrong token')
    expect(stored.size).toBe(0)
    await expect(make({ performance: navigated('back_forward') }).invoke('is_admin_build')).rejects.toBe('missing or wrong token')
    expect(calls.map((c) => (c.headers as Record<string, string>).Authorization)).toEqual(['Bearer ', 'Bearer '])
  })

  it.each([
    ['error text of a 400', () => json(400, { error: 'Failed to read a.txt: "quoted" </script>' }), 'Failed to read a.txt: "quoted" </script>'],
    ['other statuses', () => new Response('nope', { status: 401 }), 'Request failed with status 401'],
  ])('rejects with the %s', async (_n, respond, text) => {
    const { bridge } = loopback(respond)
    await expect(bridge.invoke('x')).rejects.toBe(text)
  })

  it('an empty or null body resolves with null', async () => {
    const { bridge } = loopback(() => new Response('', { status: 200 }))
    await expect(bridge.invoke('send_frontend_error', {})).resolves.toBeNull()
  })
})

describe('errorText', () => {
  it.each([
    ['plain', 'plain'],
    [{ message: 'from object' }, 'from object'],
    [new Error('from error'), 'from error'],
    [{ message: 5 }, 'fallback'],
    [null, 'fallback'],
    [undefined, 'fallback'],
  ])('%o -> %s', (value, text) => {
    expect(errorText(value, 'fallback')).toBe(text)
  })
})

describe('loopback host: event stream', () => {
  // A WebSocket stand-in: the test opens, feeds and closes it by hand.
  class FakeSocket {
    static made: FakeSocket[] = []
    onopen: (() => void) | null = null
    onmessage: ((e: { data: string }) => void) | null = null
    onclose: (() => void) | null = null
    constructor(readonly url: string) {
      FakeSocket.made.push(this)
    }
    send() {
      throw new Error('the page sends nothing on the event stream')
    }
    feed(message: unknown) {
      this.onmessage?.({ data: typeof message === 'string' ? message : JSON.stringify(message) })
    }
  }

  function setup() {
    FakeSocket.made = []
    const calls: Array<{ cmd: string; args: Record<string, unknown> }> = []
    let eventId = 10
    const win: BridgeWindow = {
      location: { href: 'http://127.0.0.1:9/?token=abc', host: '127.0.0.1:9', protocol: 'http:' },
      fetch: (async (url: string, init: RequestInit) => {
        const cmd = decodeURIComponent(url.slice('/ipc/'.length))
        calls.push({ cmd, args: JSON.parse(String(init.body)) })
        return new Response(JSON.stringify(cmd === 'plugin:event|listen' ? eventId++ : null), { status: 200 })
      }) as typeof fetch,
      WebSocket: FakeSocket as unknown as typeof WebSocket,
      setTimeout: (fn, ms) => setTimeout(fn, ms),
    }
    return { bridge: createBridge(win), calls }
  }
  // A stream opened by a listener, then dropped by the host.
  async function openedThenDropped() {
    const made = setup()
    const pending = made.bridge.listen('x', () => {})
    FakeSocket.made[0].onopen!()
    await pending
    FakeSocket.made[0].onclose!()
    return made
  }

  it('opens one stream with the token, registers after it is open, and routes events and channel messages', async () => {
    const { bridge, calls } = setup()
    const got: unknown[] = []
    const first = bridge.listen('chat-stream', (e) => got.push(['chat', e.payload]))
    const second = bridge.listen('sync-complete', (e) => got.push(['sync', e.payload]))
    expect(FakeSocket.made.map((s) => s.url)).toEqual([
      expect.stringMatching(/^ws:\/\/127\.0\.0\.1:9\/events\?token=abc&resume=[0-9a-z]{32}&received=0$/),
    ])
    expect(calls).toEqual([]) // nothing registered before the stream is open
    FakeSocket.made[0].onopen!()
    const [releaseChat] = await Promise.all([first, second])
    expect(calls.map((c) => c.cmd)).toEqual(['plugin:event|listen', 'plugin:event|listen'])

    const ch = bridge.channel<string>((m) => got.push(['progress', m]))
    const ws = FakeSocket.made[0]
    ws.feed({ event: 'chat-stream', payload: { text: '</script>\u2028' } })
    ws.feed({ channel: ch.id, index: 1, message: 'b' })
    ws.feed({ channel: ch.id, index: 0, message: 'a' })
    ws.feed('{broken')
    ws.feed({ event: 'sync-complete', payload: null })
    await releaseChat()
    ws.feed({ event: 'chat-stream', payload: 'after release' })
    expect(got).toEqual([
      ['chat', { text: '</script>\u2028' }],
      ['progress', 'a'],
      ['progress', 'b'],
      ['sync', null],
    ])
    expect(calls[2]).toEqual({ cmd: 'plugin:event|unlisten', args: { event: 'chat-stream', eventId: 10 } })
    expect(FakeSocket.made).toHaveLength(1)
  })

  it('opens the stream again after it drops while something still listens, going on after what it received', async () => {
    vi.useFakeTimers()
    try {
      const { bridge } = setup()
      const pending = bridge.listen('x', () => {})
      FakeSocket.made[0].onopen!()
      await pending
      for (const m of [{ event: 'x', payload: 1 }, '{broken', { channel: 99, index: 0, message: 'm' }])
        FakeSocket.made[0].feed(m)
      FakeSocket.made[0].onclose!()
      expect(FakeSocket.made).toHaveLength(1)
      vi.advanceTimersByTime(1000)
      expect(FakeSocket.made).toHaveLength(2)
      // Every message counts, read or not: the host numbers what it sent.
      const [first, again] = FakeSocket.made.map((s) => new URL(s.url).searchParams)
      expect(again.get('resume')).toBe(first.get('resume'))
      expect([first.get('received'), again.get('received')]).toEqual(['0', '3'])
    } finally {
      vi.useRealTimers()
    }
  })

  it('a reconnect that fails is tried again, after longer waits, while something listens', async () => {
    vi.useFakeTimers()
    try {
      await openedThenDropped()
      vi.advanceTimersByTime(1000)
      expect(FakeSocket.made).toHaveLength(2)
      FakeSocket.made[1].onclose!() // the host is not back yet
      await vi.advanceTimersByTimeAsync(1999)
      expect(FakeSocket.made).toHaveLength(2)
      await vi.advanceTimersByTimeAsync(1)
      expect(FakeSocket.made).toHaveLength(3)
      FakeSocket.made[2].onopen!()
      FakeSocket.made[2].feed({ event: 'x', payload: 1 })
      expect(new URL(FakeSocket.made[2].url).searchParams.get('resume')).toBe(
        new URL(FakeSocket.made[0].url).searchParams.get('resume'),
      )
    } finally {
      vi.useRealTimers()
    }
  })

  it('a retry due while another attempt is under way waits on it, and tries again when it fails', async () => {
    vi.useFakeTimers()
    try {
      const { bridge } = await openedThenDropped()
      bridge.channel() // a command started during the outage opens the stream itself
      expect(FakeSocket.made).toHaveLength(2)
      await vi.advanceTimersByTimeAsync(1000)
      expect(FakeSocket.made).toHaveLength(2) // the retry joined that attempt
      FakeSocket.made[1].onclose!() // which fails
      await vi.advanceTimersByTimeAsync(2000)
      expect(FakeSocket.made).toHaveLength(3)
    } finally {
      vi.useRealTimers()
    }
  })

  it('a stream that never opens rejects the registration', async () => {
    const { bridge, calls } = setup()
    const pending = bridge.listen('x', () => {})
    FakeSocket.made[0].onclose!()
    await expect(pending).rejects.toThrow('Could not connect to the event stream')
    expect(calls).toEqual([])
  })
})
