// The name of the shortcut modifier as this machine's keyboard labels it.

/** "⌘" on Apple systems, "Ctrl" everywhere else. */
export function modifierName(platform: string): string {
  return /mac|iphone|ipad|ipod/i.test(platform) ? '⌘' : 'Ctrl'
}

const platformOf = (): string => {
  if (typeof navigator === 'undefined') return ''
  const data = (navigator as Navigator & { userAgentData?: { platform?: string } }).userAgentData
  return data?.platform || navigator.platform || ''
}

export const MOD_KEY = modifierName(platformOf())
