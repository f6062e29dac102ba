// The settings page's "Apps" tab: detected office applications and document generation.
export function AppsTab() {
  return null
}
