import { describe, expect, it } from 'vitest'
import { contrastRatio } from '../business/rules'
import { asEditorText, commitAge, counted, diffLineLook, withFileLineBreaks, lastPathPart, patchLines, ruleKind, ruleTemplate, statusLook } from './codeRules'
import { categoryEntry, groupApps } from './LocalAppsTab'
import { resolveDefaultApp } from './workspaceStore'

describe('diff line colours', () => {
  it.each([
    ['+added line', '#4ADE80', 'rgba(34,197,94,0.12)'],
    ['++x', '#4ADE80', 'rgba(34,197,94,0.12)'],
    ['+++ b/file', '#888', null],
    ['-removed', '#F87171', 'rgba(239,68,68,0.12)'],
    ['--- a/file', '#888', null],
    ['@@ -1,3 +1,4 @@', '#818CF8', 'rgba(99,102,241,0.08)'],
    ['diff --git a/x b/x', '#888', null],
    ['index 123..456 100644', '#888', null],
    [' context', '#D4D4D4', null],
    ['', '#D4D4D4', null],
    ['@ single at', '#D4D4D4', null],
  ])('%j', (line, text, background) => {
    expect(diffLineLook(line)).toEqual({ text, background })
  })

  it('splits a patch at line breaks without a last empty row, keeping inner empty lines', () => {
    expect(patchLines('a\n\nb\n')).toEqual(['a', '', 'b'])
    expect(patchLines('a')).toEqual(['a'])
  })
})

describe('looks by word', () => {
  it.each([
    ['modified', '#B45309'],
    ['added', '#15803d'],
    ['deleted', '#B91C1C'],
    ['untracked', '#4F46E5'],
    ['renamed', '#0E7490'],
    ['copied', '#B45309'],
    ['constructor', '#B45309'],
  ])('status %s', (status, text) => expect(statusLook(status).text).toBe(text))

  it.each([
    ...['modified', 'added', 'deleted', 'untracked', 'renamed'].map((s) => [`status ${s}`, statusLook(s)] as const),
    ...['claude', 'cursor', 'copilot', 'windsurf', 'cline', 'agents', 'orlo'].map((k) => [`rule file ${k}`, ruleKind(k)] as const),
  ])('the %s badge reads at 4.5:1', (_, look) => expect(contrastRatio(look.text, look.background)).toBeGreaterThanOrEqual(4.5))

  it('an unknown rule-file type takes the ORLO badge', () => {
    expect(ruleKind('claude').label).toBe('Claude')
    expect(ruleKind('zed')).toEqual(ruleKind('orlo'))
  })
})

describe('rule-file templates', () => {
  it('the Claude template is its thirteen lines', () => {
    expect(ruleTemplate('claude')).toBe(
      '# Project Instructions for Claude\n\n## Stack\n\n\n## Conventions\n\n\n## Rules\n-\n\n## Do NOT\n-\n',
    )
    expect(ruleTemplate('claude').split('\n').length - 1).toBe(13)
  })
  it('windsurf, cline and agents share the generic template', () => {
    const generic = '# Project Instructions\n\n## Overview\n\n\n## Rules\n-\n'
    for (const t of ['windsurf', 'cline', 'agents']) expect(ruleTemplate(t)).toBe(generic)
  })
  it('copilot ends with its one list section', () => {
    expect(ruleTemplate('copilot').endsWith('## Coding Standards\n\n\n## Preferred Patterns\n-\n')).toBe(true)
  })
})

describe('path and count texts', () => {
  it.each([
    ['/home/ada/projects/orlo', 'orlo'],
    ['C:\\Users\\ada\\site', 'site'],
    ['/home/ada/trailing/', 'trailing'],
    ['C:\\mixed/path\\last', 'last'],
    ['', ''],
  ])('last part of %j', (path, part) => expect(lastPathPart(path)).toBe(part))

  it('adds the ending unless the count is 1', () => {
    expect(counted(1, 'config file')).toBe('1 config file')
    expect(counted(3, 'config file')).toBe('3 config files')
    expect(counted(1, 'branch', 'es')).toBe('1 branch')
    expect(counted(0, 'branch', 'es')).toBe('0 branches')
  })

  it('commit ages', () => {
    const now = Date.parse('2026-05-10T12:00:00Z')
    expect(commitAge('2026-05-10T11:15:00+00:00', now)).toBe('45m ago')
    expect(commitAge('2026-05-07T12:00:00Z', now)).toBe('3d ago')
    expect(commitAge('2026-03-31T12:00:00Z', now, 'en-US')).toBe(new Date('2026-03-31T12:00:00Z').toLocaleDateString('en-US'))
  })
})

describe('document application preference', () => {
  const app = (id: string) => ({ id, name: id, path: `/Applications/${id}.app`, category: 'x' })
  it.each([
    [['pages'], 'word', '/Applications/pages.app'],
    [['word', 'pages'], 'word', '/Applications/word.app'],
    [['numbers', 'excel'], 'excel', '/Applications/excel.app'],
    [[], 'word', ''],
    [['figma'], 'figma', '/Applications/figma.app'],
    [['word'], 'pages', ''],
  ])('%j for %s', (ids, wanted, path) => expect(resolveDefaultApp(ids.map(app), wanted)).toBe(path))
})

describe('local apps list', () => {
  const apps = [
    { id: 'photoshop', name: 'Adobe Photoshop', path: '/p', category: 'adobe' },
    { id: 'xd', name: 'XD', path: '/x', category: 'adobe' },
    { id: 'word', name: 'Microsoft Word', path: '/w', category: 'microsoft' },
    { id: 'odd', name: 'Odd', path: '/o', category: '' },
  ]
  it('matches name or category in any case, keeps spaces, groups in first-seen order', () => {
    expect(groupApps(apps, 'ADOBE').map((g) => [g.category, g.apps.map((a) => a.id)])).toEqual([['adobe', ['photoshop', 'xd']]])
    expect(groupApps(apps, '  ').map((g) => g.category)).toEqual(['adobe', 'microsoft', 'Other'])
    expect(groupApps(apps, 'soft w').map((g) => g.apps[0].id)).toEqual(['word'])
  })
  it('lower-case categories take the "Other" description', () => {
    expect(categoryEntry('adobe').description).toBe('Other applications')
    expect(categoryEntry('Editor').description).toBe('Code editors and IDEs')
  })
})

describe('line breaks through the editor', () => {
  it.each([
    ['a\r\nb\r\n', 'a\nb\nc\n', 'a\r\nb\r\nc\r\n'],
    ['a\nb\n', 'a\nb\nc\n', 'a\nb\nc\n'],
    ['a\rb', 'a\nbc', 'a\rbc'],
    ['', 'new\n', 'new\n'],
  ])('%j edited', (original, edited, saved) => {
    expect(asEditorText(original)).toBe(original.replace(/\r\n?/g, '\n'))
    expect(withFileLineBreaks(edited, original)).toBe(saved)
  })
})
