import { Placeholder } from '../layout/Placeholder'

export function LeadsPage() {
  return <Placeholder title="Leads" />
}
