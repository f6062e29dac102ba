import { Placeholder } from '../layout/Placeholder'

export function AutomationsPage() {
  return <Placeholder title="Automations" />
}
