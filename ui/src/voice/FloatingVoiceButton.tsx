// The voice button over every page: the loop's state in a pill at the bottom left, and while a
// command is heard (except on the dashboard, which shows it itself) the live transcript.
import { useLocation } from 'react-router'
import { MicIcon } from './voiceIcons'
import { VoiceStore } from './voiceStore'

export function FloatingVoiceButton() {
  const state = VoiceStore((s) => s.state)
  const wakeEnabled = VoiceStore((s) => s.wakeEnabled)
  const transcript = VoiceStore((s) => s.transcript)
  const errorMsg = VoiceStore((s) => s.errorMsg)
  const platformAvailable = VoiceStore((s) => s.platformAvailable)
  const { pathname } = useLocation()
  if (state === 'unavailable' || !platformAvailable) return null

  const listening = state === 'listening'
  const background =
    state === 'error'
      ? 'rgba(220,38,38,0.85)'
      : !wakeEnabled
        ? 'rgba(0,0,0,0.4)'
        : listening
          ? '#1a1a1a'
          : 'rgba(26,26,26,0.85)'
  const label =
    state === 'idle' ? (
      <span className="opacity-60">Mic Off</span>
    ) : state === 'ambient' ? (
      <span>“Hey ORLO”</span>
    ) : listening ? (
      <span className="font-bold">Listening...</span>
    ) : state === 'processing' ? (
      <span className="opacity-60">Processing...</span>
    ) : (
      <span className="max-w-[320px] truncate">{errorMsg || 'Error'}</span>
    )

  return (
    <>
      <button
        type="button"
        data-testid="voice-button"
        data-state={state}
        onClick={() => void VoiceStore.getState().toggleWake()}
        title={wakeEnabled ? 'Turn wake listening off' : 'Turn wake listening on'}
        // 16 px in from the main area's corner: at the window's own corner it would cover the
        // sidebar's last entries (Settings, the user and sync buttons).
        className={`fixed bottom-4 left-[257px] z-40 flex items-center gap-2 rounded-full text-[12px] text-white backdrop-blur-md ${
          listening ? 'border border-[#D4A843] px-4 py-2' : 'border border-transparent px-3 py-2'
        }`}
        style={{ background, boxShadow: listening ? '0 0 16px rgba(212,168,67,0.45)' : undefined }}
      >
        <span className="relative flex">
          <MicIcon size={15} />
          {state === 'ambient' && <span className="absolute -right-0.5 -top-0.5 h-1.5 w-1.5 rounded-full bg-[#059669]" />}
          {listening && (
            <span className="absolute -right-0.5 -top-0.5 h-1.5 w-1.5 animate-pulse rounded-full bg-[#D4A843] [animation-duration:1s]" />
          )}
        </span>
        {label}
      </button>
      {listening && transcript !== '' && pathname !== '/dashboard' && (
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
      )}
    </>
  )
}
