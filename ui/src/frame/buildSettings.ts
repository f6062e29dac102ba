// Values of the build that the page shows or uses.

/** The maker's e-mail domain: its addresses may point the application at another backend. */
export const MAKER_DOMAIN = 'vantel.ca'
/** The web service's default origin, used when the sign-in state names no base URL. */
export const SERVICE_ORIGIN = 'https://app.vantel.ca'
/** The product's full title, under the greeting and in the onboarding. */
export const PRODUCT_TITLE = 'ORLO Desktop'
/** The public chat-completions endpoint passed when an OpenAI key is saved. */
export const OPENAI_CHAT_ENDPOINT = 'https://api.openai.com/v1/chat/completions'

export function isMakerAddress(email: string): boolean {
  return email.endsWith('@' + MAKER_DOMAIN)
}
