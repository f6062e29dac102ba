// The voice loop's state on every page: a small pill in the sidebar's logo row, and while a
// command is heard (except on the dashboard, which shows it itself) the live transcript. Its
// error is read whole in the banner above the page (`VoiceErrorBanner`).
import { useState } from 'react'
import { useLocation } from 'react-router'
import { SetupStore } from '../firstrun/setupStore'
import { MicIcon } from './voiceIcons'
import { voiceErrorAdvice } from './voiceRules'
import { VoiceStore } from './voiceStore'

/** Opens the model set-up screen, which downloads the missing speech and voice models and sets up the local model server. */
export function DownloadModelsButton({ className = '' }: { className?: string }) {
  return (
    <button
      type="button"
      onClick={() => SetupStore.getState().openModelSetup()}
      className={`shrink-0 rounded-lg border border-current px-2 py-0.5 text-[12px] font-medium ${className}`}
    >
      Set up models
    </button>
  )
}

/**
 * The pill, in the flow of the sidebar's logo row, which does not scroll, so it covers nothing:
 * fixed, it would lie over whatever scrolls under it (the site selector, a chat's title) or over
 * page content. It takes the room left in the row and cuts its label to fit.
 */
export function VoicePill() {
  const state = VoiceStore((s) => s.state)
  const wakeEnabled = VoiceStore((s) => s.wakeEnabled)
  const errorMsg = VoiceStore((s) => s.errorMsg)
  const platformAvailable = VoiceStore((s) => s.platformAvailable)
  if (state === 'unavailable' || !platformAvailable) return null

  const listening = state === 'listening'
  const background =
    state === 'error'
      ? '#B91C1C'
      : !wakeEnabled
        ? 'rgba(0,0,0,0.65)' // dark enough under the sidebar's grey for white text
        : listening
          ? '#1a1a1a'
          : 'rgba(26,26,26,0.85)'
  const label =
    state === 'idle'
      ? 'Mic Off'
      : state === 'ambient'
        ? '“Hey ORLO”'
        : listening
          ? 'Listening...'
          : state === 'processing'
            ? 'Processing...'
            : 'Voice error' // short enough for the row; the banner and the title hold the whole text
  // The banner's words, not the recogniser's: its text sends the user to a download Settings lacks.
  const error = voiceErrorAdvice(errorMsg || 'Error').text

  return (
    <button
      type="button"
      data-testid="voice-button"
      data-state={state}
      aria-label={`${label}: ${wakeEnabled ? 'turn wake listening off' : 'turn wake listening on'}`}
      onClick={() => void VoiceStore.getState().toggleWake()}
      title={state === 'error' ? error : wakeEnabled ? 'Turn wake listening off' : 'Turn wake listening on'}
      className={`flex h-7 shrink-0 items-center gap-1.5 rounded-full pl-2 pr-2.5 text-[11px] text-white backdrop-blur-md ${
        listening ? 'border border-[#D4A843]' : 'border border-transparent'
      }`}
      style={{ background, boxShadow: listening ? '0 0 12px rgba(212,168,67,0.45)' : undefined }}
    >
      <span className="relative flex shrink-0">
        <MicIcon size={13} />
        {state === 'ambient' && <span className="absolute -right-0.5 -top-0.5 h-1.5 w-1.5 rounded-full bg-[#059669]" />}
        {listening && (
          <span className="absolute -right-0.5 -top-0.5 h-1.5 w-1.5 animate-pulse rounded-full bg-[#D4A843] [animation-duration:1s]" />
        )}
      </span>
      <span className={`truncate ${state === 'processing' ? 'opacity-60' : ''} ${listening ? 'font-bold' : ''}`}>
        {label}
      </span>
    </button>
  )
}

/** The transcript of a command being heard, over the bottom of the window. */
export function VoiceTranscriptOverlay() {
  const state = VoiceStore((s) => s.state)
  const transcript = VoiceStore((s) => s.transcript)
  const platformAvailable = VoiceStore((s) => s.platformAvailable)
  const { pathname } = useLocation()
  if (!platformAvailable || state !== 'listening' || transcript === '' || pathname === '/dashboard') return null
  return (
    <div
      data-testid="voice-overlay"
      className="fixed bottom-[60px] left-1/2 z-40 w-[90%] max-w-[500px] -translate-x-1/2 rounded-2xl border border-[#D4A843]/25 px-5 py-4 backdrop-blur-md"
      style={{ background: 'rgba(26,26,26,0.92)' }}
    >
      <div className="mb-1.5 flex items-center gap-2">
        <span className="h-2 w-2 animate-pulse rounded-full bg-[#D4A843]" />
        <span className="text-[10px] font-bold uppercase tracking-wider text-[#D4A843]">ORLO Listening</span>
      </div>
      <p className="text-[15px] leading-snug text-white">
        {transcript}
        <span className="ml-0.5 inline-block h-[15px] w-[2px] animate-pulse bg-[#D4A843] align-middle" />
      </p>
    </div>
  )
}

/**
 * The voice loop's error in full, in a band of its own across the top of the main area, above
 * the page and apart from it: the page scrolls in the room below the band's edge, never under
 * it. It can be dismissed, and a new error shows again. The dashboard's voice panel shows the
 * error itself.
 */
export function VoiceErrorBanner() {
  const state = VoiceStore((s) => s.state)
  const errorMsg = VoiceStore((s) => s.errorMsg)
  const platformAvailable = VoiceStore((s) => s.platformAvailable)
  const { pathname } = useLocation()
  const [dismissed, setDismissed] = useState<string | null>(null)
  const error = errorMsg || 'Error'
  const advice = voiceErrorAdvice(error)
  if (!platformAvailable || state !== 'error' || dismissed === error || pathname === '/dashboard') return null
  return (
    // The text is shown whole; only in a window too low for it (a large zoom) does the text stop
    // at a quarter of the height and scroll, from the keyboard too. Its buttons stay outside the
    // scrolling part, in sight whatever the height.
    <div
      role="alert"
      data-testid="voice-error"
      className="flex shrink-0 flex-wrap items-start gap-x-3 gap-y-1.5 border-b border-[#FECACA] bg-[#FEF2F2] px-4 py-2.5 text-[13px] text-[#991b1b] md:px-6"
    >
      <span tabIndex={0} data-testid="voice-error-text" className="flex max-h-[25vh] min-w-[12rem] flex-1 items-start gap-2 overflow-y-auto">
        <span className="mt-0.5 shrink-0">
          <MicIcon size={14} />
        </span>
        <span className="min-w-0 whitespace-pre-wrap break-words">{`Voice: ${advice.text}`}</span>
      </span>
      <span className="ml-auto flex shrink-0 items-center gap-3">
        {advice.download && <DownloadModelsButton />}
        <button type="button" onClick={() => setDismissed(error)} className="shrink-0 text-[12px] font-medium underline">
          Dismiss
        </button>
      </span>
    </div>
  )
}
