// An error as the user reads it: the program's words, with the technical detail (when there
// is one) behind a "Details" button that opens and closes it.
import { useId, useState } from 'react'
import { errorParts } from '../errorDetails'

/** The "Details" button and the detail it opens, shown after the words of an error. */
export function ErrorDetails({ detail }: { detail: string }) {
  const [open, setOpen] = useState(false)
  const id = useId()
  return (
    <>
      <button
        type="button"
        aria-expanded={open}
        aria-controls={id}
        onClick={() => setOpen((o) => !o)}
        className="ml-1 inline rounded px-1 text-[12px] font-medium underline underline-offset-2 hover:no-underline"
        data-testid="error-details-toggle"
      >
        Details
      </button>
      <span
        id={id}
        hidden={!open}
        className="mt-1 block whitespace-pre-wrap break-all rounded border border-current/20 bg-white px-2 py-1 font-mono text-[11px] text-[#5C1A14]"
        data-testid="error-details"
      >
        {detail}
      </span>
    </>
  )
}

/**
 * `text` in the program's words, its detail behind "Details"; a `detail` given apart is shown
 * behind it as it is, and `text` then is the words whole.
 */
export function ErrorText({ text, detail: apart = null }: { text: string; detail?: string | null }) {
  const { words, detail } = apart === null ? errorParts(text) : { words: text, detail: apart }
  return (
    <>
      {words}
      {detail !== null && <ErrorDetails detail={detail} />}
    </>
  )
}
