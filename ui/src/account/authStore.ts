// What the page knows about the sign-in: the start-up check, signing in with an optional
// one-time code, and signing out.
import { errorText } from '../frame/bridge'
import { call, type AuthState } from '../frame/commands'
import { createStore } from '../frame/store'
import { resetAccountData } from './accountReset'

export const SIGNED_OUT: AuthState = { authenticated: false, user: null, base_url: '' }

export interface AuthStoreState {
  authState: AuthState | null
  isLoading: boolean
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
  authState: null,
  isLoading: true,
  busy: false,
  error: null,
  otpRequired: false,

  checkAuth: async () => {
    try {
      set({ authState: await call('validate_auth'), isLoading: false })
    } catch {
      // An answerless check shows the login page, where signing in says what is wrong.
      set({ authState: SIGNED_OUT, isLoading: false })
    }
  },

  login: async (email, password) => {
    set({ busy: true, error: null, otpRequired: false })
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
      set({ authState: answer, busy: false })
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
      set({ authState: answer, busy: false, otpRequired: false })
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
    set({ authState: SIGNED_OUT, error: failed === null ? null : `Sign-out did not finish: ${failed}`, otpRequired: false })
  },

  setBaseUrl: async (url) => {
    try {
      await call('auth_set_base_url', { baseUrl: url })
      const current = get().authState
      if (current) set({ authState: { ...current, base_url: url } })
      return null
    } catch (e) {
      return errorText(e)
    }
  },
}))

export const isSignedIn = (s: AuthStoreState) => s.authState?.authenticated === true
