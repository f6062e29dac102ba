// The one loading indicator of the page: a ring in `track` with its top quarter in `color`.
export function Spinner({
  color = '#D4A843',
  track,
  size = 20,
  label = 'Loading',
}: {
  color?: string
  /** The ring's colour; a faint `color` unless given. */
  track?: string
  size?: number
  label?: string
}) {
  return (
    <span
      role="status"
      aria-label={label}
      className="inline-block animate-spin rounded-full border-2"
      style={{ width: size, height: size, borderColor: track ?? `${color}33`, borderTopColor: color }}
    />
  )
}
