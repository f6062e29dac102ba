import { describe, expect, it } from 'vitest'
import { webAddressProblem } from './urlChecks'

describe('webAddressProblem', () => {
  it.each([
    ['https://hooks.zapier.com/hooks/catch/1/abc', null],
    ['  https://example.com/x  ', null],
    ['http://127.0.0.1:8080/hook', null],
    ['http://127.5.0.1/hook', null],
    ['http://localhost:3000', null],
    ['http://[::1]:9000/in', null],
    ['http://example.com/hook', 'Use https:// (plain http is allowed only for this computer)'],
    ['http://127.0.0.1.example.com/', 'Use https:// (plain http is allowed only for this computer)'],
    ['http://10.0.0.2/hook', 'Use https:// (plain http is allowed only for this computer)'],
    ['https://user:pass@example.com/hook', 'Remove the user name and password from the address'],
    ['https://user@example.com/hook', 'Remove the user name and password from the address'],
    ['http://a:b@localhost/hook', 'Remove the user name and password from the address'],
    ['https://:@example.com/', 'Remove the user name and password from the address'],
    ['ftp://example.com/', 'The address must start with https://'],
    ['javascript:alert(1)', 'The address must start with https://'],
    ['example.com/hook', 'Enter a full address starting with https://'],
    ['', 'Enter a full address starting with https://'],
  ])('%j → %j', (url, problem) => {
    expect(webAddressProblem(url)).toBe(problem)
  })
})
