// The pure rules of the skill packs screen: filtering, category chips and count texts.
import type { SkillPackManifest } from '../frame/commands'

export const categoryOf = (p: Pick<SkillPackManifest, 'category'>) => p.category || 'Other'

/** Packs of the selected category (null: all) whose name, description or a tag holds the search. */
export function filterPacks(packs: SkillPackManifest[], category: string | null, search: string): SkillPackManifest[] {
  const q = search.toLowerCase()
  return packs.filter((p) => {
    if (category !== null && categoryOf(p) !== category) return false
    if (search === '') return true
    return (
      (p.name ?? '').toLowerCase().includes(q) ||
      (p.description ?? '').toLowerCase().includes(q) ||
      (p.tags ?? []).some((t) => t.toLowerCase().includes(q))
    )
  })
}

/** The distinct categories with their counts, sorted by character code. */
export function categoryChips(packs: SkillPackManifest[]): [string, number][] {
  const counts = new Map<string, number>()
  for (const p of packs) counts.set(categoryOf(p), (counts.get(categoryOf(p)) ?? 0) + 1)
  return [...counts.entries()].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
}

/** "{n} {word}", with an "s" unless n is 1. */
export function plural(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? '' : 's'}`
}

interface ProcedureLike {
  name?: string
  trigger?: string
  steps?: { server_id?: string | null }[]
}

/** The distinct servers a procedure's steps use, in order of first use. */
export function serversUsed(p: ProcedureLike): string[] {
  const out: string[] = []
  for (const s of p.steps ?? []) if (s?.server_id && !out.includes(s.server_id)) out.push(s.server_id)
  return out
}

/** The first 2000 characters of a context file, marked when cut. */
export function contextExcerpt(content: string): string {
  return content.length > 2000 ? `${content.slice(0, 2000)}\n...[truncated]` : content
}
