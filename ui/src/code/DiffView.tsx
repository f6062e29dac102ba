// A patch drawn line by line in its colours. Long patches draw only the rows in view, so a diff
// of ten thousand lines costs what a screenful does.
import { useMemo, useState } from 'react'
import { diffLineLook, patchLines } from './codeRules'

const ROW = 20
const HEIGHT = 500
const OVERSCAN = 20
// Below this many lines every row is drawn.
const WINDOW_FROM = 200

export function DiffView({ patch }: { patch: string }) {
  const lines = useMemo(() => patchLines(patch), [patch])
  const widest = useMemo(() => lines.reduce((m, l) => Math.max(m, l.length), 0), [lines])
  const [top, setTop] = useState(0)
  const windowed = lines.length > WINDOW_FROM
  const first = windowed ? Math.max(0, Math.floor(top / ROW) - OVERSCAN) : 0
  const last = windowed ? Math.min(lines.length, Math.ceil((top + HEIGHT) / ROW) + OVERSCAN) : lines.length
  const rows = []
  for (let i = first; i < last; i++) {
    const line = lines[i]
    const look = diffLineLook(line)
    rows.push(
      <div
        key={i}
        data-diff-line=""
        className="whitespace-pre px-3"
        style={{
          height: ROW,
          lineHeight: `${ROW}px`,
          color: look.text,
          background: look.background ?? undefined,
          ...(windowed ? { position: 'absolute', top: i * ROW, left: 0, right: 0 } : {}),
        }}
      >
        {line === '' ? ' ' : line}
      </div>,
    )
  }
  return (
    <div
      data-testid="diff-view"
      className="overflow-auto rounded-lg bg-[#1E1E1E] py-1 font-mono text-[11px]"
      style={{ maxHeight: HEIGHT }}
      onScroll={windowed ? (e) => setTop(e.currentTarget.scrollTop) : undefined}
    >
      <div style={{ minWidth: `calc(${widest}ch + 24px)`, ...(windowed ? { position: 'relative', height: lines.length * ROW } : {}) }}>
        {rows}
      </div>
    </div>
  )
}
