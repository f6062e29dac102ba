/**
 * Runs `fn` before the next frame is drawn, or after 16 ms where the page draws no frames (a
 * test document). Returns a function that cancels it.
 */
export function onNextFrame(fn: () => void): () => void {
  if (typeof requestAnimationFrame === 'function') {
    const id = requestAnimationFrame(() => fn())
    return () => cancelAnimationFrame(id)
  }
  const id = setTimeout(fn, 16)
  return () => clearTimeout(id)
}
