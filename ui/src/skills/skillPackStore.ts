// Installed and pinned skill packs, and the chat phrases that manage them without a model.
import { choosePath } from '../code/PathChoice'
import { errorText } from '../frame/bridge'
import { call, type SkillPackContent, type SkillPackManifest } from '../frame/commands'
import { idle, load, type Loadable } from '../frame/loadable'
import { createStore } from '../frame/store'
import { ToastStore } from '../frame/toasts'

const toast = (message: string) => ToastStore.getState().addToast({ message, type: 'error' })

const PACK_FILTER = [{ name: 'ORLO Skill Pack', extensions: ['orlopack'] }]

export interface SkillPackState {
  /** The installed packs; a failed refresh keeps the last list beside its error. */
  packs: Loadable<SkillPackManifest[]>
  pinnedPackIds: string[]
  loadedPackIds: string[]
  /** The pack opened with viewPack. */
  activePack: Loadable<SkillPackContent>
  fetchPacks: () => Promise<void>
  /** Each answers whether the new pinned list was saved; a refusal has been shown. */
  pinPack: (id: string) => Promise<boolean>
  unpinPack: (id: string) => Promise<boolean>
  loadPack: (id: string) => Promise<boolean>
  unloadPack: (id: string) => Promise<boolean>
  unloadAll: () => Promise<boolean>
  createPack: (name: string, description: string, tags: string[]) => Promise<SkillPackManifest | null>
  deletePack: (id: string) => Promise<void>
  viewPack: (id: string) => Promise<void>
  addProcedure: (id: string, procedure: unknown) => Promise<void>
  addCommand: (id: string, trigger: string, procedureId: string, description: string) => Promise<void>
  addContext: (id: string, filename: string, content: string) => Promise<void>
  /** True when a file was written, false when the dialog was closed. */
  exportPack: (id: string) => Promise<boolean>
  previewImport: () => Promise<{ path: string; content: SkillPackContent } | null>
  /** Installs the previewed content held under `previewId` (what was shown), else the file. */
  confirmImport: (path: string, previewId?: string) => Promise<SkillPackManifest>
  importPack: () => Promise<SkillPackManifest | null>
  importDirectory: () => Promise<number>
  /** Chooses a folder and reads the packs its import would install, held for `confirmDirectory`. */
  previewDirectory: () => Promise<{ path: string; previewId: string; packs: SkillPackContent[] } | null>
  confirmDirectory: (path: string, previewId: string) => Promise<number>
  /** Lets the back end drop a preview that will not be imported. */
  discardPreview: (previewId: string | undefined) => void
  loadPersistedState: () => Promise<void>
}


export const SkillPackStore = createStore<SkillPackState>((set, get) => {
  // Shows the new pinned list at once and saves it; the old list comes back when saving fails.
  const savePinned = async (next: string[]) => {
    const before = get().pinnedPackIds
    set({ pinnedPackIds: next })
    try {
      await call('skill_set_loaded_packs', { packIds: next })
      return true
    } catch (e) {
      set({ pinnedPackIds: before })
      toast(`Could not change the pinned packs: ${errorText(e)}`)
      return false
    }
  }
  const pin = async (id: string) => {
    if (get().pinnedPackIds.includes(id)) return true
    return savePinned([...get().pinnedPackIds, id])
  }
  const unpin = (id: string) => savePinned(get().pinnedPackIds.filter((p) => p !== id))

  return {
    packs: idle(),
    pinnedPackIds: [],
    loadedPackIds: [],
    activePack: idle(),

    fetchPacks: async () => {
      await load(
        () => get().packs,
        (packs) => set({ packs }),
        async () => {
          const packs = await call('skill_list_packs')
          return Array.isArray(packs) ? packs : []
        },
        { failure: 'Could not list the skill packs' },
      )
    },
    pinPack: pin,
    unpinPack: unpin,
    loadPack: pin,
    unloadPack: unpin,
    unloadAll: () => savePinned([]),
    createPack: async (name, description, tags) => {
      try {
        const pack = await call('skill_create_pack', { name, description, tags })
        await get().fetchPacks()
        return pack
      } catch (e) {
        toast(`Could not create the pack: ${errorText(e)}`)
        return null
      }
    },
    deletePack: async (id) => {
      try {
        await call('skill_delete_pack', { packId: id })
        set((s) => ({
          loadedPackIds: s.loadedPackIds.filter((p) => p !== id),
          activePack: s.activePack.data?.manifest?.id === id ? idle<SkillPackContent>() : s.activePack,
        }))
        await get().fetchPacks()
      } catch (e) {
        toast(`Could not delete the pack: ${errorText(e)}`)
      }
    },
    viewPack: async (id) => {
      // Another pack's content is not carried while this one loads.
      await load(
        () => idle<SkillPackContent>(),
        (activePack) => set({ activePack }),
        () => call('skill_load_pack', { packId: id }),
        { failure: 'Could not open the skill pack' },
      )
    },
    addProcedure: (id, procedure) =>
      call('skill_add_procedure', { packId: id, procedureJson: JSON.stringify(procedure) }).then(() => {}),
    addCommand: (id, trigger, procedureId, description) =>
      call('skill_add_command', { packId: id, trigger, procedureId, description }).then(() => {}),
    addContext: (id, filename, content) => call('skill_add_context', { packId: id, filename, content }).then(() => {}),
    exportPack: async (id) => {
      const name = packsOf(get()).find((p) => p.id === id)?.name ?? id
      const dest = await choosePath({ kind: 'save', title: `Export "${name}" Skill Pack`, defaultPath: `${id}.orlopack`, filters: PACK_FILTER })
      if (!dest) return false
      await call('skill_export_pack', { packId: id, destPath: dest })
      return true
    },
    previewImport: async () => {
      const path = await choosePath({ kind: 'file', title: 'Import Skill Pack', filters: PACK_FILTER })
      if (!path) return null
      return { path, content: await call('skill_preview_pack', { filePath: path }) }
    },
    confirmImport: async (path, previewId) => {
      const manifest = await call('skill_import_pack', previewId ? { filePath: path, previewId } : { filePath: path })
      await get().fetchPacks()
      return manifest
    },
    importPack: async () => {
      const preview = await get().previewImport()
      return preview ? get().confirmImport(preview.path, preview.content.preview_id) : null
    },
    importDirectory: async () => {
      const preview = await get().previewDirectory()
      return preview ? get().confirmDirectory(preview.path, preview.previewId) : 0
    },
    previewDirectory: async () => {
      const dir = await choosePath({ kind: 'folder', title: 'Select Skill Packs Folder' })
      if (!dir) return null
      const preview = await call('skill_preview_directory', { dirPath: dir })
      return { path: dir, previewId: preview.preview_id, packs: Array.isArray(preview.packs) ? preview.packs : [] }
    },
    confirmDirectory: async (path, previewId) => {
      const installed = await call('skill_import_directory', { dirPath: path, previewId })
      await get().fetchPacks()
      return Array.isArray(installed) ? installed.length : 0
    },
    discardPreview: (previewId) => {
      // Best-effort: the back end drops an unclaimed preview when the program ends anyway.
      if (previewId) call('skill_discard_preview', { previewId }).catch(() => {})
    },
    loadPersistedState: async () => {
      // Which packs were pinned is a convenience: unreadable, none are pinned and the list below
      // still loads (and shows its own failure).
      const ids = await call('skill_get_loaded_packs').catch(() => [])
      const list = Array.isArray(ids) ? ids : []
      set({ pinnedPackIds: list, loadedPackIds: list })
      await get().fetchPacks()
    },
  }
})

/** The installed packs as last read (none before the first answer). */
export const packsOf = (s: SkillPackState): SkillPackManifest[] => s.packs.data ?? NO_PACKS
const NO_PACKS: SkillPackManifest[] = []
