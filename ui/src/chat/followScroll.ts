// Keeps the end of the message list in view. A reply streamed in thousands of pieces asks after
// every piece; a smooth scroll each time makes the page lay itself out per piece (about a
// millisecond each), so requests are gathered and the scroll runs once per drawn frame.
import { onNextFrame } from '../frame/nextFrame'

let target: HTMLElement | null = null
let scheduled = false

export function scrollToEnd(anchor: HTMLElement | null | undefined): void {
  if (!anchor) return
  target = anchor
  if (scheduled) return
  scheduled = true
  const run = () => {
    scheduled = false
    const el = target
    target = null
    if (el?.isConnected) el.scrollIntoView?.({ behavior: 'smooth', block: 'end' })
  }
  onNextFrame(run)
}
