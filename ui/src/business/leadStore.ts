// The leads of the shown client, their pipeline counts, the status filter, and the two changes
// the page makes: a lead added by hand and a lead moved to another status.
import { onAccountReset } from '../account/accountReset'
import { errorText } from '../frame/bridge'
import { call } from '../frame/commands'
import { isoTimestamp } from '../frame/ids'
import { idle, load, ready, type Loadable } from '../frame/loadable'
import { createStore } from '../frame/store'
import { ToastStore } from '../frame/toasts'
import type { Lead, LeadStats } from '../frame/businessRecords'

export interface LeadStatus {
  status: string
  label: string
  color: string
  background: string
}

/** The six statuses in pipeline order; each colour reads at 4.5:1 on its background and on white. */
export const leadStatuses: LeadStatus[] = [
  { status: 'new', label: 'New', color: '#2563EB', background: '#EFF6FF' },
  { status: 'contacted', label: 'Contacted', color: '#7C3AED', background: '#F5F3FF' },
  { status: 'qualified', label: 'Qualified', color: '#B45309', background: '#FFFBEB' },
  { status: 'proposal', label: 'Proposal', color: '#7A5C12', background: '#FFF7ED' },
  { status: 'won', label: 'Won', color: '#15803d', background: '#F0FDF4' },
  { status: 'lost', label: 'Lost', color: '#B91C1C', background: '#FEF2F2' },
]

/** A status outside the six is drawn as itself in grey and has no pipeline column. */
export function statusLook(status: string): LeadStatus {
  return leadStatuses.find((s) => s.status === status) ?? { status, label: status || '—', color: '#666', background: '#F5F5F5' }
}

export const leadSources = [
  { value: 'manual', label: 'Manual' },
  { value: 'website', label: 'Website' },
  { value: 'referral', label: 'Referral' },
  { value: 'social', label: 'Social Media' },
  { value: 'email', label: 'Email Campaign' },
]

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0)

/** The page's own count: averages rounded to the nearest integer; "proposal" counts only in the total. */
export function computeLeadStats(leads: Lead[]): LeadStats {
  const s: LeadStats = { total: leads.length, new_count: 0, contacted: 0, qualified: 0, won: 0, lost: 0, total_value: 0, avg_score: 0 }
  let scores = 0
  for (const l of leads) {
    if (l.status === 'new') s.new_count++
    else if (l.status === 'contacted') s.contacted++
    else if (l.status === 'qualified') s.qualified++
    else if (l.status === 'won') s.won++
    else if (l.status === 'lost') s.lost++
    s.total_value += num(l.value)
    scores += num(l.score)
  }
  s.avg_score = leads.length ? Math.round(scores / leads.length) : 0
  return s
}

export interface LeadForm {
  name: string
  email: string
  phone: string
  company: string
  source: string
  value: number
}

/** The leads of one client with their pipeline counts. */
export interface LeadList {
  leads: Lead[]
  stats: LeadStats | null
}

export interface LeadStoreState {
  /** The held client's leads; a failed refresh keeps them beside its error. */
  list: Loadable<LeadList>
  filter: string
  /** The client whose leads are held. */
  clientId: string | null
  fetchLeads: (clientId: string) => Promise<void>
  setFilter: (filter: string) => void
  /** Answers whether the lead was added; a refusal has been shown. */
  createLead: (form: LeadForm) => Promise<boolean>
  updateLeadStatus: (leadId: string, status: string) => Promise<void>
}

const toastError = (message: string) => ToastStore.getState().addToast({ message, type: 'error' })

// Only the newest load may fill the list: an older answer belongs to a client no longer shown.
let loadTicket = 0

/** The held list with `change` applied to its leads, and the counts made again; nothing while none is held. */
function withLeads(list: Loadable<LeadList>, change: (leads: Lead[]) => Lead[]): Loadable<LeadList> {
  if (!list.data) return list
  const leads = change(list.data.leads)
  return { ...list, data: { leads, stats: computeLeadStats(leads) } } as Loadable<LeadList>
}

export const LeadStore = createStore<LeadStoreState>((set, get) => ({
  list: idle(),
  filter: 'all',
  clientId: null,

  fetchLeads: async (clientId) => {
    const ticket = ++loadTicket
    // Another client's leads are not kept while this one's load.
    if (get().clientId !== clientId) set({ list: idle(), clientId })
    await load(
      () => get().list,
      (list) => set({ list }),
      async () => {
        const answer = await call('get_leads', { clientId })
        return { leads: answer?.leads ?? [], stats: answer?.stats ?? null }
      },
      { isCurrent: () => ticket === loadTicket, failure: 'Could not read the leads' },
    )
  },

  setFilter: (filter) => set({ filter }),

  createLead: async (form) => {
    // The lead goes to the client shown, not to whichever client the cache lists first.
    const clientId = get().clientId
    try {
      const lead = await call('create_lead', {
        data: JSON.stringify({ name: form.name, email: form.email, phone: form.phone, company: form.company, source: form.source, value: form.value }),
        ...(clientId ? { clientId } : {}),
      })
      if (get().clientId !== clientId) return true
      // Without a list held, the new lead is the list (a load under way brings it with the rest).
      const list = get().list
      if (list.data) set({ list: withLeads(list, (leads) => [lead, ...leads]) })
      else if (list.status !== 'loading') set({ list: ready({ leads: [lead], stats: computeLeadStats([lead]) }) })
      return true
    } catch (e) {
      console.error('Failed to create lead:', e)
      toastError(`Could not add the lead: ${errorText(e)}`)
      return false
    }
  },

  updateLeadStatus: async (leadId, status) => {
    try {
      await call('update_lead_status', { leadId, status })
      const now = isoTimestamp()
      set((s) => ({ list: withLeads(s.list, (leads) => leads.map((l) => (l.id === leadId ? { ...l, status, updated_at: now } : l))) }))
    } catch (e) {
      console.error('Failed to update lead status:', e)
      toastError(`Could not change the lead's status: ${errorText(e)}`)
    }
  },
}))

onAccountReset(() => {
  ++loadTicket
  LeadStore.setState({ list: idle(), filter: 'all', clientId: null })
})
