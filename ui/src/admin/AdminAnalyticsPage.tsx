import { Placeholder } from '../layout/Placeholder'

export function AdminAnalyticsPage() {
  return <Placeholder title="Admin Analytics" />
}
