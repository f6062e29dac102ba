import { describe, expect, it } from 'vitest'
import { applyPronunciation, briefOf, cleanForSpeech, decodePcm16, SUMMARY } from './speechText'

describe('clean-up for speech', () => {
  it.each([
    ['Temperatures reach 30 °C', 'Temperatures reach 30 degrees Celsius'],
    ['It is 70°F and 50% humid, 12° off', 'It is 70 degrees Fahrenheit and 50 percent humid, 12 degrees off'],
    ['See [the docs](https://x.io/a) or https://y.io/b now', 'See the docs or now'],
    ['**Bold** and *soft* and `code`', 'Bold and soft and'],
    ['## Title\nBody', 'Title, Body'],
    ['Answer here.\n\nSources:\n- https://a.io\n- b', 'Answer here.'],
    ['Intro\n- one\n- two\n1. three', 'Intro, one, two, three'],
    ['Before\n```js\nlet x = 1\n```\nafter', 'Before. after'],
    ['A — B – C', 'A , B , C'],
    ['a || b ___ c', 'a b c'],
    ['```only code```', ''],
  ])('%j is said as %j', (text, said) => expect(cleanForSpeech(text)).toBe(said))
})

describe('the brief of a reply', () => {
  const words = (n: number) => 'a'.repeat(n)
  it.each([
    ['300 measured characters', words(300), words(300), false],
    ['301 measured characters', words(301), SUMMARY.long, true],
    ['a short reply with code', 'Here:\n```\nx\n```', SUMMARY.code, true],
    ['a long reply with code', `${words(320)}\n\`\`\`\nx\n\`\`\``, SUMMARY.codeLong, true],
    ['five numbered lines', '1. a\n2. b\n3. c\n4. d\n5. e', SUMMARY.breakdown, true],
    ['five bullets', '- a\n- b\n* c\n• d\n- e', SUMMARY.breakdown, true],
    ['four bullets', '- a\n- b\n- c\n- d', '- a\n- b\n- c\n- d', false],
    ['seven pipes', '|a|b|\n|c|d|e|', SUMMARY.breakdown, true],
    ['six pipes', '|a|b|\n|c|d|', '|a|b|\n|c|d|', false],
  ])('%s', (_, reply, say, keep) => expect(briefOf(reply)).toEqual({ say, keep }))

  it('says nothing for a reply made only of code', () => expect(briefOf('```\nx = 1\n```')).toBeNull())
})

describe('pronunciation', () => {
  it('replaces whole words in any case, in dictionary order, taking the word literally', () => {
    const dict = { Vantel: 'van-tell', 'c++': 'see plus plus', 'a.b': 'a dot b' }
    expect(applyPronunciation("vantel's plan, not Vantelworks", dict)).toBe("van-tell's plan, not Vantelworks")
    expect(applyPronunciation('I like C++ and a.b, not axb', dict)).toBe('I like see plus plus and a dot b, not axb')
  })
})

it('decodes 16-bit little-endian samples into [-1, 1)', () => {
  const bytes = new Uint8Array([0x00, 0x80, 0xff, 0x7f, 0x00, 0x00, 0x00, 0x40])
  const b64 = btoa(String.fromCharCode(...bytes))
  expect(Array.from(decodePcm16(b64))).toEqual([-1, 32767 / 32768, 0, 0.5])
})
