// Catches a page that throws while drawing: reports it and offers "Try Again"; navigating
// elsewhere (a new reset key) recovers by itself.
import { Component, type ErrorInfo, type ReactNode } from 'react'
import { reportRenderError } from '../frame/errorReporting'

interface Props {
  resetKey: string
  children: ReactNode
}

export class ErrorBoundary extends Component<Props, { error: Error | null }> {
  state = { error: null as Error | null }

  static getDerivedStateFromError(error: Error) {
    return { error }
  }

  componentDidCatch(error: Error, info: ErrorInfo) {
    console.error('App error:', error, info.componentStack)
    reportRenderError(error, info.componentStack ?? '')
  }

  componentDidUpdate(previous: Props) {
    if (previous.resetKey !== this.props.resetKey && this.state.error) this.setState({ error: null })
  }

  render() {
    if (!this.state.error) return this.props.children
    return (
      <div className="flex h-full flex-col items-center justify-center gap-4 bg-[#F8F8F8]">
        <p className="text-[14px] text-[#666]">Something went wrong.</p>
        <button
          type="button"
          className="rounded-lg border border-[#E8E8E8] bg-white px-5 py-2.5 text-[#444]"
          onClick={() => this.setState({ error: null })}
        >
          Try Again
        </button>
      </div>
    )
  }
}
