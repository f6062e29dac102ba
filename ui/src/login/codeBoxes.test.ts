import { describe, expect, it } from 'vitest'
import { codeOf, fillFrom, typeInto } from './codeBoxes'

const empty = ['', '', '', '', '', '']

describe('one-time code boxes', () => {
  it.each([
    ['"123 456" fills all six', empty, '123 456', ['1', '2', '3', '4', '5', '6'], 5],
    ['"12ab" fills two and focuses the third', ['', '', '9', '9', '9', '9'], '12ab', ['1', '2', '9', '9', '9', '9'], 2],
    ['more than six digits keeps the first six', empty, '12345678', ['1', '2', '3', '4', '5', '6'], 5],
  ])('paste %s', (_, before, text, digits, focus) => {
    expect(fillFrom(before, text)).toEqual({ digits, focus })
  })

  it.each([
    ['text without digits changes nothing', () => fillFrom(empty, 'abc'), null],
    ['a letter typed is ignored', () => typeInto(empty, 2, 'x'), null],
    ['a digit moves the focus on', () => typeInto(empty, 0, '7'), { digits: ['7', '', '', '', '', ''], focus: 1 }],
    ['the last box keeps the focus', () => typeInto(empty, 5, '7'), { digits: ['', '', '', '', '', '7'], focus: null }],
    ['clearing a box keeps the focus', () => typeInto(['1', '', '', '', '', ''], 0, ''), { digits: empty, focus: null }],
    ['several characters typed fill like a paste', () => typeInto(empty, 3, '987654'), { digits: ['9', '8', '7', '6', '5', '4'], focus: 5 }],
  ])('%s', (_, run, expected) => {
    expect(run()).toEqual(expected)
  })

  it('makes a code only of six digits', () => {
    expect([codeOf(['1', '2', '3', '4', '5', '6']), codeOf(['1', '2', '3', '4', '5', ''])]).toEqual(['123456', null])
  })
})
