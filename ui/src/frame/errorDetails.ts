// An error text split into what the user reads and the technical detail behind it. The back
// end puts the detail last, as "{words} (details: {detail})" (a transport's own words, a
// peer's status line, an excerpt of its answer); the page may add words after it ("… Try
// again."). A provider's refusal that quotes its JSON body is read as its message, the whole
// text being the detail.
import { providerErrorText } from './providerError'

const OPEN = ' (details: '

export interface ErrorParts {
  words: string
  detail: string | null
}

/** Where the details opened just before `from` close: their own ')' when balanced, else the last one. */
function closeOf(text: string, from: number): number {
  let depth = 1
  for (let i = from; i < text.length; i++) {
    if (text[i] === '(') depth++
    else if (text[i] === ')' && --depth === 0) return i
  }
  return text.lastIndexOf(')') >= from ? text.lastIndexOf(')') : -1
}

export function errorParts(text: string): ErrorParts {
  const at = text.indexOf(OPEN)
  const close = at >= 0 ? closeOf(text, at + OPEN.length) : -1
  if (close >= 0) {
    const detail = text.slice(at + OPEN.length, close).trim()
    const words = text.slice(0, at) + text.slice(close + 1)
    return { words, detail: detail || null }
  }
  const said = providerErrorText(text)
  return said === text ? { words: text, detail: null } : { words: said, detail: text }
}
