// The dashboard. Until it is drawn it shows its title and the background tasks.
import { PageTitle } from '../layout/Placeholder'
import { TasksPanel } from '../tasks/TasksPanel'
import { DashboardVoicePanel } from '../voice/DashboardVoicePanel'

export function DashboardPage() {
  return (
    <div className="flex h-full flex-col gap-6 overflow-y-auto p-10">
      <PageTitle title="Dashboard" />
      <DashboardVoicePanel />
      <div className="max-w-[560px]">
        <TasksPanel />
      </div>
    </div>
  )
}
