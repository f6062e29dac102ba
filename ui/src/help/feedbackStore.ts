// Feedback the user sends from the help page, and whether a message is on its way.
import { errorText } from '../frame/bridge'
import { call } from '../frame/commands'
import { createStore } from '../frame/store'
import { ToastStore } from '../frame/toasts'

interface FeedbackState {
  sending: boolean
  /** Sends one message; answers whether it went, and says either way in a toast. */
  send: (category: string, message: string) => Promise<boolean>
}

export const FeedbackStore = createStore<FeedbackState>((set) => ({
  sending: false,
  send: async (category, message) => {
    set({ sending: true })
    try {
      await call('send_feedback', { category, message })
    } catch (e) {
      // The toast says the message did not go and why; it stays in the box to be sent again.
      const reason = errorText(e).replace(/^Failed to send feedback: /, '')
      ToastStore.getState().addToast({ message: `Failed to send feedback (${reason}) — please try again.`, type: 'error' })
      return false
    } finally {
      set({ sending: false })
    }
    ToastStore.getState().addToast({ message: 'Feedback sent — thank you!', type: 'success' })
    return true
  },
}))
