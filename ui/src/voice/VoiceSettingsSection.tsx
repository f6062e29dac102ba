// The voice profile and speech output sections of the settings page. Empty until voice is built.
export function VoiceSettingsSection() {
  return null
}
