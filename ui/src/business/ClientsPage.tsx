import { Placeholder } from '../layout/Placeholder'

export function ClientsPage() {
  return <Placeholder title="Clients" />
}
