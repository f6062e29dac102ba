import { describe, expect, it } from 'vitest'
import { CLOUD_PROVIDERS, customServer, cloudKeysLine, localEngineLine, modelSize, providerSaveArgs } from './settingsRules'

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

// Whether the command may start is the back end's to say: tests/mcp/command_forms.json and
// src/config/serverCommand.test.tsx.
describe('customServer', () => {
  it('is nothing while the name or the command is blank', () => {
    expect(customServer({ name: ' ', command: 'npx', args: '', description: '' })).toBeNull()
    expect(customServer({ name: 'Files', command: ' ', args: '', description: '' })).toBeNull()
  })

  it('keeps a plain server and its arguments', () => {
    expect(customServer({ name: ' My server ', command: ' node ', args: '--port  8080 a|b', description: ' d ' }, 7)).toEqual({
      id: 'custom-7', name: 'My server', description: 'd', transport: 'stdio', command: 'node',
      args: ['--port', '8080', 'a|b'], enabled: true, builtin: false, source: 'custom', category: '',
    })
  })
})

it('model sizes', () => {
  expect(modelSize(4_920_000_000)).toBe('(4.9 GB)')
  expect(modelSize(0)).toBe('(0.0 GB)')
})
