import { Placeholder } from '../layout/Placeholder'

export function AdminConversationsPage() {
  return <Placeholder title="Conversation History" />
}
