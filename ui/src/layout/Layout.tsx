// The signed-in window: sidebar, divider and the main area with the page of the path, with the
// voice transcript over every page while a command is heard.
import { Navigate, Route, Routes, useLocation } from 'react-router'
import { AdminAnalyticsPage } from '../admin/AdminAnalyticsPage'
import { AdminConversationsPage } from '../admin/AdminConversationsPage'
import { AdminMemoryPage } from '../admin/AdminMemoryPage'
import { AdminStatusPage } from '../admin/AdminStatusPage'
import { AdminToolsPage } from '../admin/AdminToolsPage'
import { AutomationsPage } from '../automations/AutomationsPage'
import { ClientsPage } from '../business/ClientsPage'
import { DashboardPage } from '../business/DashboardPage'
import { IntelligencePage } from '../business/IntelligencePage'
import { LeadsPage } from '../business/LeadsPage'
import { ProductPage } from '../business/ProductPage'
import { ReportsPage } from '../business/ReportsPage'
import { ChatPage } from '../chat/ChatPage'
import { CodePage } from '../code/CodePage'
import { ConnectionsPage } from '../connections/ConnectionsPage'
import { HelpPage } from '../help/HelpPage'
import { SettingsPage } from '../settings/SettingsPage'
import { VoiceErrorBanner, VoiceTranscriptOverlay } from '../voice/VoicePill'
import { ErrorBoundary } from './ErrorBoundary'
import { Sidebar } from './Sidebar'

export function Layout() {
  const location = useLocation()
  return (
    <div className="flex h-full w-full overflow-hidden">
      <Sidebar />
      <div className="w-px bg-[#E8E8E8]" />
      <main className="flex min-w-0 flex-1 flex-col overflow-hidden bg-[#F8F8F8]">
        <VoiceErrorBanner />
        <div className="min-h-0 flex-1">
        <ErrorBoundary resetKey={location.pathname}>
          <Routes>
            <Route path="/" element={<ChatPage />} />
            <Route path="/dashboard" element={<DashboardPage />} />
            <Route path="/leads" element={<LeadsPage />} />
            <Route path="/clients" element={<ClientsPage />} />
            <Route path="/intelligence" element={<IntelligencePage />} />
            <Route path="/automations" element={<AutomationsPage />} />
            <Route path="/reports" element={<ReportsPage />} />
            <Route path="/code" element={<CodePage />} />
            <Route path="/product/:slug" element={<ProductPage />} />
            {/* Its entry in the sidebar opens the page afresh, also over the automation editor it may hold. */}
            <Route path="/connections" element={<ConnectionsPage key={location.key} />} />
            <Route path="/help" element={<HelpPage />} />
            <Route path="/settings" element={<SettingsPage />} />
            {/* Every build has the console's routes; only the sidebar's links depend on the build. */}
            <Route path="/admin/analytics" element={<AdminAnalyticsPage />} />
            <Route path="/admin/status" element={<AdminStatusPage />} />
            <Route path="/admin/tools" element={<AdminToolsPage />} />
            <Route path="/admin/memory" element={<AdminMemoryPage />} />
            <Route path="/admin/conversations" element={<AdminConversationsPage />} />
            <Route path="*" element={<Navigate to="/dashboard" replace />} />
          </Routes>
        </ErrorBoundary>
        </div>
      </main>
      <VoiceTranscriptOverlay />
    </div>
  )
}
