// The command palette's entries and how the query filters and groups them.
import type { Conversation } from '../chat/chatRules'
import { ENGINES, type EngineId } from '../config/settingsDocument'

export type PaletteAction =
  | { kind: 'new-chat' }
  | { kind: 'go'; path: string }
  | { kind: 'engine'; engine: EngineId }
  | { kind: 'ask'; message: string }
  | { kind: 'open-chat'; id: string }

export interface PaletteEntry {
  id: string
  label: string
  section: string
  icon: string
  hint?: string
  action: PaletteAction
}

export const QUESTIONS: [string, string, string][] = [
  ['intel-executive', 'Executive Summary', 'Give me the executive summary — key metrics, trends, and anything I should know right now.'],
  ['intel-briefing', 'Morning Briefing', 'What does my morning briefing look like? Key updates, alerts, and priorities.'],
  ['intel-revenue', 'Revenue Breakdown', 'Break down our current revenue — MRR, per-product, growth trends.'],
  ['intel-forecast', 'Revenue Forecast', 'What does our revenue forecast look like? Projections and growth trajectory.'],
  ['intel-churn', 'Churn Risk Analysis', 'Which clients are at risk of churning? Show me the churn risk analysis.'],
  ['intel-engagement', 'Engagement Scores', 'How are clients engaging with our products? Show engagement scoring.'],
  ['intel-health', 'Client Health', 'Show me the client health matrix — who needs attention?'],
  ['intel-growth', 'Growth Accounting', 'Show me growth accounting — new, expansion, contraction, churn breakdown.'],
  ['intel-infra', 'Infrastructure Status', 'What is the infrastructure status? Any issues or concerns?'],
  ['intel-aiops', 'AI Operations', 'How are our AI operations performing? Conversation volume, response quality.'],
  ['intel-sites', 'Site Health', 'Show me site health — uptime, broken links, any sites down?'],
  ['intel-billing', 'Billing Analytics', 'Show me billing analytics — payment status, outstanding invoices, collection rate.'],
  ['intel-products', 'Product Breakdown', 'Break down product performance — adoption, usage, revenue per product.'],
  ['intel-security', 'Security Posture', 'What is our security posture? Any vulnerabilities or concerns?'],
  ['intel-alerts', 'Alert Digest', 'Show me the alert digest — what needs my attention right now?'],
]

const NAV: [string, string, string, string, string][] = [
  ['nav-dashboard', 'Go to Dashboard', '1', '/dashboard', 'dashboard'],
  ['nav-chat', 'Go to Chat', '2', '/', 'chat'],
  ['nav-leads', 'Go to Leads', '3', '/leads', 'leads'],
  ['nav-clients', 'Go to Clients', '4', '/clients', 'clients'],
  ['nav-intelligence', 'Go to Intelligence', '5', '/intelligence', 'intelligence'],
  ['nav-automations', 'Go to Automations', '6', '/automations', 'automations'],
  ['nav-reports', 'Go to Reports', '7', '/reports', 'reports'],
  ['nav-code', 'Go to Code Workspaces', '8', '/code', 'code'],
  ['nav-settings', 'Go to Settings', ',', '/settings', 'settings'],
]

export function paletteEntries(conversations: Conversation[]): PaletteEntry[] {
  return [
    { id: 'new-chat', label: 'New Chat', section: 'Chat', icon: 'plus', hint: 'N', action: { kind: 'new-chat' } },
    ...NAV.map(([id, label, hint, path, icon]) => ({
      id,
      label,
      section: 'Navigation',
      icon,
      hint,
      action: { kind: 'go', path } as PaletteAction,
    })),
    ...ENGINES.map(({ id: engine, name }) => ({
      id: `engine-${engine}`,
      label: `Switch to ${name}`,
      section: 'Engine',
      icon: 'bolt',
      action: { kind: 'engine', engine } as PaletteAction,
    })),
    ...QUESTIONS.map(([id, label, message]) => ({
      id,
      label,
      section: 'Intelligence',
      icon: 'intelligence',
      action: { kind: 'ask', message } as PaletteAction,
    })),
    ...conversations.slice(0, 8).map((c) => ({
      id: `conv-${c.id}`,
      label: c.title,
      section: 'Recent Chats',
      icon: 'chat',
      action: { kind: 'open-chat', id: c.id } as PaletteAction,
    })),
  ]
}

/** The listed entries grouped by section (sections in order of first occurrence). */
export function filterEntries(entries: PaletteEntry[], query: string): { section: string; entries: PaletteEntry[] }[] {
  const q = query.toLowerCase()
  const listed =
    query.trim() === ''
      ? entries
      : entries.filter((e) => e.label.toLowerCase().includes(q) || e.section.toLowerCase().includes(q))
  const groups: { section: string; entries: PaletteEntry[] }[] = []
  for (const e of listed) {
    const g = groups.find((x) => x.section === e.section)
    if (g) g.entries.push(e)
    else groups.push({ section: e.section, entries: [e] })
  }
  return groups
}

/** Ctrl/Cmd shortcuts other than K: the key and where it leads. */
export const SHORTCUTS: Record<string, PaletteAction> = {
  n: { kind: 'new-chat' },
  '1': { kind: 'go', path: '/dashboard' },
  '2': { kind: 'go', path: '/' },
  '3': { kind: 'go', path: '/leads' },
  '4': { kind: 'go', path: '/clients' },
  '5': { kind: 'go', path: '/intelligence' },
  '6': { kind: 'go', path: '/automations' },
  '7': { kind: 'go', path: '/reports' },
  // The palette shows "8" beside Code Workspaces, so the key does what the palette says.
  '8': { kind: 'go', path: '/code' },
  ',': { kind: 'go', path: '/settings' },
}
