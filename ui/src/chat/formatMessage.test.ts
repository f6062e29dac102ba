import { describe, expect, it } from 'vitest'
import { formatMessageHtml } from './formatMessage'

const code = (inner: string) => `<code style="background:#F5F5F5;padding:1px 5px;border-radius:4px;font-size:12px;color:#1A1A1A">${inner}</code>`

describe('formatMessageHtml', () => {
  it.each([
    ['bold, italic and code', '**a** *b* `c`', `<strong>a</strong> <em>b</em> ${code('c')}`],
    ['markup stays text', '<img src=x onerror="alert(1)">', '&lt;img src=x onerror=&quot;alert(1)&quot;&gt;'],
    ['a script element stays text', "<script>x('y')</script>", '&lt;script&gt;x(&#39;y&#39;)&lt;/script&gt;'],
    ['a link is not made', '[click](javascript:alert(1))', '[click](javascript:alert(1))'],
    ['bold split over two lines stays literal', '**a\nb**', '<em></em>a\nb<em></em>'.replace(/<em><\/em>/g, '**')],
    ['italic inside code is emphasised', '`a *b* c`', code('a <em>b</em> c')],
    ['runs do not overlap', '**a** and **b**', '<strong>a</strong> and <strong>b</strong>'],
    ['an ampersand is escaped once', 'R&D &amp;', 'R&amp;D &amp;amp;'],
  ])('%s', (_, text, html) => {
    expect(formatMessageHtml(text)).toBe(html)
  })

  it('yields no element other than strong, em and code for hostile text', () => {
    const hostile = '<a href="javascript:alert(1)">x</a> **<b>** *<svg onload=1>* `<iframe>`'
    const div = document.createElement('div')
    div.innerHTML = formatMessageHtml(hostile)
    const tags = [...div.querySelectorAll('*')].map((e) => e.tagName)
    expect(tags.every((t) => ['STRONG', 'EM', 'CODE'].includes(t))).toBe(true)
    expect(div.textContent).toContain('<a href="javascript:alert(1)">x</a>')
  })
})
