// Icon choices of the settings page's servers.
const SERVER_ICONS: Record<string, string> = {
  filesystem: 'folder',
  github: 'github',
  slack: 'slack',
  postgres: 'database',
  web: 'globe',
  msgraph: 'office',
  adobe: 'pdf',
}

export function serverIcon(id: string): string {
  return SERVER_ICONS[id] ?? 'server'
}
