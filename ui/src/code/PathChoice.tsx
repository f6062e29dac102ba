// Choosing a file or folder on the computer that runs the program. The program's window has the
// shell's native dialogs; a browser on the loopback host (`--serve`) has none that can name a
// path on that computer, so there the page asks for the path itself and says why.
import { useEffect, useRef, useState } from 'react'
import { hostKind, open, save, type DialogFilter } from '../frame/bridge'
import { createStore } from '../frame/store'
import { DialogFrame } from '../frame/widgets/DialogFrame'

export type PathKind = 'folder' | 'file' | 'save'

export interface PathRequest {
  kind: PathKind
  title: string
  defaultPath?: string
  filters?: DialogFilter[]
}

interface Pending extends PathRequest {
  answer: (path: string | null) => void
}

export const PathPromptStore = createStore<{ pending: Pending | null; hosts: number }>(() => ({ pending: null, hosts: 0 }))

/** Where a path can be typed when no page that asks for one is open. */
export const NO_PROMPT_TEXT =
  'ORLO Desktop is open in a web browser, which cannot show a file picker here. Use Import or Export under Settings, Features, Skill Packs, where you can type the path.'


/** Why the page asks for a path by hand, in the words the prompt shows. */
export function browserReason(kind: PathKind): string {
  const what = kind === 'folder' ? 'folder' : 'file'
  const action = kind === 'save' ? 'where to save it' : `the ${what} you want`
  return `ORLO Desktop is open in a web browser, which cannot show a ${what} picker for the computer ORLO Desktop runs on. Type the full path of ${action} on that computer.`
}

/** The chosen path, or null when the user cancels. A native dialog's failure rejects. */
export async function choosePath(request: PathRequest): Promise<string | null> {
  if (hostKind() === 'window') {
    if (request.kind === 'save') return save({ title: request.title, defaultPath: request.defaultPath, filters: request.filters })
    const picked = await open({
      title: request.title,
      directory: request.kind === 'folder',
      multiple: false,
      ...(request.filters ? { filters: request.filters } : {}),
    })
    return typeof picked === 'string' ? picked : Array.isArray(picked) ? (picked[0] ?? null) : null
  }
  if (PathPromptStore.getState().hosts === 0) throw new Error(NO_PROMPT_TEXT)
  return new Promise((resolve) => {
    // A request left open by an earlier action counts as cancelled.
    PathPromptStore.getState().pending?.answer(null)
    PathPromptStore.setState({
      pending: {
        ...request,
        answer: (path) => {
          PathPromptStore.setState({ pending: null })
          resolve(path)
        },
      },
    })
  })
}

/** Shows the path prompt while a request waits; mounted by the pages that choose paths. */
export function PathPromptHost() {
  const pending = PathPromptStore((s) => s.pending)
  const [text, setText] = useState('')
  const field = useRef<HTMLInputElement>(null)
  useEffect(() => {
    setText(pending?.defaultPath ?? '')
    if (pending) field.current?.focus()
  }, [pending])
  useEffect(() => {
    PathPromptStore.setState((s) => ({ hosts: s.hosts + 1 }))
    return () => {
      PathPromptStore.setState((s) => ({ hosts: s.hosts - 1 }))
      // A page that goes away while it asks cancels its question.
      if (PathPromptStore.getState().hosts === 0) PathPromptStore.getState().pending?.answer(null)
    }
  }, [])
  if (!pending) return null
  const path = text.trim()
  const confirm = () => {
    if (path !== '') pending.answer(path)
  }
  const label = pending.kind === 'folder' ? 'Folder path' : 'File path'
  return (
    <DialogFrame
      label={pending.title}
      onClose={() => pending.answer(null)}
      initialFocus={field}
      overlayClassName="fixed inset-0 z-[950] flex items-center justify-center bg-black/50 p-4"
      className="w-full max-w-[520px] rounded-2xl bg-white p-6 shadow-xl"
    >
      <h2 className="font-display text-[16px] font-semibold text-[#1a1a1a]">{pending.title}</h2>
      <p className="mt-2 text-[12px] leading-relaxed text-[#666]">{browserReason(pending.kind)}</p>
      <label className="mt-4 flex flex-col gap-1">
        <span className="text-[12px] font-medium text-[#1a1a1a]">{label}</span>
        <input
          ref={field}
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') confirm()
          }}
          placeholder={pending.kind === 'folder' ? '/home/me/projects/shop' : '/home/me/packs/my-pack.orlopack'}
          className="rounded-lg border border-[#E8E8E8] px-3 py-2 font-mono text-[12px] outline-none focus:border-[#D4A843]"
        />
      </label>
      <div className="mt-5 flex justify-end gap-2">
        <button type="button" onClick={() => pending.answer(null)} className="rounded-lg border border-[#E8E8E8] px-4 py-1.5 text-[13px] text-[#444]">
          Cancel
        </button>
        <button
          type="button"
          disabled={path === ''}
          onClick={confirm}
          className="rounded-lg bg-[#D4A843] px-4 py-1.5 text-[13px] font-medium text-[#1a1a1a] disabled:opacity-50"
        >
          {pending.kind === 'save' ? 'Save Here' : pending.kind === 'folder' ? 'Use Folder' : 'Use File'}
        </button>
      </div>
    </DialogFrame>
  )
}
