import { act, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { describe, expect, it, vi } from 'vitest'
import { ChatInput } from './ChatInput'

const png = (name: string) => new File([new Uint8Array([137, 80, 78, 71])], name, { type: 'image/png' })

describe('chat input', () => {
  it('keeps five of seven picked images and sends images without text', async () => {
    const onSend = vi.fn()
    render(<ChatInput onSend={onSend} />)
    const picker = screen.getByTestId('file-picker')
    await act(async () => {
      fireEvent.change(picker, { target: { files: Array.from({ length: 7 }, (_, i) => png(`${i}.png`)) } })
    })
    await waitFor(() => expect(screen.getAllByRole('button', { name: /^Remove / })).toHaveLength(5), { timeout: 10_000 })
    await act(async () => {
      fireEvent.change(picker, { target: { files: [png('late.png')] } })
    })
    expect(screen.getAllByRole('button', { name: /^Remove / })).toHaveLength(5)
    fireEvent.click(screen.getByRole('button', { name: 'Send' }))
    expect(onSend).toHaveBeenCalledTimes(1)
    const [text, attachments] = onSend.mock.calls[0]
    expect([text, attachments.length, attachments[0]]).toEqual(['', 5, { type: 'image', name: '0.png', mediaType: 'image/png', data: 'iVBORw==' }])
  })

  it('sends the trimmed text on Enter, not on Shift+Enter, and never an empty text', () => {
    const onSend = vi.fn()
    render(<ChatInput onSend={onSend} />)
    const box = screen.getByLabelText('Message')
    fireEvent.change(box, { target: { value: '   ' } })
    fireEvent.keyDown(box, { key: 'Enter' })
    fireEvent.change(box, { target: { value: '  hello  ' } })
    fireEvent.keyDown(box, { key: 'Enter', shiftKey: true })
    expect(onSend).not.toHaveBeenCalled()
    fireEvent.keyDown(box, { key: 'Enter' })
    expect(onSend).toHaveBeenCalledWith('hello', undefined)
    expect((box as HTMLTextAreaElement).value).toBe('')
  })
})
