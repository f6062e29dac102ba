// The Code page's pure rules: diff line colours, status and rule-file looks, counts in words,
// folder names and the templates new rule files start with.
import { timeAgoLocalDate } from '../frame/relativeTime'

export interface Look {
  text: string
  background: string
}

export interface LineLook {
  text: string
  background: string | null
}

/** The colours of one diff line, by how it begins; the first rule that fits wins. */
export function diffLineLook(line: string): LineLook {
  if (line.startsWith('+') && !line.startsWith('+++')) return { background: 'rgba(34,197,94,0.12)', text: '#4ADE80' }
  if (line.startsWith('-') && !line.startsWith('---')) return { background: 'rgba(239,68,68,0.12)', text: '#F87171' }
  if (line.startsWith('@@')) return { background: 'rgba(99,102,241,0.08)', text: '#818CF8' }
  if (line.startsWith('diff --git') || line.startsWith('index ') || line.startsWith('---') || line.startsWith('+++'))
    return { background: null, text: '#888' }
  return { background: null, text: '#D4D4D4' }
}

/** A patch as its display lines (the trailing line break makes no extra row). */
export function patchLines(patch: string): string[] {
  const lines = patch.split('\n')
  if (lines.length > 1 && lines[lines.length - 1] === '') lines.pop()
  return lines
}

const STATUS_LOOKS: Record<string, Look> = {
  modified: { text: '#B45309', background: '#FFFBEB' },
  added: { text: '#15803d', background: '#F0FDF4' },
  deleted: { text: '#B91C1C', background: '#FEF2F2' },
  untracked: { text: '#4F46E5', background: '#EEF2FF' },
  renamed: { text: '#0E7490', background: '#ECFEFF' },
}

/** The badge colours of a file status; an unknown word looks "modified". */
export function statusLook(status: string): Look {
  return Object.hasOwn(STATUS_LOOKS, status) ? STATUS_LOOKS[status] : STATUS_LOOKS.modified
}

export interface RuleKind extends Look {
  label: string
}

const RULE_KINDS: Record<string, RuleKind> = {
  claude: { label: 'Claude', text: '#B45309', background: '#FFFBEB' },
  cursor: { label: 'Cursor', text: '#4F46E5', background: '#EEF2FF' },
  copilot: { label: 'Copilot', text: '#1a1a1a', background: '#F5F5F5' },
  windsurf: { label: 'Windsurf', text: '#0E7490', background: '#ECFEFF' },
  cline: { label: 'Cline', text: '#15803d', background: '#F0FDF4' },
  agents: { label: 'Agents', text: '#9333EA', background: '#FAF5FF' },
  orlo: { label: 'ORLO', text: '#7A5C12', background: '#FFF9EE' },
}

/** The badge of a rule-file type; an unknown type takes the ORLO look. */
export function ruleKind(fileType: string): RuleKind {
  return Object.hasOwn(RULE_KINDS, fileType) ? RULE_KINDS[fileType] : RULE_KINDS.orlo
}

type Section = [heading: string, list: boolean]

const TEMPLATES: Record<string, [string, Section[]]> = {
  claude: ['# Project Instructions for Claude', [['## Stack', false], ['## Conventions', false], ['## Rules', true], ['## Do NOT', true]]],
  cursor: [
    '# Cursor Rules',
    [['## Language & Framework', false], ['## Style', false], ['## Patterns to Follow', true], ['## Patterns to Avoid', true]],
  ],
  copilot: ['# GitHub Copilot Instructions', [['## Project Context', false], ['## Coding Standards', false], ['## Preferred Patterns', true]]],
  orlo: [
    '# ORLO Project Rules',
    [['## Project Overview', false], ['## Tech Stack', false], ['## Conventions', true], ['## Important Context', true]],
  ],
}
const GENERIC: [string, Section[]] = ['# Project Instructions', [['## Overview', false], ['## Rules', true]]]

/** The text a new rule file of this type starts with. */
export function ruleTemplate(fileType: string): string {
  const [title, sections] = Object.hasOwn(TEMPLATES, fileType) ? TEMPLATES[fileType] : GENERIC
  const lines = [title, '']
  sections.forEach(([heading, list], i) => {
    if (!list) lines.push(heading, '', '')
    else if (i === sections.length - 1) lines.push(heading, '-')
    else lines.push(heading, '-', '')
  })
  return lines.map((l) => l + '\n').join('')
}

/** The last part of a path, with forward and back slashes both separating parts. */
export function lastPathPart(path: string): string {
  const parts = path.split(/[/\\]/).filter((p) => p !== '')
  return parts.length > 0 ? parts[parts.length - 1] : ''
}

/** "1 file" / "3 files": the word gets its ending unless the count is 1. */
export function counted(n: number, word: string, ending = 's'): string {
  return `${n} ${word}${n === 1 ? '' : ending}`
}

/** The age of a commit: "just now", "45m ago", "3h ago", "3d ago", else the local date. */
export function commitAge(date: string, now: number = Date.now(), locale?: string): string {
  return timeAgoLocalDate(date, now, locale)
}

/** A text with its line breaks as a text area shows them (the browser reads them back as "\n"). */
export function asEditorText(text: string): string {
  return text.replace(/\r\n?/g, '\n')
}

/**
 * A text area's text with the line breaks of the file it came from: a file written with "\r\n"
 * (or "\r") keeps them when saved, since the browser hands every line break back as "\n".
 */
export function withFileLineBreaks(edited: string, original: string): string {
  if (original.includes('\r\n')) return edited.replace(/\n/g, '\r\n')
  if (original.includes('\r')) return edited.replace(/\n/g, '\r')
  return edited
}
