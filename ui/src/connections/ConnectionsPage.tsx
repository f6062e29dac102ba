import { Placeholder } from '../layout/Placeholder'

export function ConnectionsPage() {
  return <Placeholder title="Connections" />
}
