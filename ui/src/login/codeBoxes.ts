// How the six one-time-code boxes take typed and pasted text.

export const CODE_LENGTH = 6

export interface BoxesChange {
  digits: string[]
  focus: number | null
}

/** Fills the boxes from a text: its first six digits go into boxes 0…n-1; null when it has none. */
export function fillFrom(digits: string[], text: string): BoxesChange | null {
  const found = (text.match(/[0-9]/g) ?? []).slice(0, CODE_LENGTH)
  if (found.length === 0) return null
  const next = [...digits]
  found.forEach((d, k) => (next[k] = d))
  return { digits: next, focus: Math.min(found.length, CODE_LENGTH - 1) }
}

/** A new value typed into box i: null when it is ignored. */
export function typeInto(digits: string[], i: number, value: string): BoxesChange | null {
  if (value.length > 1) return fillFrom(digits, value)
  if (/[^0-9]/.test(value)) return null
  const next = [...digits]
  next[i] = value
  return { digits: next, focus: value !== '' && i < CODE_LENGTH - 1 ? i + 1 : null }
}

export const codeOf = (digits: string[]) => (digits.every((d) => /^[0-9]$/.test(d)) ? digits.join('') : null)
