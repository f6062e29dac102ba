import { Placeholder } from '../layout/Placeholder'

export function HelpPage() {
  return <Placeholder title="Help Center" />
}
