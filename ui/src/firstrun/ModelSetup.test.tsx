import { act, fireEvent, render, screen } from '@testing-library/react'
import { describe, expect, it, vi } from 'vitest'
import { fakeBackend, settle } from '../test/fakeBackend'
import { ModelSetup } from './ModelSetup'

const model = (id: string, ready: boolean) => ({ id, name: id.toUpperCase(), ready, size_bytes: 1 })
const running = { installed: true, running: true, models: [{ name: 'qwen3:8b', size: 1, modified_at: '' }], selected_model: '' }

describe('model set-up', () => {
  it('completes at once when everything is in place, starting nothing', async () => {
    const backend = fakeBackend().on('check_models_status', [model('stt', true)]).on('get_ollama_status', running)
    const done = vi.fn()
    render(<ModelSetup onComplete={done} />)
    await act(() => settle())
    expect(done).toHaveBeenCalledTimes(1)
    expect(backend.callsOf('download_models').length + backend.callsOf('setup_ollama').length).toBe(0)
  })

  it('offers Retry and Skip after a failure, so the user is never locked out', async () => {
    let fail = true
    const backend = fakeBackend()
      .on('check_models_status', () => (fail ? Promise.reject('Failed to download stt: 404') : [model('stt', false), model('custom', false)]))
      .on('get_ollama_status', running)
      .on('download_models', () => new Promise(() => {}))
    const done = vi.fn()
    render(<ModelSetup onComplete={done} />)
    await act(() => settle())
    expect(screen.getByRole('alert').textContent).toBe('Failed to download stt: 404')
    fail = false
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Retry' }))
      await settle()
    })
    expect(screen.queryByRole('alert')).toBeNull()
    expect(backend.callsOf('download_models')).toHaveLength(1)
    // known models first, then the others under their own names; the local row is ready
    expect(screen.getByText('STT Engine')).toBeTruthy()
    expect(screen.getByText('CUSTOM')).toBeTruthy()
    expect(screen.getByText('Local AI Engine')).toBeTruthy()
    fail = true
    await act(async () => {
      backend.emit('model-download-progress', { model_id: '', model_name: '', overall_progress: 0.999, status: 'downloading', downloaded_bytes: 0, total_bytes: 0, current_model: 0, total_models: 0 })
      await settle()
    })
    expect(screen.getByText('100%')).toBeTruthy()
    expect(screen.queryByText('Ready to go')).toBeNull()
  })

  it('lets the user skip after an error', async () => {
    fakeBackend().on('check_models_status', () => Promise.reject({ no: 'text' })).on('get_ollama_status', running)
    const done = vi.fn()
    render(<ModelSetup onComplete={done} />)
    await act(() => settle())
    expect(screen.getByRole('alert').textContent).toBe('Failed to start setup. Please restart ORLO.')
    fireEvent.click(screen.getByRole('button', { name: 'Skip for now' }))
    expect(done).toHaveBeenCalledTimes(1)
  })
})
