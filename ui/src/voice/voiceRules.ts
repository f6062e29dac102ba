// What the voice loop makes of the recogniser's words: the wake phrase, and the short answers
// that approve, reject, read aloud or end the conversation. Phrases match whole words only.

export const WAKE_PHRASES = [
  'hey orlo',
  'hey orla',
  'hey arlo',
  'hey ai',
  'hey orlow',
  'hey carlo',
  'hey orloo',
  'hey oslo',
  'orlo',
  'orla',
  'arlo',
  'o.r.l.o.',
]
export const WAKE_PREFIXES = ['ai ', 'ai,']
export const APPROVAL_WORDS = [
  'yes',
  'yeah',
  'yep',
  'approve',
  'approved',
  'do it',
  'go ahead',
  'go for it',
  'confirm',
  'ok',
  'okay',
  'sure',
  'absolutely',
  'approve all',
  'yes do it',
]
export const REJECTION_WORDS = [
  'no',
  'nope',
  'deny',
  'denied',
  'cancel',
  'reject',
  'stop',
  "don't",
  'do not',
  'reject all',
  'cancel that',
]
export const SLEEP_PHRASES = ['go to sleep', 'go back to sleep', 'stop listening', 'goodnight orlo', 'good night orlo', 'sleep mode']
export const READ_ALOUD_PHRASES = [
  'read it',
  'read it out',
  'read it aloud',
  'read that',
  'go ahead and read it',
  'read the response',
  'read it to me',
  'tell me',
  'read it out loud',
]
// A negated answer ("don't do it", "do not approve", "not yet") is never an approval.
const NEGATIONS = [['not'], ["don't"], ['dont']]

interface Token {
  word: string
  start: number
  end: number
}

// Words of a text, lower-cased, with their places; curly apostrophes count as straight ones.
function tokens(text: string): Token[] {
  const out: Token[] = []
  const re = /[\p{L}\p{N}]+(?:['’][\p{L}\p{N}]+)*/gu
  for (let m = re.exec(text); m; m = re.exec(text))
    out.push({ word: m[0].toLowerCase().replace(/’/g, "'"), start: m.index, end: m.index + m[0].length })
  return out
}

const words = (phrase: string) => tokens(phrase).map((t) => t.word)

// Where `phrase` occurs last among `toks` as whole consecutive words; -1 when it does not.
function lastOccurrence(toks: Token[], phrase: string[]): number {
  for (let i = toks.length - phrase.length; i >= 0; i--)
    if (phrase.every((w, k) => toks[i + k].word === w)) return i
  return -1
}

function containsPhrase(toks: Token[], phrase: string): boolean {
  const p = words(phrase)
  return p.length > 0 && lastOccurrence(toks, p) >= 0
}

export interface WakeMatch {
  /** Where the command begins in the text (just behind the wake phrase). */
  offset: number
}

/**
 * The wake phrase in a recogniser result: the first phrase of the list that occurs decides, at
 * its last occurrence; otherwise a text beginning with a wake prefix. Null when neither.
 */
export function matchWake(text: string): WakeMatch | null {
  const toks = tokens(text)
  for (const phrase of WAKE_PHRASES) {
    const p = words(phrase)
    const at = lastOccurrence(toks, p)
    if (at < 0) continue
    let offset = toks[at + p.length - 1].end
    // "o.r.l.o." ends in a dot that belongs to the phrase
    if (phrase.endsWith('.') && text[offset] === '.') offset += 1
    return { offset }
  }
  const lower = text.toLowerCase().trim()
  const lead = text.length - text.trimStart().length
  for (const prefix of WAKE_PREFIXES) if (lower.startsWith(prefix)) return { offset: lead + prefix.length }
  return null
}

/** The command text behind the wake phrase: trimmed, without the comma or stop that followed it. */
export function commandAfter(text: string, offset: number): string {
  return text
    .slice(offset)
    .replace(/^[\s,.;:!?]+/, '')
    .trim()
}

export type ApprovalAnswer = 'approve' | 'reject' | 'unclear' | null

/**
 * A spoken answer to pending approvals: "approve" or "reject" when exactly one list matches
 * (a negation cancels every approval word), "unclear" when both do, null when neither.
 */
export function approvalAnswer(utterance: string): ApprovalAnswer {
  const toks = tokens(utterance)
  const negated = NEGATIONS.some((n) => lastOccurrence(toks, n) >= 0)
  const approves = !negated && APPROVAL_WORDS.some((w) => containsPhrase(toks, w))
  const rejects = REJECTION_WORDS.some((w) => containsPhrase(toks, w))
  if (approves && rejects) return 'unclear'
  if (approves) return 'approve'
  if (rejects) return 'reject'
  return null
}

export const isReadAloudRequest = (utterance: string) => READ_ALOUD_PHRASES.some((p) => containsPhrase(tokens(utterance), p))
export const isSleepRequest = (utterance: string) => SLEEP_PHRASES.some((p) => containsPhrase(tokens(utterance), p))

/** A listening time as minutes and seconds, two digits each. */
export function clockText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds))
  return `${String(Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`
}

/**
 * The voice loop's error as the user reads it, and whether it is mended by downloading the speech
 * models. The recogniser's text for missing model files sends the user to Settings, which holds
 * no download; the page offers the download itself instead.
 */
export function voiceErrorAdvice(error: string): { text: string; download: boolean } {
  if (!/model files not found/i.test(error)) return { text: error, download: false }
  const text = error.replace(/\s*—\s*download models from Settings\s*$/i, '')
  return { text: `${text} — download the speech models to use voice`, download: true }
}

