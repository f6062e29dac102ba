import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ChatStore } from '../chat/chatStore'
import { ApprovalStore } from '../chat/approvalStore'
import { PlanStore } from '../chat/planStore'
import { TaskStore } from '../tasks/taskStore'
import { ToastStore } from '../frame/toasts'
import { fakeBackend, settle } from '../test/fakeBackend'
import { AuthStore, checkFailure, checkingSignIn, isSignedIn, SIGNED_OUT } from './authStore'
import { LocalModelStore, STATUS_POLL_MS } from './localModelStore'
import { deriveSites, SiteStore } from './siteStore'
import { SyncStore } from './syncStore'

const signedIn = { authenticated: true, user: { id: 'u', email: 'a@b.c', first_name: 'A', last_name: 'B', client_name: '', client_id: '' }, base_url: 'http://x' }

beforeEach(() => {
  AuthStore.setState(AuthStore.getInitialState(), true)
  SyncStore.setState(SyncStore.getInitialState(), true)
  ToastStore.setState({ toasts: [] })
})

describe('sign-in', () => {
  it.each([
    ['a completed sign-in', () => signedIn, 'success', signedIn, null, false],
    ['a code request', () => ({ otp_required: true, authenticated: false, user: null, base_url: '' }), 'otp', null, null, true],
    // neither signed in nor asking for a code: a failure, not "success"
    ['an answer that is neither', () => ({ authenticated: false, user: null, base_url: '' }), 'error', null, 'Sign-in did not complete. Please try again.', false],
    ['a refusal', () => Promise.reject('Invalid credentials'), 'error', null, 'Invalid credentials', false],
  ])('%s', async (_, answer, result, authState, error, otpRequired) => {
    fakeBackend().on('auth_login', answer)
    expect(await AuthStore.getState().login('a@b.c', 'pw')).toBe(result)
    const s = AuthStore.getState()
    expect([s.session.data ?? null, s.error, s.otpRequired, s.busy]).toEqual([authState, error, otpRequired, false])
  })

  it('a failing start-up check counts as signed out and keeps its reason', async () => {
    fakeBackend().on('validate_auth', () => Promise.reject('offline'))
    await AuthStore.getState().checkAuth()
    const s = AuthStore.getState()
    expect([isSignedIn(s), checkingSignIn(s), checkFailure(s)]).toEqual([false, false, 'Could not check the sign-in: offline'])
  })

  it("signing out empties every store that holds the account's data, even when the back end fails", async () => {
    fakeBackend().on('auth_logout', () => Promise.reject('offline'))
    AuthStore.setState({ session: { status: 'ready', data: signedIn } })
    SiteStore.getState().deriveSites({ domain: 'a.com', name: 'A', products: [] })
    ChatStore.getState().createConversation()
    ApprovalStore.setState({ pending: [{ id: '1' } as never] })
    PlanStore.setState({ activePlan: { title: 't', status: 'active', steps: [] }, conversationId: 'c' })
    TaskStore.setState({ tasks: { status: 'ready', data: [{ id: 't' } as never] } })
    SyncStore.setState({ syncError: 'Client sync failed: 502' })
    await AuthStore.getState().logout()
    expect(AuthStore.getState().session.data).toEqual(SIGNED_OUT)
    // the failure is shown on the login page, not hidden
    expect(AuthStore.getState().error).toBe('Sign-out did not finish: offline')
    expect([
      SiteStore.getState().sites,
      ChatStore.getState().conversations,
      ApprovalStore.getState().pending,
      PlanStore.getState().activePlan,
      TaskStore.getState().tasks.data ?? [],
      SyncStore.getState().syncError,
    ]).toEqual([[], [], [], null, [], null])
  })
})

describe('sync failures', () => {
  it.each([
    // [what the back end answers, the failure kept, the toast's words, what stands behind its Details, signs out]
    ['Session expired. Please log in again.', 'Session expired. Please log in again.', 'Session expired. Please log in again.', null, true],
    ['Not authenticated. Please log in.', 'Not authenticated. Please log in.', 'Not authenticated. Please log in.', null, true],
    ['Request failed after token refresh: 502', 'Request failed after token refresh: 502', 'the sync did not finish', 'Request failed after token refresh: 502', false],
    // the service's status and message only behind Details, its JSON read as its message
    [
      'Client sync failed: Request failed (503 Service Unavailable): {"detail":"Down for maintenance"}',
      'Client sync failed: Request failed (503 Service Unavailable): Down for maintenance',
      'the service refused the request',
      'Client sync failed: Request failed (503 Service Unavailable): Down for maintenance',
      false,
    ],
    [
      'Client sync failed: The service refused the request (500 Internal Server Error): service failure (details: {"detail": "service failure"})',
      'Client sync failed: The service refused the request (500 Internal Server Error): service failure (details: {"detail": "service failure"})',
      'the service refused the request',
      'Client sync failed: The service refused the request (500 Internal Server Error): service failure\n{"detail": "service failure"}',
      false,
    ],
    [
      'Client sync failed: The service did not answer: the server could not be reached (details: Could not resolve host: api.example)',
      'Client sync failed: The service did not answer: the server could not be reached (details: Could not resolve host: api.example)',
      'the service did not answer',
      'Client sync failed: The service did not answer: the server could not be reached\nCould not resolve host: api.example',
      false,
    ],
    [{ code: 7 }, 'Unknown error', 'the sync did not finish', 'Unknown error', false],
  ])('%j: toast and sign-out', async (failure, text, words, detail, signsOut) => {
    const backend = fakeBackend().on('sync_now', () => Promise.reject(failure)).on('auth_logout', null)
    AuthStore.setState({ session: { status: 'ready', data: signedIn } })
    await SyncStore.getState().syncNow()
    expect(ToastStore.getState().toasts.map((t) => [t.message, t.detail ?? null, t.type])).toEqual([[`Sync failed: ${words}`, detail, 'error']])
    // Signed out, the failure is the toast's: the next account starts without it.
    expect([SyncStore.getState().syncError, SyncStore.getState().isSyncing]).toEqual([signsOut ? null : text, false])
    expect(backend.callsOf('auth_logout').length > 0).toBe(signsOut)
    expect(AuthStore.getState().session.data?.authenticated).toBe(!signsOut)
  })

  it.each([
    ['the sync mode', () => SyncStore.getState().setSyncMode('active'), 'Could not change how often data syncs: offline'],
    ["a product's sync", () => SyncStore.getState().syncProduct('c1', 'seo'), 'Sync failed: the sync did not finish'],
  ])('%s that the back end refuses is shown', async (_, act, message) => {
    fakeBackend().on('set_sync_mode', () => Promise.reject('offline')).on('sync_product', () => Promise.reject('offline'))
    act()
    await settle()
    expect(ToastStore.getState().toasts.map((t) => [t.message, t.type])).toEqual([[message, 'error']])
  })
})

describe('one failed sync', () => {
  it('is one toast, however many callers it answers and while its toast is shown', async () => {
    const failure = 'Client sync failed: Request failed (429 Too Many Requests): slow down'
    const backend = fakeBackend().on('sync_now', () => Promise.reject(failure))
    await Promise.all([SyncStore.getState().syncNow(), SyncStore.getState().syncNow(), SyncStore.getState().syncNow()])
    await SyncStore.getState().syncNow()
    expect(backend.callsOf('sync_now')).toHaveLength(4)
    expect(ToastStore.getState().toasts.map((t) => [t.message, t.detail])).toEqual([['Sync failed: the service refused the request', failure]])
    // Another failure is said too.
    backend.on('sync_now', () => Promise.reject('Client sync failed: Request failed (503 Service Unavailable): down'))
    await SyncStore.getState().syncNow()
    expect(ToastStore.getState().toasts).toHaveLength(2)
  })
})

describe('a sync that answers no command', () => {
  it('is known failed from its event or from the status read later, until a sync completes', async () => {
    const backend = fakeBackend().on('get_sync_status', { last_sync: null, last_error: 'Client sync failed: 500', running: false })
    await SyncStore.getState().fetchSyncStatus()
    expect(SyncStore.getState().syncError).toBe('Client sync failed: 500')
    const stop = SyncStore.getState().startListening(() => {})
    await settle()
    backend.emit('sync-complete', { timestamp: '2026-01-01T00:00:00+00:00', status: 'ok', clients: 1 })
    expect(SyncStore.getState().syncError).toBeNull()
    backend.emit('sync-failed', { timestamp: '2026-01-01T00:01:00+00:00', error: 'Client sync failed: Request failed (502 Bad Gateway): {"detail":"upstream"}' })
    expect(SyncStore.getState().syncError).toBe('Client sync failed: Request failed (502 Bad Gateway): upstream')
    stop()
  })
})

describe('a sync the user did not start', () => {
  const progress = (step: string, done = 0) => ({ step, done, total: 9 })
  it.each([
    ['runs from its first progress until it completes', ['progress', 'complete'], [true, false], null],
    ['runs from its first progress until it fails, and says its failure', ['progress', 'failed'], [true, false], 'Client sync failed: down'],
    // A pressed sync's command answers on another connection than the events: its last progress
    // may come after its answer, and the run's closing event sets it right.
    ['a progress after a pressed sync answered is set right by the closing event', ['press', 'answer', 'progress', 'complete'], [true, false, true, false], null],
    // The pressed sync says its own failure; the event of it adds nothing and ends nothing early.
    ['while a pressed sync waits, another run\'s failure leaves it running', ['press', 'progress', 'failed', 'answer'], [true, true, true, false], null],
  ] as const)('%s', async (_, steps, syncing, failure) => {
    let answer: () => void = () => {}
    const backend = fakeBackend().on('sync_now', () => new Promise<null>((r) => (answer = () => r(null))))
    const parts: string[] = []
    const stop = SyncStore.getState().startListening(() => {}, (step) => parts.push(step))
    await settle()
    const seen: boolean[] = []
    let pressed: Promise<void> | null = null
    for (const step of steps) {
      if (step === 'press') pressed = SyncStore.getState().syncNow()
      if (step === 'answer') {
        answer()
        await pressed
      }
      if (step === 'progress') backend.emit('sync-progress', progress('summaries', 1))
      if (step === 'complete') backend.emit('sync-complete', { timestamp: '2026-01-01T00:00:00+00:00', status: 'ok', clients: 1 })
      if (step === 'failed') backend.emit('sync-failed', { timestamp: '2026-01-01T00:00:00+00:00', error: 'Client sync failed: down' })
      await settle()
      seen.push(SyncStore.getState().isSyncing)
    }
    expect([seen, SyncStore.getState().syncError]).toEqual([syncing, failure])
    backend.emit('sync-part', { step: 'leads' })
    expect(parts).toEqual(['leads'])
    stop()
  })

  it('one the sign-out ended says nothing of the next account', async () => {
    const backend = fakeBackend()
    const stop = SyncStore.getState().startListening(() => {})
    await settle()
    backend.emit('sync-progress', progress('summaries', 1))
    backend.emit('sync-failed', { timestamp: '2026-01-01T00:00:00+00:00', error: 'Sync stopped: the session ended' })
    expect([SyncStore.getState().isSyncing, SyncStore.getState().syncError]).toEqual([false, null])
    stop()
  })

  it('one under way when the page starts shows as running', async () => {
    fakeBackend().on('get_sync_status', { last_sync: null, last_error: null, running: true })
    await SyncStore.getState().fetchSyncStatus()
    expect(SyncStore.getState().isSyncing).toBe(true)
  })

  it.each(['sync-complete', 'sync-failed'] as const)('one said running by a status read before its %s shows as ended', async (end) => {
    let answer: () => void = () => {}
    const backend = fakeBackend().on(
      'get_sync_status',
      () => new Promise((r) => (answer = () => r({ last_sync: null, last_error: 'Client sync failed: 500', running: true }))),
    )
    const stop = SyncStore.getState().startListening(() => {})
    await settle()
    const read = SyncStore.getState().fetchSyncStatus()
    await settle()
    backend.emit(end, { timestamp: '2026-01-01T00:00:00+00:00', status: 'ok', clients: 1, error: 'Client sync failed: down' })
    answer()
    await read
    expect(SyncStore.getState().isSyncing).toBe(false)
    expect(SyncStore.getState().syncError).toBe(end === 'sync-complete' ? null : 'Client sync failed: down')
    stop()
  })
})

describe('sites of a client', () => {
  const site = (domain: string, name = '') => ({ domain, name })
  it.each([
    [
      'one domain under two products gives one site with both',
      { sites_by_product: { seo: [site('b.com', 'B')], leads: [site('b.com', 'B2'), site('a.com')] } },
      null,
      [
        { domain: 'a.com', name: 'a.com', products: ['leads'] },
        { domain: 'b.com', name: 'B', products: ['seo', 'leads'] },
      ],
      'a.com',
    ],
    [
      'no sites but a domain gives one site named after the client',
      { sites_by_product: {}, domain: 'c.com', name: 'Client C', products: ['seo'] },
      null,
      [{ domain: 'c.com', name: 'Client C', products: ['seo'] }],
      'c.com',
    ],
    ['the active domain stays when still listed', { sites_by_product: { x: [site('a.com'), site('b.com')] } }, 'b.com', 2, 'b.com'],
    ['a vanished active domain gives way to the first', { sites_by_product: { x: [site('z.com'), site('m.com')] } }, 'b.com', 2, 'm.com'],
    ['nothing gives nothing', {}, 'a.com', [], null],
  ])('%s', (_, client, previous, sites, active) => {
    const d = deriveSites(client, previous)
    if (typeof sites === 'number') expect(d.sites).toHaveLength(sites)
    else expect(d.sites).toEqual(sites)
    expect([d.activeSiteDomain, d.activeSite?.domain ?? null, d.isAgencyPlan]).toEqual([active, active, d.sites.length > 1])
  })
})

describe('the local model status poll', () => {
  afterEach(() => vi.useRealTimers())
  const status = (running: boolean) => ({ installed: true, running, models: [], selected_model: '' })

  it.each([
    // [what the server does at each read, reads due by then: after the first answer, a few seconds on, half a minute on]
    ['down: read again within seconds', [() => status(false)], [1, 2, 11]],
    ['not answering: read again within seconds', [() => Promise.reject('connection refused')], [1, 2, 11]],
    // A server that stops is seen as soon as one that starts again.
    ['running: read as often, so that its end shows within seconds', [() => status(true)], [1, 2, 11]],
    ['back after being down: read as often', [() => status(false), () => status(true)], [1, 2, 11]],
  ] as const)('%s', async (_, answers, expected) => {
    vi.useFakeTimers()
    let n = 0
    const backend = fakeBackend().on('get_ollama_status', () => answers[Math.min(n++, answers.length - 1)]())
    LocalModelStore.setState(LocalModelStore.getInitialState(), true)
    const stop = LocalModelStore.getState().pollStatus()
    const reads = () => backend.callsOf('get_ollama_status').length
    await vi.advanceTimersByTimeAsync(0)
    const seen = [reads()]
    await vi.advanceTimersByTimeAsync(STATUS_POLL_MS)
    seen.push(reads())
    await vi.advanceTimersByTimeAsync(30_000 - STATUS_POLL_MS)
    seen.push(reads())
    stop()
    await vi.advanceTimersByTimeAsync(30_000)
    expect([...seen, reads()]).toEqual([...expected, expected[2]])
  })

  it('a read elsewhere (a turn the engine did not answer) is followed by the next look within seconds', async () => {
    vi.useFakeTimers()
    let running = true
    const backend = fakeBackend().on('get_ollama_status', () => status(running))
    LocalModelStore.setState(LocalModelStore.getInitialState(), true)
    const stop = LocalModelStore.getState().pollStatus()
    await vi.advanceTimersByTimeAsync(0)
    running = false
    // A chat turn the engine did not answer reads the status itself.
    await LocalModelStore.getState().fetchStatus()
    running = true
    await vi.advanceTimersByTimeAsync(STATUS_POLL_MS)
    expect(backend.callsOf('get_ollama_status')).toHaveLength(3)
    expect(LocalModelStore.getState().status.data?.running).toBe(true)
    stop()
  })

  it('asks again only once the last read has answered', async () => {
    vi.useFakeTimers()
    let answer: (v: ReturnType<typeof status>) => void = () => {}
    const backend = fakeBackend().on('get_ollama_status', () => new Promise((r) => (answer = r)))
    const stop = LocalModelStore.getState().pollStatus()
    await vi.advanceTimersByTimeAsync(STATUS_POLL_MS * 2)
    expect(backend.callsOf('get_ollama_status')).toHaveLength(1)
    answer(status(false))
    await vi.advanceTimersByTimeAsync(STATUS_POLL_MS)
    expect(backend.callsOf('get_ollama_status')).toHaveLength(2)
    expect(LocalModelStore.getState().status.data?.running).toBe(false)
    stop()
  })
})
