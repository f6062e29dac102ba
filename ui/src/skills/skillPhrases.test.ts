import { beforeEach, describe, expect, it } from 'vitest'
import type { SkillPackManifest } from '../frame/commands'
import { fakeBackend, type FakeBackend } from '../test/fakeBackend'
import { ToastStore } from '../frame/toasts'
import { SkillPackStore } from './skillPackStore'
import { answerSkillPhrase } from './skillPhrases'

const pack = (id: string, name: string, procedure_count = 2) => ({ id, name, procedure_count }) as SkillPackManifest
const PACKS = [pack('seo-basics', 'SEO Basics', 1), pack('local-seo', 'Local SEO'), pack('writing', 'Writing Kit', 3)]

let backend: FakeBackend
beforeEach(() => {
  SkillPackStore.setState(SkillPackStore.getInitialState(), true)
  backend = fakeBackend({ host: 'window' })
    .on('skill_list_packs', PACKS)
    .on('skill_set_loaded_packs', null)
    .on('skill_create_pack', (a: Record<string, unknown>) => pack(String(a.name).toLowerCase(), String(a.name)))
})

const pinned = (ids: string[]) => SkillPackStore.setState({ pinnedPackIds: ids, packs: { status: 'ready', data: PACKS } })

describe('skill phrases', () => {
  it.each([
    ['pin my seo skills', [], 'Pinned SEO Basics skill pack. It will always be active alongside auto-selected packs.', ['seo-basics']],
    ['Load writing pack', [], 'Pinned Writing Kit skill pack. It will always be active alongside auto-selected packs.', ['writing']],
    ['pin cooking skill', [], 'No skill pack found matching "cooking".', []],
    ['unpin all skills', ['seo-basics', 'local-seo', 'writing'], 'Unpinned all 3 skill packs. ORLO will still auto-select packs based on your messages.', []],
    ['clear skills', ['writing'], 'Unpinned all 1 skill pack. ORLO will still auto-select packs based on your messages.', []],
    ['unload skills', [], 'No skill packs are currently pinned.', []],
    ['unpin writing pack', ['writing'], 'Unpinned Writing Kit skill pack.', []],
    ['unpin writing pack', [], 'Writing Kit is not currently pinned.', []],
    ['what skills are pinned', ['writing', 'gone'], 'Pinned packs (always active): Writing Kit, gone\nORLO also auto-selects additional packs based on your messages.', ['writing', 'gone']],
    ['what skill loaded', [], 'No skill packs are pinned. ORLO auto-selects relevant packs based on your messages.', []],
    ['list my skill packs', ['writing'], 'Available skill packs:\nSEO Basics (1 procedure)\nLocal SEO (2 procedures)\nWriting Kit (3 procedures) [pinned]', ['writing']],
  ])('%j', async (text, before, answer, after) => {
    pinned(before)
    expect(await answerSkillPhrase(text)).toBe(answer)
    expect(SkillPackStore.getState().pinnedPackIds).toEqual(after)
  })

  it('keeps the typed letter case of a new pack name', async () => {
    expect(await answerSkillPhrase('  Create a new skill pack for Brand VOICE Guide ')).toBe('Created new skill pack: Brand VOICE Guide')
    expect(backend.callsOf('skill_create_pack')).toEqual([{ name: 'Brand VOICE Guide', description: '', tags: [] }])
    backend.on('skill_create_pack', () => Promise.reject('Skill pack already exists'))
    expect(await answerSkillPhrase('create skill x')).toBe('Failed to create skill pack.')
  })

  it('answers a cancelled export and import as cancelled, and a chosen one with the pack', async () => {
    backend.on('plugin:dialog|save', null).on('plugin:dialog|open', null)
    expect(await answerSkillPhrase('export writing pack')).toBe('Export cancelled.')
    expect(await answerSkillPhrase('import a skill pack')).toBe('Import cancelled.')
    backend
      .on('plugin:dialog|save', '/tmp/w.orlopack')
      .on('skill_export_pack', '/tmp/w.orlopack')
      .on('plugin:dialog|open', '/tmp/in.orlopack')
      .on('skill_preview_pack', { manifest: PACKS[0], index: '', context_files: [], procedures: [], commands: [] })
      .on('skill_import_pack', pack('imp', 'Imported One', 1))
    expect(await answerSkillPhrase('export writing pack')).toBe('Exported Writing Kit skill pack.')
    expect(backend.callsOf('plugin:dialog|save')[1].options).toEqual({
      title: 'Export "Writing Kit" Skill Pack',
      defaultPath: 'writing.orlopack',
      filters: [{ name: 'ORLO Skill Pack', extensions: ['orlopack'] }],
    })
    expect(backend.callsOf('skill_export_pack')).toEqual([{ packId: 'writing', destPath: '/tmp/w.orlopack' }])
    expect(await answerSkillPhrase('import pack')).toBe('Imported Imported One skill pack with 1 procedure.')
  })

  it('in a browser with no path prompt on screen, says where the path can be typed', async () => {
    fakeBackend({ host: 'loopback' }).on('skill_list_packs', PACKS)
    expect(await answerSkillPhrase('export writing pack')).toMatch(/^Export failed: .*Settings, Features, Skill Packs/)
    expect(await answerSkillPhrase('import a pack')).toMatch(/^Import failed: .*where you can type the path\.$/)
  })

  it('leaves a longer sentence to the model, and restores the pins when saving fails, saying so', async () => {
    expect(await answerSkillPhrase('please pin my seo skills now')).toBeNull()
    backend.on('skill_set_loaded_packs', () => Promise.reject('Cannot load more than 5 skill packs at once'))
    expect(await answerSkillPhrase('pin seo pack')).toBe('Could not pin SEO Basics skill pack.')
    expect(SkillPackStore.getState().pinnedPackIds).toEqual([])
    expect(ToastStore.getState().toasts.map((t) => t.message)).toContain('Could not change the pinned packs: Cannot load more than 5 skill packs at once')
  })

  it('a pack list that cannot be read answers with its reason', async () => {
    backend.on('skill_list_packs', () => Promise.reject('disk error'))
    expect(await answerSkillPhrase('list my skill packs')).toBe('Could not list the skill packs: disk error.')
    expect(await answerSkillPhrase('pin seo pack')).toBe('Could not list the skill packs: disk error.')
  })
})
