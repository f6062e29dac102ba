// Saved workspaces and the installed applications. The Code page fills these stores; until it
// is built they hold nothing and call nothing.
import { createStore } from '../frame/store'

export interface WorkspaceStoreState {
  workspaces: { id: string; site?: string }[]
  activeWorkspaceId: string | null
  loadAll: () => Promise<void>
  setActiveWorkspace: (id: string) => void
}

export const WorkspaceStore = createStore<WorkspaceStoreState>((set) => ({
  workspaces: [],
  activeWorkspaceId: null,
  loadAll: async () => {},
  setActiveWorkspace: (id) => set({ activeWorkspaceId: id }),
}))

export interface DocumentStoreState {
  detectApps: () => Promise<void>
}

export const DocumentStore = createStore<DocumentStoreState>(() => ({
  detectApps: async () => {},
}))
