import { describe, expect, it } from 'vitest'
import { HelpArticles, HelpCategories, filterArticles, formatArticleText, groupArticles } from './articles'

describe('help articles', () => {
  it('holds twenty-seven articles in fifteen categories', () => {
    expect(HelpArticles).toHaveLength(27)
    expect(new Set(HelpArticles.map((a) => a.id)).size).toBe(27)
    expect(HelpCategories).toHaveLength(15)
  })

  it.each([
    ['a tag finds an article its text does not name', null, 'hotkeys', ['keyboard-shortcuts']],
    ['the search is case folded over titles', null, 'WHAT ARE MCP', ['mcp-overview']],
    ['a category keeps only its articles', 'Automations', '', ['automations-overview', 'automations-create', 'automations-templates']],
    ['category and search together', 'MCP Servers', 'API KEY', ['mcp-setup']],
    ['only spaces: every article of the category', 'Reports', '   ', ['reports']],
    ['nothing found', null, 'qwertyuiop', []],
  ])('%s', (_what, category, search, ids) => {
    expect(filterArticles(category as string | null, search as string).map((a) => a.id)).toEqual(ids)
  })

  it('groups by first occurrence and keeps list order', () => {
    const groups = groupArticles(filterArticles(null, 'sync'))
    const cats = groups.map(([c]) => c)
    expect(cats).toEqual([...new Set(cats)])
    expect(cats.indexOf('Getting Started')).toBeLessThan(cats.indexOf('Privacy & Security'))
  })

  it('turns only the four marks into formatting and keeps markup as text', () => {
    expect(formatArticleText('• **Bold** and `code` <b>x</b>\nnext **a** b **c**')).toEqual([
      {
        bullet: true,
        runs: [
          { kind: 'bold', text: 'Bold' },
          { kind: 'text', text: ' and ' },
          { kind: 'code', text: 'code' },
          { kind: 'text', text: ' <b>x</b>' },
        ],
      },
      {
        bullet: false,
        runs: [
          { kind: 'text', text: 'next ' },
          { kind: 'bold', text: 'a' },
          { kind: 'text', text: ' b ' },
          { kind: 'bold', text: 'c' },
        ],
      },
    ])
    expect(formatArticleText('a ** b')).toEqual([{ bullet: false, runs: [{ kind: 'text', text: 'a ** b' }] }])
  })
})
