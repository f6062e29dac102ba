import { describe, expect, it } from 'vitest'
import { providerErrorText } from './providerError'

describe('providerErrorText', () => {
  it.each([
    [
      'Cloud LLM error 500 Internal Server Error: {"error": {"message": "The server had an error", "type": "server_error"}}',
      'Cloud LLM error 500 Internal Server Error: The server had an error',
    ],
    [
      'Anthropic error 529 Overloaded: {"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}}',
      'Anthropic error 529 Overloaded: Overloaded',
    ],
    ['Cloud LLM error 503 Service Unavailable: {"error": "busy"}', 'Cloud LLM error 503 Service Unavailable: busy'],
    // the web service's refusal, inside a longer text
    [
      'sync_clients FAILED: Request failed (503 Service Unavailable): {"detail":"Maintenance until 14:00"}',
      'sync_clients FAILED: Request failed (503 Service Unavailable): Maintenance until 14:00',
    ],
    ['Request failed (500 Internal Server Error): down', 'Request failed (500 Internal Server Error): down'],
    // JSON without a message: the status alone
    ['Cloud LLM error 500 Internal Server Error: {"code": 7}', 'Cloud LLM error 500 Internal Server Error'],
    // not JSON, or no quoted answer: unchanged
    ['Cloud LLM error 502 Bad Gateway: <html>bad gateway</html>', 'Cloud LLM error 502 Bad Gateway: <html>bad gateway</html>'],
    ['Cloud LLM error 500 Internal Server Error: {"error": ', 'Cloud LLM error 500 Internal Server Error: {"error": '],
    ['Task cancelled', 'Task cancelled'],
  ])('%j reads %j', (text, shown) => expect(providerErrorText(text)).toBe(shown))
})
