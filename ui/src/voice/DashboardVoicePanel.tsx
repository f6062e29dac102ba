// The voice loop's state on the dashboard. Nothing to show until the voice loop runs.
export function DashboardVoicePanel() {
  return null
}
