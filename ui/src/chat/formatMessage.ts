// The one place that turns model text into HTML: everything is escaped first, and only bold,
// italic and inline code marks become elements. No links, images or raw markup can result.

const ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ESCAPES[c])
}

const CODE_STYLE = 'background:#F5F5F5;padding:1px 5px;border-radius:4px;font-size:12px;color:#1A1A1A'

/** Assistant text as HTML: escaped, then **bold**, *italic* and `code` (in that order). */
export function formatMessageHtml(text: string): string {
  return escapeHtml(text)
    .replace(/\*\*([^\n]+?)\*\*/g, '<strong>$1</strong>')
    .replace(/\*([^\n]+?)\*/g, '<em>$1</em>')
    .replace(/`([^\n]+?)`/g, `<code style="${CODE_STYLE}">$1</code>`)
}
