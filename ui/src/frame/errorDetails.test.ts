import { describe, expect, it } from 'vitest'
import { errorParts } from './errorDetails'

describe('errorParts', () => {
  it.each([
    ['plain words stay whole', 'Client sync failed: down', 'Client sync failed: down', null],
    [
      'the transport detail goes behind',
      'Stream read error: the reply stopped before its end (details: transfer closed with 12 bytes remaining to read)',
      'Stream read error: the reply stopped before its end',
      'transfer closed with 12 bytes remaining to read',
    ],
    [
      'parentheses in the words and in the detail',
      'Cloud LLM request failed: the provider\'s certificate was refused (a wrong clock on this computer is a common cause) (details: SSL certificate problem: certificate is not yet valid (code 9))',
      'Cloud LLM request failed: the provider\'s certificate was refused (a wrong clock on this computer is a common cause)',
      'SSL certificate problem: certificate is not yet valid (code 9)',
    ],
    [
      'words the page adds after the detail stay words',
      'Sync failed: The service refused the request (details: 500 Internal Server Error). Your data could not be read.',
      'Sync failed: The service refused the request. Your data could not be read.',
      '500 Internal Server Error',
    ],
    [
      'a provider refusal quoting its JSON: the message, the whole text behind',
      'Cloud LLM error 500 Internal Server Error: {"error": {"message": "overloaded"}}',
      'Cloud LLM error 500 Internal Server Error: overloaded',
      'Cloud LLM error 500 Internal Server Error: {"error": {"message": "overloaded"}}',
    ],
    [
      'details inside a context\'s own parentheses',
      'Admin sync incomplete: 1 of 36 requests failed (first: The admin service refused the request (details: 502 Bad Gateway))',
      'Admin sync incomplete: 1 of 36 requests failed (first: The admin service refused the request)',
      '502 Bad Gateway',
    ],
    [
      'an answer\'s excerpt with an unbalanced parenthesis runs to the last one',
      'The service refused the request (500 Internal Server Error) (details: oops :-( )',
      'The service refused the request (500 Internal Server Error)',
      'oops :-(',
    ],
    ['an empty detail is none', 'The service refused the request (details: )', 'The service refused the request', null],
    ['a marker with no end is left as text', 'Lost (details: cut', 'Lost (details: cut', null],
  ])('%s', (_name, text, words, detail) => {
    expect(errorParts(text)).toEqual({ words, detail })
  })
})
