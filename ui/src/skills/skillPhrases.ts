// Chat sentences about skill packs that the page answers itself, without a model: pin, unpin,
// list, create, export and import. The sentence must make up the whole message.
import { errorText } from '../frame/bridge'
import type { SkillPackManifest } from '../frame/commands'
import { plural } from './packList'
import { packsOf, SkillPackStore, type SkillPackState } from './skillPackStore'

const notFound = (name: string) => `No skill pack found matching "${name}".`

/** Why the pack list could not be read, when there is no list to answer from. */
const unreadable = (s: SkillPackState) => (s.packs.status === 'failed' && s.packs.data === undefined ? `${s.packs.error}.` : null)

function findPack(packs: SkillPackManifest[], name: string): SkillPackManifest | undefined {
  return packs.find((p) => (p.name ?? '').toLowerCase().includes(name) || (p.id ?? '').toLowerCase().includes(name))
}

const PIN = /^(?:pin|load) (?:my )?(.+?) (?:skills?|pack)$/
const UNPIN_ALL = /^(?:unload (?:all )?skills?|clear skills?|unpin (?:all )?skills?)$/
const CREATE = /^create (?:a )?(?:new )?skill (?:pack )?(?:for )?(.+)$/
const WHICH_PINNED = /^what skills? (?:are )?(?:loaded|pinned)$/
const LIST = /^(?:list (?:my )?skill packs?|show (?:my )?skills?)$/
const EXPORT = /^export (?:my )?(.+?) (?:skills?|pack)$/
const IMPORT = /^import (?:a )?(?:skill )?pack$/
const UNPIN_ONE = /^(?:unpin|unload) (.+?) (?:skills?|pack)$/

/** The page's own answer to a skill-pack sentence, or null when a model should answer. */
export async function answerSkillPhrase(text: string): Promise<string | null> {
  const trimmed = text.trim()
  const lower = trimmed.toLowerCase()
  const store = SkillPackStore.getState
  let m: RegExpExecArray | null

  if ((m = PIN.exec(lower))) {
    await store().fetchPacks()
    const pack = findPack(packsOf(store()), m[1])
    if (!pack) return unreadable(store()) ?? notFound(m[1])
    if (!(await store().pinPack(pack.id))) return `Could not pin ${pack.name} skill pack.`
    return `Pinned ${pack.name} skill pack. It will always be active alongside auto-selected packs.`
  }
  if (UNPIN_ALL.test(lower)) {
    const count = store().pinnedPackIds.length
    if (count === 0) return 'No skill packs are currently pinned.'
    if (!(await store().unloadAll())) return 'Could not unpin the skill packs.'
    return `Unpinned all ${plural(count, 'skill pack')}. ORLO will still auto-select packs based on your messages.`
  }
  if ((m = CREATE.exec(lower))) {
    // The name keeps the letter case it was typed in.
    const name = Array.from(trimmed).slice(-Array.from(m[1]).length).join('')
    const pack = await store().createPack(name, '', [])
    return pack ? `Created new skill pack: ${name}` : 'Failed to create skill pack.'
  }
  if (WHICH_PINNED.test(lower)) {
    const { pinnedPackIds } = store()
    const availablePacks = packsOf(store())
    if (pinnedPackIds.length === 0)
      return 'No skill packs are pinned. ORLO auto-selects relevant packs based on your messages.'
    const names = pinnedPackIds.map((id) => availablePacks.find((p) => p.id === id)?.name ?? id)
    return `Pinned packs (always active): ${names.join(', ')}\nORLO also auto-selects additional packs based on your messages.`
  }
  if (LIST.test(lower)) {
    await store().fetchPacks()
    const { pinnedPackIds } = store()
    const availablePacks = packsOf(store())
    if (availablePacks.length === 0) return unreadable(store()) ?? 'No skill packs available.'
    const lines = availablePacks.map(
      (p) =>
        `${p.name} (${plural(p.procedure_count ?? 0, 'procedure')})${pinnedPackIds.includes(p.id) ? ' [pinned]' : ''}`,
    )
    return `Available skill packs:\n${lines.join('\n')}`
  }
  if ((m = EXPORT.exec(lower))) {
    await store().fetchPacks()
    const pack = findPack(packsOf(store()), m[1])
    if (!pack) return unreadable(store()) ?? notFound(m[1])
    try {
      const written = await store().exportPack(pack.id)
      return written ? `Exported ${pack.name} skill pack.` : 'Export cancelled.'
    } catch (e) {
      return `Export failed: ${errorText(e)}`
    }
  }
  if (IMPORT.test(lower)) {
    let manifest: SkillPackManifest | null
    try {
      manifest = await store().importPack()
    } catch (e) {
      return `Import failed: ${errorText(e)}`
    }
    if (!manifest) return 'Import cancelled.'
    return `Imported ${manifest.name} skill pack with ${plural(manifest.procedure_count ?? 0, 'procedure')}.`
  }
  if ((m = UNPIN_ONE.exec(lower))) {
    const pack = findPack(packsOf(store()), m[1])
    if (!pack) return notFound(m[1])
    if (!store().pinnedPackIds.includes(pack.id)) return `${pack.name} is not currently pinned.`
    if (!(await store().unpinPack(pack.id))) return `Could not unpin ${pack.name} skill pack.`
    return `Unpinned ${pack.name} skill pack.`
  }
  return null
}
