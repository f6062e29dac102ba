// The signed-in window: sidebar, divider and the main area with the page of the path. Pages
// that are not built yet show their title.
import { Navigate, Route, Routes, useLocation, useParams } from 'react-router'
import { ChatPage } from '../chat/ChatPage'
import { TasksPanel } from '../tasks/TasksPanel'
import { ErrorBoundary } from './ErrorBoundary'
import { Sidebar } from './Sidebar'

function PageTitle({ title }: { title: string }) {
  return <h1 className="font-display text-[24px] font-bold text-[#1a1a1a]">{title}</h1>
}

export function Placeholder({ title }: { title: string }) {
  return (
    <div className="flex h-full items-start p-10">
      <PageTitle title={title} />
    </div>
  )
}

function ProductPlaceholder() {
  const { slug } = useParams()
  return <Placeholder title={`Product: ${slug ?? ''}`} />
}

// The dashboard is built elsewhere; until then it shows its title and the background tasks.
function DashboardPlaceholder() {
  return (
    <div className="flex h-full flex-col gap-6 overflow-y-auto p-10">
      <PageTitle title="Dashboard" />
      <div className="max-w-[560px]">
        <TasksPanel />
      </div>
    </div>
  )
}

export const PAGE_TITLES: [string, string][] = [
  ['/leads', 'Leads'],
  ['/clients', 'Clients'],
  ['/intelligence', 'Product Intelligence'],
  ['/automations', 'Automations'],
  ['/reports', 'Reports'],
  ['/code', 'Code Workspaces'],
  ['/connections', 'Connections'],
  ['/help', 'Help Center'],
  ['/settings', 'Settings'],
  ['/admin/analytics', 'Admin Analytics'],
  ['/admin/status', 'Admin Status'],
  ['/admin/tools', 'Admin Tools'],
  ['/admin/memory', 'Admin Memory'],
  ['/admin/conversations', 'Conversation History'],
]

export function Layout() {
  const location = useLocation()
  return (
    <div className="flex h-full w-full overflow-hidden">
      <Sidebar />
      <div className="w-px bg-[#E8E8E8]" />
      <main className="min-w-0 flex-1 overflow-hidden bg-[#F8F8F8]">
        <ErrorBoundary resetKey={location.pathname}>
          <Routes>
            <Route path="/" element={<ChatPage />} />
            <Route path="/dashboard" element={<DashboardPlaceholder />} />
            {PAGE_TITLES.map(([path, title]) => (
              <Route key={path} path={path} element={<Placeholder title={title} />} />
            ))}
            <Route path="/product/:slug" element={<ProductPlaceholder />} />
            <Route path="*" element={<Navigate to="/dashboard" replace />} />
          </Routes>
        </ErrorBoundary>
      </main>
    </div>
  )
}
