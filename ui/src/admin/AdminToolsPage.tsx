import { Placeholder } from '../layout/Placeholder'

export function AdminToolsPage() {
  return <Placeholder title="Admin Tools" />
}
