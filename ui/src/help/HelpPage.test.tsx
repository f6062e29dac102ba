import { fireEvent, render, screen, waitFor } from '@testing-library/react'
import { beforeEach, describe, expect, it } from 'vitest'
import { ToastStore } from '../frame/toasts'
import { fakeBackend } from '../test/fakeBackend'
import { HelpPage } from './HelpPage'

beforeEach(() => ToastStore.setState({ toasts: [] }))
const toasts = () => ToastStore.getState().toasts.map((t) => t.message)

describe('help page', () => {
  it('counts what it shows and keeps the open article while typing, not across categories', () => {
    fakeBackend()
    render(<HelpPage />)
    fireEvent.change(screen.getByLabelText('Search help'), { target: { value: 'hotkeys' } })
    expect(screen.getByTestId('result-line').textContent).toBe('1 result for "hotkeys"')
    expect(screen.queryByText('How can we help?')).toBeNull()
    fireEvent.click(screen.getByRole('button', { name: /Keyboard Shortcuts Reference/ }))
    fireEvent.change(screen.getByLabelText('Search help'), { target: { value: 'hotkey' } })
    expect(screen.getByRole('button', { name: /Keyboard Shortcuts Reference/ }).getAttribute('aria-expanded')).toBe('true')
    fireEvent.click(screen.getByRole('button', { name: /^Reports ?\(1\)$/ }))
    expect(screen.getByText('0 articles')).toBeTruthy()
    expect(screen.getByText('No articles found')).toBeTruthy()
    fireEvent.change(screen.getByLabelText('Search help'), { target: { value: '' } })
    expect(screen.getByText('1 article')).toBeTruthy()
  })

  it('sends feedback trimmed, and keeps the message when sending fails', async () => {
    let fail = true
    const backend = fakeBackend().on('send_feedback', () => {
      if (fail) throw 'Failed to send feedback: timed out'
      return null
    })
    render(<HelpPage />)
    const send = screen.getByRole('button', { name: 'Send Feedback' }) as HTMLButtonElement
    const box = screen.getByLabelText('Feedback message') as HTMLTextAreaElement
    fireEvent.change(box, { target: { value: '   ' } })
    expect(send.disabled).toBe(true)
    fireEvent.click(screen.getByRole('button', { name: 'Bug Report' }))
    fireEvent.change(box, { target: { value: '  It broke  ' } })
    fireEvent.click(send)
    await waitFor(() => expect(toasts()).toEqual(['Failed to send feedback (timed out) — please try again.']))
    expect(box.value).toBe('  It broke  ')
    fail = false
    fireEvent.click(send)
    await waitFor(() => expect(toasts()).toContain('Feedback sent — thank you!'))
    expect(box.value).toBe('')
    expect(backend.callsOf('send_feedback').at(-1)).toEqual({ category: 'bug', message: 'It broke' })
    expect(screen.getByRole('button', { name: 'Bug Report' }).getAttribute('aria-pressed')).toBe('true')
  })
})
