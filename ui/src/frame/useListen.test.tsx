import { act, render } from '@testing-library/react'
import { useState } from 'react'
import { describe, expect, it, vi } from 'vitest'
import { createBridge, type BridgeWindow } from './bridge'
import { useListen } from './useListen'

// A bridge on a fake window host whose replies the test sends by hand.
function setup() {
  const sent: Array<{ id: number; cmd: string; args: Record<string, unknown> }> = []
  const win: BridgeWindow = {
    location: { href: 'orlo://localhost/', host: 'localhost', protocol: 'orlo:' },
    webkit: { messageHandlers: { orlo: { postMessage: (t: string) => sent.push(JSON.parse(t)) } } },
    setTimeout: (fn, ms) => setTimeout(fn, ms),
  }
  const bridge = createBridge(win)
  const host = win.__orlo_host!
  const reply = (id: number, value: unknown) => host.reply(JSON.stringify({ id, ok: true, value }))
  const emit = (payload: unknown) => host.event(JSON.stringify({ event: 'sync-complete', payload }))
  const of = (cmd: string) => sent.filter((m) => m.cmd === cmd)
  return { bridge, reply, emit, of }
}

const flush = () => act(async () => {})

describe('useListen', () => {
  it('removed before the registration resolved: released on resolution, handler never runs', async () => {
    const { bridge, reply, emit, of } = setup()
    const handler = vi.fn()
    function Watcher() {
      useListen('sync-complete', handler, bridge.listen)
      return null
    }
    const view = render(<Watcher />)
    await flush()
    const [registration] = of('plugin:event|listen')
    view.unmount()
    emit({ early: true }) // arrives while the shell is still registering
    reply(registration.id, 7)
    await flush()
    expect(of('plugin:event|unlisten').map((m) => m.args)).toEqual([{ event: 'sync-complete', eventId: 7 }])
    emit({ late: true })
    expect(handler).not.toHaveBeenCalled()
  })

  it('delivers while shown with the latest handler, and releases on removal', async () => {
    const { bridge, reply, emit, of } = setup()
    const seen: string[] = []
    let setLabel: (s: string) => void = () => {}
    function Watcher() {
      const [label, set] = useState('first')
      setLabel = set
      useListen('sync-complete', (e) => seen.push(`${label}:${e.payload.timestamp}`), bridge.listen)
      return null
    }
    const view = render(<Watcher />)
    await flush()
    reply(of('plugin:event|listen')[0].id, 1)
    await flush()
    emit({ timestamp: 't1', status: 'ok', clients: 0 })
    act(() => setLabel('second'))
    emit({ timestamp: 't2', status: 'ok', clients: 0 })
    // A redraw with a new handler does not register again.
    expect(of('plugin:event|listen')).toHaveLength(1)
    view.unmount()
    emit({ timestamp: 't3', status: 'ok', clients: 0 })
    expect(seen).toEqual(['first:t1', 'second:t2'])
    expect(of('plugin:event|unlisten')).toHaveLength(1)
  })
})
