import { Placeholder } from '../layout/Placeholder'

export function AdminMemoryPage() {
  return <Placeholder title="Admin Memory" />
}
