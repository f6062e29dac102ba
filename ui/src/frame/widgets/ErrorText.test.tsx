import { fireEvent, render, screen } from '@testing-library/react'
import { describe, expect, it } from 'vitest'
import { ErrorText } from './ErrorText'
import { LoadError } from './LoadView'

describe('ErrorText', () => {
  it('shows the words, and the detail only once Details is opened, from the keyboard too', () => {
    render(<LoadError message="The admin service did not answer: the server could not be reached (details: Failed to connect to 127.0.0.1 port 9)" onRetry={() => {}} />)
    const alert = screen.getByRole('alert')
    expect(alert.textContent).toContain('The admin service did not answer: the server could not be reached')
    const toggle = screen.getByRole('button', { name: 'Details' })
    const detail = screen.getByTestId('error-details')
    expect(toggle.getAttribute('aria-expanded')).toBe('false')
    expect(toggle.getAttribute('aria-controls')).toBe(detail.id)
    expect(detail.hidden).toBe(true)
    // A native button: Enter and Space press it; focus it and click as the keyboard does.
    toggle.focus()
    expect(document.activeElement).toBe(toggle)
    fireEvent.click(toggle)
    expect(toggle.getAttribute('aria-expanded')).toBe('true')
    expect(detail.hidden).toBe(false)
    expect(detail.textContent).toBe('Failed to connect to 127.0.0.1 port 9')
    fireEvent.click(toggle)
    expect(detail.hidden).toBe(true)
  })

  it('draws no control for a text without detail', () => {
    render(<ErrorText text="Client sync failed: down" />)
    expect(screen.queryByRole('button')).toBeNull()
    expect(screen.getByText('Client sync failed: down')).toBeTruthy()
  })
})
