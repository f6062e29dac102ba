import { describe, expect, it } from 'vitest'
import { CLOUD_PROVIDERS, checkCustomServer, cloudKeysLine, localEngineLine, modelSize, providerSaveArgs } from './settingsRules'

const custom = CLOUD_PROVIDERS.find((p) => p.id === 'custom')!
const openai = CLOUD_PROVIDERS.find((p) => p.id === 'openai')!

describe('providerSaveArgs', () => {
  it.each([
    [custom, { apiKey: 'k', model: '', baseUrl: '' }, true, { providerId: 'custom', apiKey: 'k', model: '', baseUrl: '' }],
    [openai, { apiKey: '', model: ' ', baseUrl: '' }, true, { providerId: 'openai', apiKey: '', model: 'gpt-4.1', baseUrl: openai.baseUrl }],
    [openai, { apiKey: 'sk-1', model: 'o3', baseUrl: 'http://127.0.0.1:9/v1' }, true, { providerId: 'openai', apiKey: 'sk-1', model: 'o3', baseUrl: 'http://127.0.0.1:9/v1' }],
    // the key field not edited: no key is sent, and the stored one stays
    [openai, { apiKey: '', model: 'o3', baseUrl: '' }, false, { providerId: 'openai', model: 'o3', baseUrl: openai.baseUrl }],
  ])('%#', (spec, form, keyEdited, args) => expect(providerSaveArgs(spec, form, keyEdited)).toEqual(args))
})

describe('what the stored keys do, as the settings say it', () => {
  it.each([
    [null, /with no cloud key stored, your messages stay on this computer/, /^No key stored: chat stays on this computer/],
    [undefined, /With a cloud key stored, complex messages and all images go to that provider/, /^A key stored here is used for/],
    ['openai', /Complex messages and all images go to OpenAI, whose key is stored/, /^The OpenAI key is used for .*background tasks, and the remote jobs Vantel sends to this device/],
  ])('keyed provider %j', (provider, engine, keys) => {
    expect(localEngineLine(provider)).toMatch(engine)
    expect(cloudKeysLine(provider)).toMatch(keys)
    if (provider !== null) expect(localEngineLine(provider)).not.toMatch(/stay on this computer/)
  })
})

describe('checkCustomServer', () => {
  const form = { name: 'Files', command: 'npx', args: '', description: '' }
  it.each([
    [{ name: ' ' }, null],
    [{ command: '' }, null],
    [{ command: '/usr/bin/Python3' }, 'Command "python3" is blocked for security. Use npm/npx/node/deno/bun.'],
    [{ command: 'BASH' }, 'Command "bash" is blocked for security. Use npm/npx/node/deno/bun.'],
    // through the usual wrappers, their options and their own wrappers
    [{ command: 'timeout', args: '12 python3 -c 1' }, 'Command "python3" is blocked for security. Use npm/npx/node/deno/bun.'],
    [{ command: '/usr/bin/env', args: '-i -u HOME A=1 nice -n 5 perl x' }, 'Command "perl" is blocked for security. Use npm/npx/node/deno/bun.'],
    [{ command: 'nohup', args: 'setsid -f stdbuf -o L /bin/SH run' }, 'Command "sh" is blocked for security. Use npm/npx/node/deno/bun.'],
    [{ command: 'timeout', args: '-k 1 -- 5 env -S ruby -e 1' }, 'Command "ruby" is blocked for security. Use npm/npx/node/deno/bun.'],
    [{ args: '-c $(whoami)' }, 'Arguments contain shell injection patterns — blocked for security.'],
    [{ args: 'a `id`' }, 'Arguments contain shell injection patterns — blocked for security.'],
    [{ args: 'x|sh' }, 'Arguments contain shell injection patterns — blocked for security.'],
  ])('%j refused with %j', (change, error) => {
    expect(checkCustomServer({ ...form, ...change })).toEqual({ ok: false, error })
  })

  it.each([['timeout', '30 node server.js'], ['env', 'A=1 nice -n 1 npx -y pkg'], ['nice', '']])(
    'accepts %j %j: what the wrapper runs is allowed', (command, args) => {
      expect(checkCustomServer({ ...form, command, args }).ok).toBe(true)
    })

  it('accepts a plain server and keeps its arguments', () => {
    const r = checkCustomServer({ name: ' My server ', command: ' node ', args: '--port  8080 a|b', description: ' d ' }, 7)
    expect(r).toEqual({
      ok: true,
      server: {
        id: 'custom-7', name: 'My server', description: 'd', transport: 'stdio', command: 'node',
        args: ['--port', '8080', 'a|b'], enabled: true, builtin: false, source: 'custom', category: '',
      },
    })
  })
})

it('model sizes', () => {
  expect(modelSize(4_920_000_000)).toBe('(4.9 GB)')
  expect(modelSize(0)).toBe('(0.0 GB)')
})
