// The voice button over every page but the dashboard. Nothing to show until the voice loop runs.
export function FloatingVoiceButton() {
  return null
}
