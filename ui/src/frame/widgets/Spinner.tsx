// The one loading indicator of the page.
export function Spinner({ color = '#D4A843', size = 20, label = 'Loading' }: { color?: string; size?: number; label?: string }) {
  return (
    <span
      role="status"
      aria-label={label}
      className="inline-block animate-spin rounded-full border-2"
      style={{ width: size, height: size, borderColor: `${color}33`, borderTopColor: color }}
    />
  )
}
