// What the page knows about the sign-in: the start-up check, signing in with an optional
// one-time code, and signing out.
import { errorText } from '../frame/bridge'
import { call, type AuthState } from '../frame/commands'
import { idle, load, ready, type Loadable } from '../frame/loadable'
import { createStore } from '../frame/store'
import { resetAccountData } from './accountReset'

export const SIGNED_OUT: AuthState = { authenticated: false, user: null, base_url: '' }

export interface AuthStoreState {
  /**
   * The sign-in as the back end last told it: read by the start-up check, then replaced by each
   * sign-in and sign-out. A check that failed leaves the user signed out with its reason.
   */
  session: Loadable<AuthState>
  busy: boolean
  error: string | null
  otpRequired: boolean
  checkAuth: () => Promise<void>
  login: (email: string, password: string) => Promise<'success' | 'otp' | 'error'>
  verifyOtp: (code: string) => Promise<boolean>
  resendOtp: () => Promise<boolean>
  logout: () => Promise<void>
  /** Null when the address was taken, else the back end's reason for refusing it. */
  setBaseUrl: (url: string) => Promise<string | null>
}

/** The answer of a sign-in that neither completed nor asks for a code is a failure. */
export const UNEXPECTED_LOGIN_ANSWER = 'Sign-in did not complete. Please try again.'

export const AuthStore = createStore<AuthStoreState>((set, get) => ({
  session: idle(),
  busy: false,
  error: null,
  otpRequired: false,

  checkAuth: async () => {
    await load(
      () => get().session,
      (session) => set({ session }),
      () => call('validate_auth'),
      { failure: 'Could not check the sign-in' },
    )
  },

  login: async (email, password) => {
    // A new attempt replaces the reason a start-up check failed with its own outcome.
    const session = get().session.status === 'failed' ? ready(SIGNED_OUT) : get().session
    set({ busy: true, error: null, otpRequired: false, session })
    try {
      const answer = await call('auth_login', { email, password })
      if (answer?.otp_required === true) {
        set({ busy: false, otpRequired: true })
        return 'otp'
      }
      if (answer?.authenticated !== true) {
        set({ busy: false, error: UNEXPECTED_LOGIN_ANSWER })
        return 'error'
      }
      set({ session: ready(answer), busy: false })
      return 'success'
    } catch (e) {
      set({ error: errorText(e), busy: false })
      return 'error'
    }
  },

  verifyOtp: async (code) => {
    set({ busy: true, error: null })
    try {
      const answer = await call('auth_verify_otp', { otp: code })
      if (answer?.authenticated !== true) {
        set({ busy: false, error: UNEXPECTED_LOGIN_ANSWER })
        return false
      }
      set({ session: ready(answer), busy: false, otpRequired: false })
      return true
    } catch (e) {
      set({ error: errorText(e), busy: false })
      return false
    }
  },

  resendOtp: async () => {
    set({ error: null })
    try {
      await call('auth_resend_otp')
      return true
    } catch (e) {
      set({ error: errorText(e) })
      return false
    }
  },

  logout: async () => {
    // The tokens are gone either way; a sign-out that did not finish says so on the login page.
    const failed = await call('auth_logout').then(
      () => null,
      (e: unknown) => errorText(e),
    )
    resetAccountData()
    set({ session: ready(SIGNED_OUT), error: failed === null ? null : `Sign-out did not finish: ${failed}`, otpRequired: false })
  },

  setBaseUrl: async (url) => {
    try {
      await call('auth_set_base_url', { baseUrl: url })
      const current = get().session.data
      if (current) set({ session: ready({ ...current, base_url: url }) })
      return null
    } catch (e) {
      return errorText(e)
    }
  },
}))

export const isSignedIn = (s: AuthStoreState) => s.session.data?.authenticated === true

/** The signed-in user, or null. */
export const userOf = (s: AuthStoreState) => (s.session.data?.authenticated ? (s.session.data.user ?? null) : null)

/** Whether the window still waits for the start-up check (no answer and no failure yet). */
export const checkingSignIn = (s: AuthStoreState) => s.session.data === undefined && s.session.status !== 'failed'

/** Why the start-up check failed, while nothing has replaced its outcome. */
export const checkFailure = (s: AuthStoreState) => (s.session.status === 'failed' ? s.session.error : null)
