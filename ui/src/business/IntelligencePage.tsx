import { Placeholder } from '../layout/Placeholder'

export function IntelligencePage() {
  return <Placeholder title="Product Intelligence" />
}
