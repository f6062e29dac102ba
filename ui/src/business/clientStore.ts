// The business data the root watches. The business pages fill these stores; until they are
// built the stores hold nothing and call nothing.
import { onAccountReset } from '../account/accountReset'
import type { ClientSites } from '../account/siteStore'
import { createStore } from '../frame/store'

export interface ClientRecord extends ClientSites {
  id: string
  name: string
  products: string[]
}

export interface ClientStoreState {
  clients: ClientRecord[]
  activeClientSummary: { client: ClientRecord | null } | null
  fetchClients: () => Promise<void>
}

export const ClientStore = createStore<ClientStoreState>(() => ({
  clients: [],
  activeClientSummary: null,
  fetchClients: async () => {},
}))

export interface IntelligenceStoreState {
  fetchInsights: (clientId: string) => Promise<void>
}

export const IntelligenceStore = createStore<IntelligenceStoreState>(() => ({
  fetchInsights: async () => {},
}))

onAccountReset(() => ClientStore.setState({ clients: [], activeClientSummary: null }))
