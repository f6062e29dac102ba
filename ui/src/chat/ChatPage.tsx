// The chat page.
import { Placeholder } from '../layout/Layout'

export function ChatPage() {
  return <Placeholder title="Chat" />
}
