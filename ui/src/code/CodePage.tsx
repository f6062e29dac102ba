import { Placeholder } from '../layout/Placeholder'

export function CodePage() {
  return <Placeholder title="Code Workspaces" />
}
