// The websites of the active client and the one the user works on.
import { createStore } from '../frame/store'
import { onAccountReset } from './accountReset'

export interface SiteEntry {
  domain: string
  name: string
  products: string[]
}

/** The part of a client record the site list is made from. */
export interface ClientSites {
  sites_by_product?: Record<string, { domain: string; name?: string }[]> | null
  domain?: string
  name?: string
  products?: string[] | null
}

export interface SiteStoreState {
  sites: SiteEntry[]
  activeSiteDomain: string | null
  activeSite: SiteEntry | null
  isAgencyPlan: boolean
  deriveSites: (client: ClientSites) => void
  setActiveSite: (domain: string | null) => void
}

/** The site list of a client, sorted by domain; one entry per domain with all its products. */
export function sitesOf(client: ClientSites): SiteEntry[] {
  const byDomain = new Map<string, SiteEntry>()
  for (const [product, sites] of Object.entries(client.sites_by_product ?? {})) {
    if (!Array.isArray(sites)) continue
    for (const site of sites) {
      if (!site || typeof site.domain !== 'string') continue
      const entry = byDomain.get(site.domain)
      if (!entry) byDomain.set(site.domain, { domain: site.domain, name: site.name || site.domain, products: [product] })
      else if (!entry.products.includes(product)) entry.products.push(product)
    }
  }
  const list = [...byDomain.values()].sort((a, b) => a.domain.localeCompare(b.domain))
  if (list.length === 0 && client.domain)
    return [{ domain: client.domain, name: client.name ?? '', products: client.products ?? [] }]
  return list
}

/** The derived fields for a client, keeping the active domain when it is still listed. */
export function deriveSites(client: ClientSites, previousDomain: string | null) {
  const sites = sitesOf(client)
  const kept = sites.find((s) => s.domain === previousDomain)
  const activeSiteDomain = kept ? kept.domain : (sites[0]?.domain ?? null)
  return {
    sites,
    isAgencyPlan: sites.length > 1,
    activeSiteDomain,
    activeSite: sites.find((s) => s.domain === activeSiteDomain) ?? null,
  }
}

export const SiteStore = createStore<SiteStoreState>((set, get) => ({
  sites: [],
  activeSiteDomain: null,
  activeSite: null,
  isAgencyPlan: false,
  deriveSites: (client) => set(deriveSites(client, get().activeSiteDomain)),
  setActiveSite: (domain) => set({ activeSiteDomain: domain, activeSite: get().sites.find((s) => s.domain === domain) ?? null }),
}))

onAccountReset(() => SiteStore.setState({ sites: [], activeSiteDomain: null, activeSite: null, isAgencyPlan: false }))
