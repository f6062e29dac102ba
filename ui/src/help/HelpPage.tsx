// The help centre: the compiled-in articles by category, searchable and opened in place, and
// the feedback form that sends a message to the maker's web service.
import { useState } from 'react'
import { OutlineIcon } from '../frame/widgets/icons'
import { SearchField } from '../frame/widgets/controls'
import { plural } from '../skills/packList'
import { FeedbackStore } from './feedbackStore'
import {
  HelpArticles,
  HelpCategories,
  filterArticles,
  formatArticleText,
  groupArticles,
  helpIcon,
  type HelpArticle,
} from './articles'

const WELCOME_TILES = ['Getting Started', 'Chat & AI', 'Automations', 'MCP Servers', 'Privacy & Security', 'Troubleshooting']

export const FeedbackCategories = [
  { id: 'bug', label: 'Bug Report' },
  { id: 'feature', label: 'Feature Request' },
  { id: 'general', label: 'General' },
]

function ArticleText({ content }: { content: string }) {
  const lines = formatArticleText(content)
  return (
    <div className="text-[13px] leading-[1.8] text-[#444]">
      {lines.map((line, i) => (
        <span key={i}>
          {line.bullet && <span className="mr-[6px] text-[#7A5C12]">•</span>}
          {line.runs.map((r, j) =>
            r.kind === 'bold' ? (
              <strong key={j} className="font-semibold text-[#1a1a1a]">
                {r.text}
              </strong>
            ) : r.kind === 'code' ? (
              <code key={j} className="rounded bg-[#F0EBE0] px-[6px] py-px font-mono text-[12px] text-[#1a1a1a]">
                {r.text}
              </code>
            ) : (
              <span key={j}>{r.text}</span>
            ),
          )}
          {i < lines.length - 1 && <br />}
        </span>
      ))}
    </div>
  )
}

function ArticleCard({ article, open, onToggle }: { article: HelpArticle; open: boolean; onToggle: () => void }) {
  return (
    <div
      data-testid="help-article"
      className={`rounded-2xl border bg-white transition-shadow ${
        open ? 'border-[#D4A843] shadow-[0_4px_16px_rgba(212,168,67,0.15)]' : 'border-[#EFEFEF] hover:border-[#D4A843]'
      }`}
    >
      <button type="button" aria-expanded={open} onClick={onToggle} className="flex w-full items-center gap-3 px-4 py-3 text-left">
        <span
          className={`flex h-[34px] w-[34px] shrink-0 items-center justify-center rounded-lg ${
            open ? 'bg-[#F0EBE0] text-[#7A5C12]' : 'bg-[#F5F5F5] text-[#666]'
          }`}
        >
          <OutlineIcon name={helpIcon(article.category)} size={16} />
        </span>
        <span className="min-w-0 flex-1 truncate text-[14px] font-semibold text-[#1a1a1a]">{article.title}</span>
        <OutlineIcon name="chevron" size={16} className={`shrink-0 text-[#666] transition-transform ${open ? 'rotate-180' : ''}`} />
      </button>
      {open && (
        <div className="pb-4 pl-[70px] pr-5">
          <ArticleText content={article.content} />
        </div>
      )}
    </div>
  )
}

function FeedbackBox() {
  const [category, setCategory] = useState('general')
  const [message, setMessage] = useState('')
  const sending = FeedbackStore((s) => s.sending)
  const send = async () => {
    const text = message.trim()
    if (!text || sending) return
    if (await FeedbackStore.getState().send(category, text)) setMessage('')
  }
  return (
    <div className="mt-10 rounded-2xl border border-[#EFEFEF] bg-white p-5">
      <div className="flex items-center gap-2">
        <span className="text-[#7A5C12]">
          <OutlineIcon name="bubble" size={18} />
        </span>
        <h2 className="font-display text-[16px] font-bold text-[#1a1a1a]">Send Feedback</h2>
      </div>
      <p className="mt-1 text-[12px] text-[#666]">Found a bug? Have a suggestion? Let us know.</p>
      <div className="mt-3 flex flex-wrap gap-1.5">
        {FeedbackCategories.map((c) => (
          <button
            key={c.id}
            type="button"
            aria-pressed={category === c.id}
            onClick={() => setCategory(c.id)}
            className={`rounded-lg px-3 py-1.5 text-[12px] font-medium ${
              category === c.id ? 'bg-[#1a1a1a] text-white' : 'bg-[#F5F5F5] text-[#6b6b6b]'
            }`}
          >
            {c.label}
          </button>
        ))}
      </div>
      <textarea
        aria-label="Feedback message"
        rows={4}
        value={message}
        onChange={(e) => setMessage(e.target.value)}
        placeholder="Describe the issue or suggestion..."
        className="mt-3 w-full resize-y rounded-xl border border-[#E8E8E8] px-3 py-2 text-[13px] outline-none focus:border-[#D4A843]"
      />
      <div className="mt-2 flex flex-wrap items-center justify-between gap-3">
        {/* The back end adds the device id and the account e-mail to every report: say so. */}
        <span className="text-[11px] text-[#666]">
          Feedback is sent with your app version, platform, device ID and account e-mail.
        </span>
        <button
          type="button"
          disabled={sending || message.trim() === ''}
          onClick={() => void send()}
          className="rounded-lg bg-[#D4A843] px-4 py-2 text-[13px] font-semibold text-[#1a1a1a] disabled:opacity-50"
        >
          {sending ? 'Sending...' : 'Send Feedback'}
        </button>
      </div>
    </div>
  )
}

export function HelpPage() {
  const [search, setSearch] = useState('')
  const [category, setCategory] = useState<string | null>(null)
  const [open, setOpen] = useState<string | null>(null)
  const shown = filterArticles(category, search)
  const choose = (c: string | null) => {
    setCategory(c)
    setOpen(null)
  }

  return (
    // Narrower than 640 px (a large zoom) the topics go above the articles, in one scrolling column.
    <div className="flex h-full bg-[#F8F8F8] max-sm:flex-col max-sm:overflow-y-auto">
      <aside className="flex w-[220px] shrink-0 flex-col overflow-y-auto border-r border-[#EFEFEF] px-3 py-5 max-sm:w-full max-sm:overflow-visible max-sm:border-b max-sm:border-r-0">
        <div className="px-2">
          <h1 className="font-display text-[18px] font-black text-[#1a1a1a]">Help</h1>
          <p className="text-[12px] text-[#666]">Guides & documentation</p>
        </div>
        <div className="mt-3">
          <SearchField label="Search help" placeholder="Search help..." value={search} onChange={setSearch} dense />
        </div>
        <nav className="mt-3 flex flex-col gap-0.5">
          <button
            type="button"
            onClick={() => choose(null)}
            className={`rounded-lg px-2.5 py-1.5 text-left text-[13px] ${
              category === null ? 'bg-[#F0EBE0] font-semibold text-[#1a1a1a]' : 'text-[#6b6b6b] hover:bg-[#F3F3F3]'
            }`}
          >
            All Topics
          </button>
          {HelpCategories.map((c) => {
            const n = HelpArticles.filter((x) => x.category === c).length
            return (
              <button
                key={c}
                type="button"
                onClick={() => choose(category === c ? null : c)}
                className={`flex items-center gap-2 rounded-lg px-2.5 py-1.5 text-left text-[13px] ${
                  category === c ? 'bg-[#F0EBE0] font-semibold text-[#1a1a1a]' : 'text-[#6b6b6b] hover:bg-[#F3F3F3]'
                }`}
              >
                <OutlineIcon name={helpIcon(c)} size={14} className="shrink-0" />
                <span className="min-w-0 flex-1 truncate">{c}</span>
                <span className="text-[11px] text-[#666]">
                  <span className="sr-only"> (</span>
                  {n}
                  <span className="sr-only">)</span>
                </span>
              </button>
            )
          })}
        </nav>
      </aside>
      <div className="min-w-0 flex-1 overflow-y-auto px-6 py-8 max-sm:flex-none max-sm:overflow-visible max-sm:px-4">
        <div className="mx-auto max-w-[720px]">
          {category === null && search === '' && (
            <div className="mb-8">
              <h2 className="font-display text-[28px] font-bold text-[#1a1a1a]">How can we help?</h2>
              <p className="mt-1 text-[14px] text-[#6b6b6b]">
                Browse topics or search for guides on using ORLO — your AI-powered business operations assistant.
              </p>
              <div className="mt-5 grid grid-cols-2 gap-3 min-[1100px]:grid-cols-3">
                {WELCOME_TILES.map((c) => (
                  <button
                    key={c}
                    type="button"
                    onClick={() => choose(c)}
                    className="flex items-center gap-3 rounded-xl border border-[#EFEFEF] bg-white p-3 text-left hover:border-[#D4A843]"
                  >
                    <span className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg bg-[#F0EBE0] text-[#7A5C12]">
                      <OutlineIcon name={helpIcon(c)} size={16} />
                    </span>
                    <span className="min-w-0 text-[13px] font-semibold text-[#1a1a1a]">{c}</span>
                  </button>
                ))}
              </div>
            </div>
          )}
          {category !== null && (
            <div className="mb-4 flex items-center gap-3">
              <button
                type="button"
                aria-label="Back to all topics"
                onClick={() => choose(null)}
                className="flex h-8 w-8 items-center justify-center rounded-lg border border-[#EFEFEF] bg-white text-[#6b6b6b] hover:text-[#1a1a1a]"
              >
                <OutlineIcon name="chevronLeft" size={16} />
              </button>
              <div>
                <h2 className="font-display text-[22px] font-bold text-[#1a1a1a]">{category}</h2>
                <div className="text-[12px] text-[#666]">{plural(shown.length, 'article')}</div>
              </div>
            </div>
          )}
          {search !== '' && (
            <p className="mb-4 whitespace-pre-wrap text-[13px] text-[#6b6b6b]" data-testid="result-line">
              {plural(shown.length, 'result')} for "<span className="font-semibold text-[#7A5C12]">{search}</span>"
            </p>
          )}
          {shown.length === 0 ? (
            <div className="rounded-2xl border border-[#EFEFEF] bg-white py-12 text-center">
              <div className="text-[15px] font-semibold text-[#1a1a1a]">No articles found</div>
              <div className="mt-1 text-[13px] text-[#666]">Try a different search term or browse by category</div>
            </div>
          ) : (
            <div className="flex flex-col gap-6">
              {groupArticles(shown).map(([c, list]) => (
                <section key={c}>
                  {category === null && (
                    <h3 className="mb-2 text-[11px] font-semibold uppercase tracking-wider text-[#7A5C12]">{c}</h3>
                  )}
                  <div className="flex flex-col gap-2">
                    {list.map((x) => (
                      <ArticleCard key={x.id} article={x} open={open === x.id} onToggle={() => setOpen((o) => (o === x.id ? null : x.id))} />
                    ))}
                  </div>
                </section>
              ))}
            </div>
          )}
          <FeedbackBox />
        </div>
      </div>
    </div>
  )
}
