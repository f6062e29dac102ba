// Turning a reply's text into what is said: the clean-up of formatting marks, the choice
// between the reply and a short summary sentence, and the pronunciation dictionary.

type Rule = [RegExp, string | ((...m: string[]) => string)]

// In order; each rule replaces every occurrence. Numbers are the rules' places in the table.
const RULES: Rule[] = [
  [/```[\s\S]*?```/g, ''], // 1 fenced code
  [/`[^`]+`/g, ''], // 2 inline code
  [/\*\*([^*]+)\*\*/g, '$1'], // 3 bold
  [/\*([^*]+)\*/g, '$1'], // 4 italic
  [/#{1,6}\s/g, ''], // 5 headings
  [/(^|\n)\s*(?:source|reference)s?:?\s*\n[\s\S]*$/gi, ''], // 6 sources list
  [/\[([^\]]*)\]\(([^)]*)\)/g, '$1'], // 7 link
  [/https?:\/\/[^\s)]*/g, ''], // 8 web address
  [/(\d+)\s*°\s*C/g, '$1 degrees Celsius'], // 9
  [/(\d+)\s*°\s*F/g, '$1 degrees Fahrenheit'], // 10
  [/(\d+)\s*°/g, '$1 degrees'], // 11
  [/(\d+)%/g, '$1 percent'], // 12
  [/—/g, ', '], // 13 em dash
  [/–/g, ', '], // 14 en dash
  [/^\s*[-•*]\s+/gm, ''], // 15 bullet
  [/^\s*\d+[.)]\s+/gm, ''], // 16 numbered item
  [/[|_~>]{2,}/g, ''], // 17
  [/\n{2,}/g, '. '], // 18
  [/\n/g, ', '], // 19
  [/\s{2,}/g, ' '], // 20
]

function apply(text: string, which: (n: number) => boolean): string {
  let out = text
  RULES.forEach(([re, by], i) => {
    if (which(i + 1)) out = out.replace(re, by as string)
  })
  return which(21) ? out.trim() : out
}

/** The text as it is spoken: every rule of the table. */
export const cleanForSpeech = (text: string) => apply(text, () => true)

// The measured copy keeps list markers and line breaks.
const MEASURE = new Set([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 17, 20, 21])

export const SUMMARY = {
  codeLong: "All done. I've written up a detailed response with code. Take a look, or say read it to hear the full thing.",
  code: "Done. I've included some code in my response. Take a look, or say read it if you'd like me to go through it.",
  breakdown:
    "All set. I've put together a detailed breakdown. It's easier to scan visually, but say read it if you want me to go through it.",
  long: "Done. I've written a detailed response. Take a look when you're ready, or say read it to hear it aloud.",
}

/**
 * What a finished reply becomes when spoken: null (nothing to say), the reply itself, or a
 * summary sentence while the reply is kept for "read it".
 */
export function briefOf(reply: string): { say: string; keep: boolean } | null {
  const hasCode = /```[\s\S]*?```/.test(reply)
  const measured = apply(reply, (n) => MEASURE.has(n))
  if (measured === '') return null
  const long = measured.length > 300
  const listLines = measured.split('\n').filter((l) => /^\s*(?:[-•*]\s|\d+[.)]\s)/.test(l)).length
  const list = listLines > 4
  const table = (reply.match(/\|/g) ?? []).length > 6
  if (!long && !hasCode && !list && !table) return { say: reply, keep: false }
  if (hasCode && long) return { say: SUMMARY.codeLong, keep: true }
  if (hasCode) return { say: SUMMARY.code, keep: true }
  if (list || table) return { say: SUMMARY.breakdown, keep: true }
  return { say: SUMMARY.long, keep: true }
}

const escapeRegExp = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')

/** Each dictionary word, as a whole word in any case, replaced by its spoken form, in order. */
export function applyPronunciation(text: string, dictionary: Record<string, string>): string {
  let out = text
  for (const [word, spoken] of Object.entries(dictionary)) {
    if (word === '') continue
    // Word boundaries that also hold for words starting or ending in a non-word character.
    const re = new RegExp(`(?<![\\p{L}\\p{N}_])${escapeRegExp(word)}(?![\\p{L}\\p{N}_])`, 'giu')
    out = out.replace(re, () => spoken)
  }
  return out
}

/** Base64 text of 16-bit signed little-endian samples as values in [-1, 1). */
export function decodePcm16(base64: string): Float32Array {
  const bin = atob(base64)
  const count = bin.length >> 1
  const out = new Float32Array(count)
  for (let i = 0; i < count; i++) {
    let v = bin.charCodeAt(2 * i) | (bin.charCodeAt(2 * i + 1) << 8)
    if (v >= 0x8000) v -= 0x10000
    out[i] = v / 32768
  }
  return out
}

/** Base64 text as bytes. */
export function decodeBytes(base64: string): ArrayBuffer {
  const bin = atob(base64)
  const out = new Uint8Array(bin.length)
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i)
  return out.buffer
}
