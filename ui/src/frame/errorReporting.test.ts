import { describe, expect, it, vi } from 'vitest'
import { installErrorReporting } from './errorReporting'

describe('error reporting', () => {
  it('reports uncaught errors and unhandled rejections, drops its own failure, and uninstalls', async () => {
    const target = new EventTarget()
    const invoke = vi.fn().mockRejectedValue('back end gone')
    const uninstall = installErrorReporting(target, invoke)

    const err = new Error('kaput')
    target.dispatchEvent(new ErrorEvent('error', { message: 'Uncaught Error: kaput', error: err, filename: 'http://127.0.0.1/assets/index.js', lineno: 12 }))
    target.dispatchEvent(new ErrorEvent('error', { message: 'Script error.' }))
    const rejection = (reason: unknown) => {
      const e = new Event('unhandledrejection') as Event & { reason: unknown }
      e.reason = reason
      target.dispatchEvent(e)
    }
    rejection(new TypeError('bad type'))
    rejection('Sync failed: offline')
    rejection({ message: 'Command plugin:os|hostname not allowed by ACL' })
    rejection(404)

    expect(invoke.mock.calls).toEqual([
      ['send_frontend_error', { message: 'Uncaught Error: kaput', stack: err.stack, component: 'http://127.0.0.1/assets/index.js:12' }],
      ['send_frontend_error', { message: 'Script error.', stack: '', component: ':0' }],
      ['send_frontend_error', { message: 'bad type', stack: expect.stringContaining('bad type'), component: 'unhandled-rejection' }],
      ['send_frontend_error', { message: 'Sync failed: offline', stack: '', component: 'unhandled-rejection' }],
      ['send_frontend_error', { message: 'Command plugin:os|hostname not allowed by ACL', stack: '', component: 'unhandled-rejection' }],
      ['send_frontend_error', { message: '404', stack: '', component: 'unhandled-rejection' }],
    ])
    await Promise.resolve() // the rejected reports must not surface as new unhandled rejections

    uninstall()
    rejection('after uninstall')
    expect(invoke).toHaveBeenCalledTimes(6)
  })
})
