import { Placeholder } from '../layout/Placeholder'

export function ReportsPage() {
  return <Placeholder title="Reports" />
}
