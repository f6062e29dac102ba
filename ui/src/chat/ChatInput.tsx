// The text box at the foot of the chat: typed text, images (picked, dropped or pasted) and
// dictation through the web view's own speech recognition, handed to the owner's send.
import { useEffect, useRef, useState, type ClipboardEvent, type DragEvent } from 'react'
import { Icon } from '../frame/widgets/icons'
import { engineName } from '../config/settingsDocument'
import { SettingsStore } from '../config/settingsStore'
import { LocalModelStore } from '../account/localModelStore'
import { CloudProviderStore } from '../config/cloudProviderStore'
import { cloudProviderOf, privacyLine, type Attachment } from './chatRules'
import { MOD_KEY } from '../frame/keys'
import { errorText } from '../frame/bridge'
import { ToastStore } from '../frame/toasts'

// A message the store could not take is not lost without a word.
function showSendFailure(e: unknown): void {
  ToastStore.getState().addToast({ message: `Could not send the message: ${errorText(e)}`, type: 'error' })
}

export const ACCEPTED_TYPES = ['image/png', 'image/jpeg', 'image/gif', 'image/webp']
export const MAX_FILE_BYTES = 20 * 1024 * 1024
export const MAX_ATTACHMENTS = 5

/** The files an add takes: accepted types no larger than 20 MiB; others are skipped silently. */
export function acceptedFiles<F extends { type: string; size: number }>(files: F[]): F[] {
  return files.filter((f) => ACCEPTED_TYPES.includes(f.type) && f.size <= MAX_FILE_BYTES)
}

function readAttachment(file: File): Promise<Attachment> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader()
    reader.onload = () => {
      const url = String(reader.result ?? '')
      resolve({ type: 'image', name: file.name, mediaType: file.type, data: url.slice(url.indexOf(',') + 1) })
    }
    reader.onerror = () => reject(reader.error)
    reader.readAsDataURL(file)
  })
}

interface Recognition {
  continuous: boolean
  interimResults: boolean
  lang: string
  start(): void
  stop(): void
  onresult: ((e: { results: ArrayLike<{ isFinal: boolean; 0: { transcript: string } }> }) => void) | null
  onerror: ((e: { error: string }) => void) | null
  onend: (() => void) | null
}

function recognitionClass(): (new () => Recognition) | null {
  const w = window as unknown as Record<string, unknown>
  return (w.SpeechRecognition ?? w.webkitSpeechRecognition ?? null) as (new () => Recognition) | null
}

const RECOGNITION_ALERTS: Record<string, string | null> = {
  'not-allowed': 'Microphone access denied. Please allow microphone access in your system settings and restart ORLO.',
  network: 'Speech recognition requires an internet connection for processing.',
  'no-speech': null,
  aborted: null,
}

interface Props {
  onSend: (text: string, attachments?: Attachment[]) => unknown
  disabled?: boolean
  placeholder?: string
}

export function ChatInput({ onSend, disabled = false, placeholder }: Props) {
  const activeEngine = SettingsStore((s) => s.activeEngine)
  const model = SettingsStore((s) => s.engineModels[s.activeEngine])
  const providers = CloudProviderStore((s) => s.providers.data)
  const [text, setText] = useState('')
  const [attachments, setAttachments] = useState<Attachment[]>([])
  const [dragging, setDragging] = useState(false)
  const [listening, setListening] = useState(false)
  const [interim, setInterim] = useState('')
  const box = useRef<HTMLTextAreaElement>(null)
  const picker = useRef<HTMLInputElement>(null)
  const recognizer = useRef<Recognition | null>(null)
  const sendTimer = useRef<ReturnType<typeof setTimeout> | null>(null)
  const buffer = useRef('')
  const attachmentsRef = useRef(attachments)
  attachmentsRef.current = attachments

  const grow = () => {
    const el = box.current
    if (!el) return
    el.style.height = 'auto'
    // The height is the border box's: the text's height plus the borders, else a single line
    // is 2 px short and shows a scroll bar. The bar shows only once the box stops growing.
    const wanted = el.scrollHeight + el.offsetHeight - el.clientHeight
    el.style.height = `${Math.min(wanted, 200)}px`
    el.style.overflowY = wanted > 200 ? 'auto' : 'hidden'
  }
  useEffect(grow, [text])
  // Until the keys are read the line names no provider; a send that needs them reports a failed read.
  useEffect(() => void CloudProviderStore.getState().fetchProviders(), [])
  useEffect(() => {
    if (!disabled) box.current?.focus()
  }, [disabled])
  useEffect(
    () => () => {
      if (sendTimer.current) clearTimeout(sendTimer.current)
      recognizer.current?.stop()
    },
    [],
  )

  const addFiles = async (files: File[]) => {
    const made = await Promise.all(acceptedFiles(files).map(readAttachment))
    if (made.length > 0) setAttachments((list) => [...list, ...made].slice(0, MAX_ATTACHMENTS))
  }

  const send = () => {
    const trimmed = text.trim()
    if ((trimmed === '' && attachments.length === 0) || disabled) return
    void Promise.resolve(onSend(trimmed, attachments.length > 0 ? attachments : undefined)).catch(showSendFailure)
    setText('')
    setAttachments([])
  }

  const finishDictation = () => {
    if (sendTimer.current) clearTimeout(sendTimer.current)
    sendTimer.current = null
    recognizer.current?.stop()
    recognizer.current = null
    setListening(false)
    setInterim('')
    const said = buffer.current.trim()
    buffer.current = ''
    if (said) {
      setText('')
      const list = attachmentsRef.current
      void Promise.resolve(onSend(said, list.length > 0 ? list : undefined)).catch(showSendFailure)
      setAttachments([])
    }
  }

  const toggleDictation = () => {
    if (listening) return finishDictation()
    const Recognizer = recognitionClass()
    if (!Recognizer) {
      window.alert('Voice input is not supported in this browser environment. Enable Talk Mode in Settings for wake word support.')
      return
    }
    recognizer.current?.stop()
    buffer.current = ''
    const r = new Recognizer()
    r.continuous = true
    r.interimResults = true
    r.lang = 'en-US'
    r.onresult = (e) => {
      let final = ''
      let partial = ''
      for (const result of Array.from(e.results)) {
        if (result.isFinal) final += result[0].transcript
        else partial += result[0].transcript
      }
      if (final) {
        setText(final)
        buffer.current = final
        setInterim('')
        if (sendTimer.current) clearTimeout(sendTimer.current)
        sendTimer.current = setTimeout(finishDictation, 2000)
      } else {
        setInterim(partial)
        if (sendTimer.current) clearTimeout(sendTimer.current)
        sendTimer.current = null
      }
    }
    r.onerror = (e) => {
      setListening(false)
      setInterim('')
      buffer.current = ''
      recognizer.current = null
      const message = e.error in RECOGNITION_ALERTS ? RECOGNITION_ALERTS[e.error] : `Speech recognition error: ${e.error}. Try again.`
      if (message) window.alert(message)
    }
    r.onend = () => {
      if (recognizer.current !== r) return
      if (buffer.current) finishDictation()
      else setListening(false)
    }
    recognizer.current = r
    r.start()
    setListening(true)
  }

  const onPaste = (e: ClipboardEvent) => {
    const files = Array.from(e.clipboardData.items)
      .filter((i) => i.type.startsWith('image/'))
      .map((i) => i.getAsFile())
      .filter((f): f is File => f !== null)
    if (files.length > 0) void addFiles(files)
  }
  const onDrop = (e: DragEvent) => {
    e.preventDefault()
    setDragging(false)
    void addFiles(Array.from(e.dataTransfer.files))
  }

  const canSend = !disabled && (text.trim() !== '' || attachments.length > 0)
  const shown = listening && interim ? `${text}${text ? ' ' : ''}${interim}` : text
  const isLocal = activeEngine === 'ollama'
  // Offline only once a status read says so; until the first read the engine is not doubted.
  const localDown = LocalModelStore((st) => st.status.data?.running === false)
  return (
    <div className="mx-auto w-full max-w-[42rem] px-12 pb-8 pt-4">
      {attachments.length > 0 && (
        <div className="mb-2 flex gap-2">
          {attachments.map((a, i) => (
            <div key={i} className="relative">
              <img src={`data:${a.mediaType};base64,${a.data}`} alt={a.name} className="h-16 w-16 rounded-lg border border-[#E8E8E8] object-cover" />
              <button
                type="button"
                aria-label={`Remove ${a.name}`}
                onClick={() => setAttachments((list) => list.filter((_, k) => k !== i))}
                className="absolute -right-1.5 -top-1.5 flex h-5 w-5 items-center justify-center rounded-full bg-[#1a1a1a] text-[11px] text-white"
              >
                ×
              </button>
            </div>
          ))}
        </div>
      )}
      <div
        className="relative"
        onDragOver={(e) => {
          e.preventDefault()
          setDragging(true)
        }}
        onDragLeave={() => setDragging(false)}
        onDrop={onDrop}
      >
        <textarea
          ref={box}
          rows={1}
          value={shown}
          readOnly={listening}
          onChange={(e) => setText(e.target.value)}
          onPaste={onPaste}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.shiftKey) {
              e.preventDefault()
              send()
            }
          }}
          placeholder={listening ? 'Listening...' : (placeholder ?? (disabled ? 'ORLO is thinking...' : 'Ask ORLO anything...'))}
          aria-label="Message"
          className={`block max-h-[200px] w-full resize-none rounded-2xl bg-white py-[18px] pl-6 pr-[140px] text-[14px] shadow-sm outline-none ${
            listening ? 'border-2 border-[#D4A843] ring-4 ring-[#D4A843]/20' : 'border border-[#E8E8E8] focus:border-[#D4A843]'
          }`}
        />
        {dragging && (
          <div className="pointer-events-none absolute inset-0 flex items-center justify-center rounded-2xl border-2 border-dashed border-[#D4A843] bg-[#D4A843]/5 text-[13px] text-[#7A5C12]">
            Drop image here
          </div>
        )}
        <div className="absolute bottom-3.5 right-3.5 flex gap-2">
          <input
            ref={picker}
            type="file"
            hidden
            multiple
            accept={ACCEPTED_TYPES.join(',')}
            data-testid="file-picker"
            onChange={(e) => {
              void addFiles(Array.from(e.target.files ?? []))
              e.target.value = ''
            }}
          />
          <button
            type="button"
            title="Attach image (PNG, JPEG, GIF, WebP)"
            disabled={disabled}
            onClick={() => picker.current?.click()}
            className="flex h-8 w-8 items-center justify-center rounded-lg text-[#6B6B6B] hover:text-[#7A5C12] disabled:opacity-30"
          >
            <Icon name="clip" size={16} />
          </button>
          <button
            type="button"
            title="Voice input — click to speak"
            onClick={toggleDictation}
            className={`flex h-8 w-8 items-center justify-center rounded-lg ${listening ? 'animate-pulse bg-[#DC2626] text-white' : 'text-[#6B6B6B]'}`}
          >
            <Icon name={listening ? 'stop' : 'mic'} size={16} />
          </button>
          <button
            type="button"
            aria-label="Send"
            disabled={!canSend}
            onClick={send}
            className="flex h-8 w-8 items-center justify-center rounded-lg bg-[#D4A843] text-[#1a1a1a] disabled:opacity-20"
          >
            <Icon name="send" size={16} />
          </button>
        </div>
      </div>
      <div className="mt-2 flex items-center gap-1.5 text-[10px] text-[#6B6B6B]" data-testid="input-status">
        <span className="h-1.5 w-1.5 shrink-0 rounded-full" style={{ background: isLocal ? (localDown ? '#A3A3A3' : '#16A34A') : '#D4A843' }} />
        <span className="shrink-0 whitespace-nowrap">
          {engineName(activeEngine)} · {model}
          {isLocal && localDown && ' · Offline'}
        </span>
        <span className="ml-auto min-w-0 text-right" data-testid="privacy-line">
          {privacyLine(activeEngine, providers && cloudProviderOf(providers))}
        </span>
        <span className="shrink-0 rounded border border-[#E8E8E8] px-1">{MOD_KEY} K</span>
      </div>
    </div>
  )
}
