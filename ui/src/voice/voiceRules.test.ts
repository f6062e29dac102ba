import { describe, expect, it } from 'vitest'
import { approvalAnswer, clockText, commandAfter, isReadAloudRequest, isSleepRequest, matchWake } from './voiceRules'

const commandOf = (text: string) => {
  const m = matchWake(text)
  return m ? commandAfter(text, m.offset) : null
}

describe('wake phrase', () => {
  it.each([
    ["hey orlo what's on my calendar", "what's on my calendar"],
    ['Hey ORLO, open the leads page', 'open the leads page'],
    ['hey orlo', ''],
    ['I said hey orlo, hey orlo open leads', 'open leads'],
    ['orla show my tasks', 'show my tasks'],
    ['ok o.r.l.o. read my mail', 'read my mail'],
    ['ai, open leads', 'open leads'],
    ['ai open leads', 'open leads'],
    // whole words only: a wake phrase inside another word does not wake
    ['say ai open leads', null],
    ['the orlov diamond', null],
    ['carlos called', null],
    ['I went to oslo', null],
    ['hey orloo hey', 'hey'],
    ['', null],
  ])('%j gives the command %j', (text, command) => expect(commandOf(text)).toBe(command))

  it('takes the first phrase of the list that occurs, at its last occurrence', () => {
    // "hey orlo" comes before "orlo" in the list, so its end decides even though "orlo" is later
    expect(commandOf('hey orlo play orlo music')).toBe('play orlo music')
  })
})

describe('spoken answers to a pending approval', () => {
  it.each([
    ['yes', 'approve'],
    ['go ahead', 'approve'],
    ['ok', 'approve'],
    ['OK.', 'approve'],
    ['Yes, do it', 'approve'],
    ['no', 'reject'],
    ["don't do it", 'reject'],
    ['don’t do it', 'reject'],
    ['do not approve', 'reject'],
    ['cancel that', 'reject'],
    ['not sure, no', 'reject'],
    ['book a meeting', null],
    ["I'm not sure", null],
    ['token', null],
    ['nobody knows', null],
    ['yes no', 'unclear'],
    ['okay stop', 'unclear'],
  ])('%j is %j', (utterance, answer) => expect(approvalAnswer(utterance)).toBe(answer))
})

describe('read-aloud and sleep phrases', () => {
  it.each([
    ['read it', true, false],
    ['please read it out loud', true, false],
    ['tell me', true, false],
    ['breadth of it', false, false],
    ['go to sleep', false, true],
    ['ok stop listening now', false, true],
    ['goodnight orlo', false, true],
    ['sleep modest', false, false],
  ])('%j: read %s, sleep %s', (u, read, sleep) => {
    expect(isReadAloudRequest(u)).toBe(read)
    expect(isSleepRequest(u)).toBe(sleep)
  })
})

it.each([
  [0, '00:00'],
  [9, '00:09'],
  [75, '01:15'],
  [3600, '60:00'],
])('%i s reads %s', (s, text) => expect(clockText(s)).toBe(text))
