// The command palette (Ctrl/Cmd+K) and the global shortcuts.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react'
import { useNavigate } from 'react-router'
import { AuthStore, isSignedIn } from '../account/authStore'
import { ChatStore } from '../chat/chatStore'
import { DialogFrame } from '../frame/widgets/DialogFrame'
import { Icon } from '../frame/widgets/icons'
import { SettingsStore } from '../config/settingsStore'
import { MOD_KEY } from '../frame/keys'
import { filterEntries, paletteEntries, SHORTCUTS, type PaletteAction, type PaletteEntry } from './paletteEntries'

function typingInField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null
  if (!el) return false
  const tag = el.tagName
  return tag === 'TEXTAREA' || (tag === 'INPUT' && !['checkbox', 'radio', 'button', 'submit'].includes((el as HTMLInputElement).type))
}

const Cap = ({ children }: { children: string }) => (
  <kbd className="rounded border border-[#E8E8E8] bg-[#FAFAFA] px-1.5 py-0.5 font-mono text-[10px] text-[#666]">{children}</kbd>
)

export function CommandPalette() {
  const navigate = useNavigate()
  const conversations = ChatStore((s) => s.conversations)
  const activeEngine = SettingsStore((s) => s.activeEngine)
  const signedIn = AuthStore(isSignedIn)
  const [open, setOpen] = useState(false)
  const [query, setQuery] = useState('')
  const [selected, setSelected] = useState(0)
  const input = useRef<HTMLInputElement>(null)
  const list = useRef<HTMLDivElement>(null)

  // Closing, by any means, forgets the query and the selection.
  const forget = () => {
    setQuery('')
    setSelected(0)
  }
  const close = () => {
    setOpen(false)
    forget()
  }

  const run = (action: PaletteAction) => {
    const chat = ChatStore.getState()
    switch (action.kind) {
      case 'new-chat':
        chat.clearConversation()
        navigate('/')
        break
      case 'go':
        navigate(action.path)
        break
      case 'engine':
        void SettingsStore.getState().setEngine(action.engine)
        break
      case 'ask':
        navigate('/')
        void ChatStore.getState().sendMessage(action.message)
        break
      case 'open-chat':
        chat.setActiveConversation(action.id)
        navigate('/')
        break
    }
  }

  // Questions go to the assistant of the signed-in user only.
  const usable = (e: PaletteEntry) => e.action.kind !== 'ask' || signedIn
  const groups = useMemo(() => filterEntries(paletteEntries(conversations), query), [conversations, query])
  const flat = groups.flatMap((g) => g.entries)

  const runRef = useRef(run)
  runRef.current = run
  const signedInRef = useRef(signedIn)
  signedInRef.current = signedIn
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const mod = e.ctrlKey || e.metaKey
      const key = e.key.toLowerCase()
      // Signed out, only the login page can be shown: the palette and shortcuts would lead nowhere.
      if (!signedInRef.current) return
      if (mod && key === 'k') {
        e.preventDefault()
        setOpen((o) => {
          if (o) forget()
          return !o
        })
        return
      }
      if (mod && SHORTCUTS[key] && !typingInField(e.target)) {
        e.preventDefault()
        runRef.current(SHORTCUTS[key])
      }
    }
    window.addEventListener('keydown', onKey)
    return () => window.removeEventListener('keydown', onKey)
  }, [])

  useEffect(() => {
    list.current?.querySelector('[data-selected="true"]')?.scrollIntoView({ block: 'nearest' })
  }, [selected])

  if (!open) return null

  const choose = (entry: PaletteEntry | undefined) => {
    if (!entry || !usable(entry)) return
    run(entry.action)
    close()
  }
  const onKeyDown = (e: ReactKeyboardEvent) => {
    if (e.key === 'ArrowDown') {
      e.preventDefault()
      setSelected((i) => Math.min(i + 1, Math.max(flat.length - 1, 0)))
    } else if (e.key === 'ArrowUp') {
      e.preventDefault()
      setSelected((i) => Math.max(i - 1, 0))
    } else if (e.key === 'Enter') {
      e.preventDefault()
      choose(flat[selected])
    }
  }

  let index = 0
  return (
    <DialogFrame
      label="Command palette"
      onClose={close}
      onBackdrop={close}
      initialFocus={input}
      overlayClassName="fixed inset-0 z-[998] bg-black/40 backdrop-blur-[4px]"
      className="animate-cmd-in fixed left-1/2 top-[20%] flex max-h-[min(480px,75vh)] w-[min(560px,calc(100vw-2rem))] -translate-x-1/2 flex-col overflow-hidden rounded-2xl border border-[#E0E0E0] bg-white shadow-2xl"
    >
      <div className="flex items-center gap-3 border-b border-[#F0F0F0] px-5 py-4">
        <Icon name="search" size={16} className="text-[#7A5C12]" />
        <input
          ref={input}
          value={query}
          onChange={(e) => {
            setQuery(e.target.value)
            setSelected(0)
          }}
          onKeyDown={onKeyDown}
          placeholder="Search commands, pages, chats..."
          className="flex-1 bg-transparent text-[14px] outline-none"
        />
        <Cap>ESC</Cap>
      </div>
      <div ref={list} className="max-h-[360px] overflow-y-auto py-2">
        {flat.length === 0 && <p className="py-6 text-center text-[13px] text-[#6B6B6B]">No results found</p>}
        {groups.map((g) => (
          <div key={g.section}>
            <div className="px-5 pb-1 pt-2 text-[10px] uppercase text-[#6B6B6B]">{g.section}</div>
            {g.entries.map((entry) => {
              const i = index++
              const isSelected = i === selected
              const enabled = usable(entry)
              return (
                <button
                  key={entry.id}
                  type="button"
                  data-selected={isSelected}
                  disabled={!enabled}
                  onMouseMove={() => setSelected(i)}
                  onClick={() => choose(entry)}
                  className={`flex w-full items-center gap-3 px-5 py-2 text-left text-[13px] disabled:opacity-40 ${
                    isSelected ? 'bg-[#F0EBE0] font-medium text-[#1a1a1a]' : 'text-[#555]'
                  }`}
                >
                  <Icon name={entry.icon} size={16} className={isSelected ? 'text-[#7A5C12]' : 'text-[#6B6B6B]'} />
                  <span className="flex-1 truncate">{entry.label}</span>
                  {entry.action.kind === 'engine' && entry.action.engine === activeEngine && (
                    <span className="rounded bg-[#F0FDF4] px-1.5 text-[10px] text-[#15803d]">Active</span>
                  )}
                  {entry.hint && <Cap>{`${MOD_KEY} ${entry.hint}`}</Cap>}
                </button>
              )
            })}
          </div>
        ))}
      </div>
      <div className="flex items-center gap-3 border-t border-[#F0F0F0] bg-[#FAFAFA] px-5 py-2 text-[11px] text-[#6B6B6B]">
        <Cap>↑</Cap>
        <Cap>↓</Cap> navigate <Cap>↵</Cap> select
        <span className="ml-auto text-[10px] text-[#6B6B6B]">ORLO Command Palette</span>
      </div>
    </DialogFrame>
  )
}
