import { fireEvent, render, screen, waitFor, within } from '@testing-library/react'
import { beforeEach, describe, expect, it } from 'vitest'
import { ToastStore } from '../frame/toasts'
import { fakeBackend, type FakeBackend } from '../test/fakeBackend'
import { SkillPackStore } from './skillPackStore'
import { SkillPacksSection } from './SkillPacksSection'

const manifest = (id: string, name = id) => ({
  id,
  name,
  description: '',
  version: '1.0.0',
  author: '',
  category: '',
  icon: '',
  tags: ['t1', 't2', 't3', 't4'],
  required_mcp_servers: ['github'],
  context_file_count: 1,
  procedure_count: 1,
  created_at: '',
  updated_at: '',
})
const content = (id: string, name = id) => ({
  manifest: manifest(id, name),
  index: '',
  context_files: [{ filename: 'notes.md', content: 'x'.repeat(2500) }],
  procedures: [{ id: 'p', name: 'Intake', trigger: 'start', steps: [{ server_id: 'files' }] }],
  commands: [],
})

const fresh = SkillPackStore.getInitialState()
let backend: FakeBackend
let dialogs: (string | null)[]
const toasts = () => ToastStore.getState().toasts.map((t) => t.message)

beforeEach(() => {
  SkillPackStore.setState(fresh, true)
  ToastStore.setState({ toasts: [] })
  dialogs = []
  backend = fakeBackend({ host: 'window' })
    .on('skill_list_packs', [])
    .on('plugin:dialog|open', () => dialogs.shift() ?? null)
    .on('skill_preview_pack', { ...content('demo', 'Demo'), preview_id: 'pv-1' })
    .on('skill_import_pack', manifest('demo', 'Demo'))
    .on('skill_preview_directory', { preview_id: 'pv-dir', packs: [content('a'), content('b')] })
    .on('skill_import_directory', [manifest('a'), manifest('b')])
    .on('skill_discard_preview', null)
})

describe('skill packs section', () => {
  it('imports exactly the reviewed file through its preview', async () => {
    dialogs = ['/tmp/demo.orlopack']
    render(<SkillPacksSection />)
    fireEvent.click(screen.getByRole('button', { name: 'Import' }))
    const dialog = await screen.findByRole('dialog', { name: 'Review Skill Pack' })
    expect(within(dialog).getByText('1 procedure')).toBeTruthy()
    expect(within(dialog).getByText('0 commands')).toBeTruthy()
    expect(within(dialog).getByText('1 context file — will be injected into AI prompts')).toBeTruthy()
    expect(within(dialog).getByText('1 steps — trigger: "start"')).toBeTruthy()
    expect(within(dialog).getByText('Uses: files')).toBeTruthy()
    expect(within(dialog).getByText('v1.0.0 by Unknown')).toBeTruthy()
    expect(within(dialog).queryByText('t4')).toBeNull()
    fireEvent.click(within(dialog).getByText('notes.md (2,500 chars)'))
    expect(within(dialog).getByText(/\.\.\.\[truncated\]$/)).toBeTruthy()
    fireEvent.click(within(dialog).getByRole('button', { name: 'Import Pack' }))
    await waitFor(() => expect(toasts()).toContain('"Demo" imported'))
    expect(backend.callsOf('skill_import_pack')).toEqual([{ filePath: '/tmp/demo.orlopack', previewId: 'pv-1' }])
    expect(screen.queryByRole('dialog')).toBeNull()
  })

  it('reviews a folder before importing it, and a cancelled review imports nothing', async () => {
    dialogs = ['/tmp/packs', '/tmp/packs']
    render(<SkillPacksSection />)
    fireEvent.click(screen.getByRole('button', { name: 'Import Folder' }))
    let dialog = await screen.findByRole('dialog', { name: 'Review Skill Pack' })
    expect(within(dialog).getAllByTestId('pack-review')).toHaveLength(2)
    fireEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }))
    expect(backend.callsOf('skill_discard_preview')).toEqual([{ previewId: 'pv-dir' }])
    expect(backend.callsOf('skill_import_directory')).toEqual([])

    fireEvent.click(screen.getByRole('button', { name: 'Import Folder' }))
    dialog = await screen.findByRole('dialog', { name: 'Review Skill Pack' })
    fireEvent.click(within(dialog).getByRole('button', { name: 'Import 2 Packs' }))
    await waitFor(() => expect(toasts()).toContain('Imported 2 skill packs'))
    expect(backend.callsOf('skill_import_directory')).toEqual([{ dirPath: '/tmp/packs', previewId: 'pv-dir' }])
  })

  it('reports a refused file and shows nothing for a cancelled dialog or an empty folder', async () => {
    backend.on('skill_preview_pack', () => {
      throw 'Pack name must be 1-100 characters'
    })
    backend.on('skill_preview_directory', { preview_id: 'pv-empty', packs: [] })
    dialogs = [null, '/tmp/bad.orlopack', '/tmp/empty']
    render(<SkillPacksSection />)
    const importButton = screen.getByRole('button', { name: 'Import' })
    fireEvent.click(importButton)
    await waitFor(() => expect(backend.callsOf('plugin:dialog|open')).toHaveLength(1))
    await waitFor(() => expect(screen.getByRole('button', { name: 'Import' })).toBeTruthy())
    expect(screen.queryByRole('dialog')).toBeNull()
    fireEvent.click(screen.getByRole('button', { name: 'Import' }))
    await waitFor(() => expect(toasts()).toEqual(['Invalid pack: Pack name must be 1-100 characters']))
    fireEvent.click(screen.getByRole('button', { name: 'Import Folder' }))
    await waitFor(() => expect(backend.callsOf('skill_discard_preview')).toEqual([{ previewId: 'pv-empty' }]))
    expect(toasts()).toEqual(['Invalid pack: Pack name must be 1-100 characters'])
    expect(screen.queryByRole('dialog')).toBeNull()
  })

  it('in a browser asks for the path itself and says why; a cancelled prompt imports nothing', async () => {
    backend = fakeBackend({ host: 'loopback' })
      .on('skill_list_packs', [manifest('demo', 'Demo')])
      .on('skill_preview_pack', { ...content('demo', 'Demo'), preview_id: 'pv-1' })
      .on('skill_preview_directory', { preview_id: 'pv-dir', packs: [content('a')] })
      .on('skill_export_pack', () => Promise.reject('Permission denied (os error 13)'))
    render(<SkillPacksSection />)
    fireEvent.click(screen.getByRole('button', { name: 'Import' }))
    let prompt = await screen.findByRole('dialog', { name: 'Import Skill Pack' })
    expect(within(prompt).getByText(/cannot show a file picker for the computer ORLO Desktop runs on/)).toBeTruthy()
    fireEvent.change(within(prompt).getByLabelText('File path'), { target: { value: '  /srv/packs/demo.orlopack ' } })
    fireEvent.click(within(prompt).getByRole('button', { name: 'Use File' }))
    await screen.findByRole('dialog', { name: 'Review Skill Pack' })
    expect(backend.callsOf('skill_preview_pack')).toEqual([{ filePath: '/srv/packs/demo.orlopack' }])
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }))

    fireEvent.click(screen.getByRole('button', { name: 'Import Folder' }))
    prompt = await screen.findByRole('dialog', { name: 'Select Skill Packs Folder' })
    fireEvent.click(within(prompt).getByRole('button', { name: 'Cancel' }))
    await waitFor(() => expect(screen.getByRole('button', { name: 'Import Folder' })).toBeTruthy())
    expect(backend.callsOf('skill_preview_directory')).toEqual([])

    // A failed export says so instead of nothing.
    fireEvent.click(await screen.findByRole('button', { name: 'Export Demo' }))
    prompt = await screen.findByRole('dialog', { name: 'Export "Demo" Skill Pack' })
    expect((within(prompt).getByLabelText('File path') as HTMLInputElement).value).toBe('demo.orlopack')
    fireEvent.change(within(prompt).getByLabelText('File path'), { target: { value: '/root/demo.orlopack' } })
    fireEvent.click(within(prompt).getByRole('button', { name: 'Save Here' }))
    await waitFor(() => expect(toasts()).toEqual(['Export failed: Permission denied (os error 13)']))
  })

  it('shows search and category chips only above six packs', async () => {
    const list = (n: number) => Array.from({ length: n }, (_, i) => ({ ...manifest(`p${i}`), category: i % 2 ? 'Business' : '' }))
    backend.on('skill_list_packs', list(6))
    const { unmount } = render(<SkillPacksSection />)
    await screen.findByText('6 packs')
    expect(screen.queryByPlaceholderText('Search skill packs...')).toBeNull()
    unmount()
    backend.on('skill_list_packs', list(7))
    render(<SkillPacksSection />)
    await screen.findByText('7 packs')
    expect(screen.getByRole('button', { name: 'All (7)' })).toBeTruthy()
    fireEvent.click(screen.getByRole('button', { name: 'Business (3)' }))
    expect(screen.getAllByTestId('pack-row')).toHaveLength(3)
    fireEvent.change(screen.getByPlaceholderText('Search skill packs...'), { target: { value: 'nothing' } })
    expect(screen.getByText('No packs match "nothing"')).toBeTruthy()
  })

  it('a pack list that cannot be read says why, and reads again on Try again', async () => {
    backend.on('skill_list_packs', () => Promise.reject('disk error'))
    render(<SkillPacksSection />)
    expect((await screen.findByRole('alert')).textContent).toContain('Could not list the skill packs: disk error')
    backend.on('skill_list_packs', [manifest('a')])
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }))
    await screen.findByText('1 pack')
    expect(screen.queryByRole('alert')).toBeNull()
  })
})
