// The signed-in window: sidebar, divider and the main area with the page of the path, with the
// voice transcript over every page while a command is heard. In a narrow window (a small one,
// or a large zoom) the sidebar folds away behind a top bar and opens over the page.
import { useEffect, useRef, useState, useSyncExternalStore, type RefObject } from 'react'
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
import { VoiceErrorBanner, VoiceTranscriptOverlay, VoicePill } from '../voice/VoicePill'
import { DialogFrame } from '../frame/widgets/DialogFrame'
import { Icon } from '../frame/widgets/icons'
import { logos } from '../frame/logos'
import { ErrorBoundary } from './ErrorBoundary'
import { Sidebar } from './Sidebar'

// Below this width the sidebar's 240 px would leave the page too little (640 px at 200 % zoom).
const NARROW = '(max-width: 767.98px)'

function narrowQuery(): MediaQueryList | null {
  return typeof window.matchMedia === 'function' ? window.matchMedia(NARROW) : null
}

function useNarrowWindow(): boolean {
  return useSyncExternalStore(
    (changed) => {
      const query = narrowQuery()
      query?.addEventListener('change', changed)
      return () => query?.removeEventListener('change', changed)
    },
    () => narrowQuery()?.matches ?? false,
  )
}

/** Whether the box scrolls: its page is taller than it (a low window). Looked at again for each page. */
function useScrolls(box: RefObject<HTMLDivElement | null>, page: string): boolean {
  const [scrolls, setScrolls] = useState(false)
  useEffect(() => {
    const el = box.current
    if (!el || typeof ResizeObserver !== 'function') return
    const check = () => setScrolls(el.scrollHeight > el.clientHeight + 1)
    const watch = new ResizeObserver(check)
    watch.observe(el)
    if (el.firstElementChild) watch.observe(el.firstElementChild)
    check()
    return () => watch.disconnect()
  }, [box, page])
  return scrolls
}

/** The narrow window's bar over the page: the button that opens the sidebar, the mark and the voice pill. */
function TopBar({ open, onOpen }: { open: boolean; onOpen: () => void }) {
  return (
    <div className="flex shrink-0 items-center gap-2 border-b border-[#E8E8E8] bg-[#FAFAFA] px-2 py-1" data-testid="top-bar">
      <button
        type="button"
        aria-label="Open navigation"
        aria-haspopup="dialog"
        aria-expanded={open}
        onClick={onOpen}
        className="flex h-8 w-8 shrink-0 items-center justify-center rounded-lg text-[#444] hover:bg-[#F0F0F0]"
      >
        <Icon name="menu" size={18} />
      </button>
      <img src={logos.symbolDark} alt="" className="h-6 w-auto shrink-0" />
      <span className="min-w-0 flex-1 truncate font-display text-[16px] font-black text-[#1a1a1a]">ORLO</span>
      <VoicePill />
    </div>
  )
}

export function Layout() {
  const location = useLocation()
  const narrow = useNarrowWindow()
  const [drawer, setDrawer] = useState(false)
  const pageBox = useRef<HTMLDivElement>(null)
  const pageScrolls = useScrolls(pageBox, location.pathname)
  // A page chosen, or a window wide enough for the sidebar: the folded sidebar closes.
  useEffect(() => setDrawer(false), [location.key, narrow])
  return (
    <div className="flex h-full w-full overflow-hidden">
      {!narrow && (
        <>
          <Sidebar />
          <div className="w-px bg-[#E8E8E8]" />
        </>
      )}
      {narrow && drawer && (
        <DialogFrame
          label="Navigation"
          onClose={() => setDrawer(false)}
          onBackdrop={() => setDrawer(false)}
          overlayClassName="fixed inset-0 z-[800] flex bg-black/40"
          className="h-full max-w-[85vw] shadow-xl"
        >
          <Sidebar />
        </DialogFrame>
      )}
      <main className="flex min-w-0 flex-1 flex-col overflow-hidden bg-[#F8F8F8]">
        {narrow && <TopBar open={drawer} onOpen={() => setDrawer(true)} />}
        <VoiceErrorBanner />
        {/* A page is laid out in at least 280 px: in a lower window (a large zoom) this box
            scrolls, so that a page's header and its own scrolling part both stay reachable; then
            it takes the focus too, to be scrolled from the keyboard. */}
        <div
          ref={pageBox}
          tabIndex={pageScrolls ? 0 : undefined}
          className="min-h-0 flex-1 overflow-y-auto [&>*]:min-h-[280px]"
          data-testid="page-box"
        >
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
