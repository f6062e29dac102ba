// Checks on web addresses the user types: a webhook target or a provider's endpoint. A secret
// sent over plain http or inside the address itself would leak, so both are refused.

const LOOPBACK_NAMES = new Set(['localhost', '127.0.0.1', '[::1]', '::1'])

export function isLoopbackHost(hostname: string): boolean {
  const h = hostname.toLowerCase()
  if (LOOPBACK_NAMES.has(h) || h.endsWith('.localhost')) return true
  return /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(h)
}

/** Why the address cannot be used, or null when it can. */
export function webAddressProblem(text: string): string | null {
  const value = text.trim()
  let url: URL
  try {
    url = new URL(value)
  } catch {
    return 'Enter a full address starting with https://'
  }
  if (url.protocol !== 'https:' && url.protocol !== 'http:') return 'The address must start with https://'
  if (url.username !== '' || url.password !== '' || /^[a-z]+:\/\/[^/?#]*@/i.test(value))
    return 'Remove the user name and password from the address'
  if (url.protocol === 'http:' && !isLoopbackHost(url.hostname))
    return 'Use https:// (plain http is allowed only for this computer)'
  return null
}
