import { Placeholder } from '../layout/Placeholder'

export function AdminStatusPage() {
  return <Placeholder title="Admin Status" />
}
