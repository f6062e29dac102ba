import { Placeholder } from '../layout/Placeholder'

export function SettingsPage() {
  return <Placeholder title="Settings" />
}
