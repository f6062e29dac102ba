// A model provider's or the web service's refusal as the user reads it. The back end's error
// quotes the answer as it came ("Cloud LLM error 500 Internal Server Error: {"error": {...}}",
// "Request failed (503 Service Unavailable): {"detail": "..."}"); the page keeps the first part
// and shows the message inside the JSON in place of the JSON itself.

const QUOTED = /^(.*?(?:\berror \d{3}[^:]*|\(\d{3}[^)]*\))): (\{[\s\S]*\})\s*$/

/** The human message in a provider's JSON error body, or null when it holds none. */
function messageIn(body: unknown): string | null {
  if (typeof body === 'string') return body.trim() || null
  if (!body || typeof body !== 'object') return null
  const o = body as Record<string, unknown>
  for (const key of ['error', 'message', 'detail']) {
    const inner = messageIn(o[key])
    if (inner) return inner
  }
  return null
}

/** `text` with a quoted JSON error body replaced by the provider's message; other text unchanged. */
export function providerErrorText(text: string): string {
  const m = QUOTED.exec(text)
  if (!m) return text
  let body: unknown
  try {
    body = JSON.parse(m[2])
  } catch {
    return text
  }
  const message = messageIn(body)
  return message ? `${m[1]}: ${message}` : m[1]
}
