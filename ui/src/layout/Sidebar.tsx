// The sidebar: mark, site selector, chats, navigation, engine, user and sync.
import { useEffect, useRef, useState } from 'react'
import { useLocation, useNavigate } from 'react-router'
import { AuthStore, userOf } from '../account/authStore'
import { AdminBuildStore, isAdminBuild, LocalModelStore } from '../account/localModelStore'
import { SiteStore } from '../account/siteStore'
import { SyncStore } from '../account/syncStore'
import { useSlowSyncProgress } from '../account/SyncFailure'
import { ChatStore } from '../chat/chatStore'
import { Icon } from '../frame/widgets/icons'
import { useMenuButton } from '../frame/widgets/menuButton'
import { logos } from '../frame/logos'
import { ENGINES, engineName, type EngineId } from '../config/settingsDocument'
import { SettingsStore } from '../config/settingsStore'
import { VoicePill } from '../voice/VoicePill'
import { filterConversations, groupConversations, initialsOf } from './conversationList'

export const MAIN_NAV = [
  { label: 'Chat', path: '/', icon: 'chat' },
  { label: 'Dashboard', path: '/dashboard', icon: 'dashboard' },
  { label: 'Leads', path: '/leads', icon: 'leads' },
  { label: 'Clients', path: '/clients', icon: 'clients' },
  { label: 'Intelligence', path: '/intelligence', icon: 'intelligence' },
  { label: 'Automations', path: '/automations', icon: 'automations' },
  { label: 'Reports', path: '/reports', icon: 'reports' },
  { label: 'Connections', path: '/connections', icon: 'connections' },
  { label: 'Help', path: '/help', icon: 'help' },
  { label: 'Code', path: '/code', icon: 'code' },
  { label: 'Settings', path: '/settings', icon: 'settings' },
]

export const ADMIN_NAV = [
  { label: 'Analytics', path: '/admin/analytics', icon: 'analytics' },
  { label: 'Status', path: '/admin/status', icon: 'status' },
  { label: 'Tools', path: '/admin/tools', icon: 'tools' },
  { label: 'Memory', path: '/admin/memory', icon: 'memory' },
  { label: 'History', path: '/admin/conversations', icon: 'history' },
]

const Line = () => <div className="mx-4 my-2 h-px bg-[#EFEFEF]" />

function NavEntry({ label, path, icon }: { label: string; path: string; icon: string }) {
  const location = useLocation()
  const navigate = useNavigate()
  const active = location.pathname === path
  return (
    <button
      type="button"
      aria-current={active ? 'page' : undefined}
      onClick={() => navigate(path)}
      className={`flex w-full items-center gap-2.5 rounded-lg px-3 py-2 text-left text-[13px] ${
        active ? 'bg-[#F0EBE0] font-semibold text-[#1a1a1a]' : 'text-[#666] hover:bg-[#F5F5F5] hover:text-[#444]'
      }`}
    >
      <Icon name={icon} />
      {label}
    </button>
  )
}

function SiteSelector() {
  const sites = SiteStore((s) => s.sites)
  const activeSite = SiteStore((s) => s.activeSite)
  const [open, setOpen] = useState(false)
  const box = useRef<HTMLDivElement>(null)
  useEffect(() => {
    if (!open) return
    const close = (e: MouseEvent) => {
      if (!box.current?.contains(e.target as Node)) setOpen(false)
    }
    document.addEventListener('mousedown', close)
    return () => document.removeEventListener('mousedown', close)
  }, [open])
  if (sites.length === 0) return null
  const dot = <span className="h-2 w-2 shrink-0 rounded-full bg-[#22c55e]" />
  if (sites.length === 1)
    return (
      <div className="mx-3 mb-2 flex items-center gap-2 rounded-lg border border-[#E8E8E8] bg-white px-3 py-2 text-[12px]">
        {dot}
        <span className="truncate">{activeSite?.domain ?? 'No site'}</span>
      </div>
    )
  return (
    <div ref={box} className="relative mx-3 mb-2">
      <button
        type="button"
        onClick={() => setOpen(!open)}
        className={`flex w-full items-center gap-2 rounded-lg border bg-white px-3 py-2 text-[12px] ${
          open ? 'border-[#D4A843]' : 'border-[#E8E8E8]'
        }`}
      >
        {dot}
        <span className="flex-1 truncate text-left">{activeSite?.domain ?? 'Select site'}</span>
        <Icon name="chevron" size={14} className={`transition-transform ${open ? 'rotate-180' : ''}`} />
      </button>
      {open && (
        <div className="absolute left-0 right-0 top-full z-20 mt-1 rounded-lg bg-white py-1 shadow-lg">
          <div className="px-3 py-1 text-[10px] uppercase text-[#6B6B6B]">{sites.length} sites</div>
          <div className="max-h-[200px] overflow-y-auto">
            {sites.map((s) => {
              const active = s.domain === activeSite?.domain
              return (
                <button
                  key={s.domain}
                  type="button"
                  onClick={() => {
                    SiteStore.getState().setActiveSite(s.domain)
                    setOpen(false)
                  }}
                  className={`flex w-full items-center gap-2 px-3 py-1.5 text-left text-[12px] ${active ? 'bg-[#FFF9EE]' : ''}`}
                >
                  <span className={`h-2 w-2 rounded-full ${active ? 'bg-[#D4A843]' : 'bg-[#d4d4d8]'}`} />
                  <span className={`flex-1 truncate ${active ? 'text-[#7A5C12]' : ''}`}>{s.domain}</span>
                  <span className="text-[10px] text-[#6B6B6B]">
                    {s.products.length} {s.products.length === 1 ? 'product' : 'products'}
                  </span>
                  {active && <Icon name="check" size={12} />}
                </button>
              )
            })}
          </div>
        </div>
      )}
    </div>
  )
}

function ConversationList() {
  const navigate = useNavigate()
  const conversations = ChatStore((s) => s.conversations)
  const activeId = ChatStore((s) => s.activeConversationId)
  const [search, setSearch] = useState('')
  const groups = groupConversations(filterConversations(conversations, search))
  return (
    <>
      {conversations.length > 0 && (
        <div className="mx-3 mb-2 flex items-center gap-1.5 rounded-lg border border-transparent bg-[#F0F0F0] px-2 py-1.5 focus-within:border-[#D4A843]">
          <Icon name="search" size={12} className="text-[#6B6B6B]" />
          <input
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            placeholder="Search chats..."
            className="w-full bg-transparent text-[11px] outline-none"
          />
        </div>
      )}
      <div className="min-h-[96px] flex-1 overflow-y-auto px-3" data-testid="conversation-list">
        {groups.length === 0 && <p className="mt-4 text-center text-[12px] text-[#6B6B6B]">No conversations yet</p>}
        {groups.map((g) => (
          <div key={g.name} className="mb-2">
            <div className="px-2 py-1 text-[10px] uppercase text-[#6B6B6B]">{g.name}</div>
            {g.items.map((c) => (
              // The chat and its delete control are two buttons side by side: a control inside
              // another is out of reach of assistive technology.
              <div
                key={c.id}
                className={`group flex items-center rounded-md px-2 py-1.5 text-[12px] ${
                  c.id === activeId ? 'bg-[#F0EBE0] font-medium text-[#1a1a1a]' : 'text-[#555] hover:bg-[#F5F5F5]'
                }`}
              >
                <button
                  type="button"
                  onClick={() => {
                    ChatStore.getState().setActiveConversation(c.id)
                    navigate('/')
                  }}
                  className="min-w-0 flex-1 truncate text-left"
                >
                  {c.title}
                </button>
                <button
                  type="button"
                  aria-label="Delete conversation"
                  onClick={(e) => {
                    e.stopPropagation()
                    ChatStore.getState().deleteConversation(c.id)
                  }}
                  className="hidden text-[#6B6B6B] hover:text-[#e53e3e] group-hover:block group-focus-within:block"
                >
                  ×
                </button>
              </div>
            ))}
          </div>
        ))}
      </div>
    </>
  )
}

function EnginePanel() {
  const activeEngine = SettingsStore((s) => s.activeEngine)
  const engineModels = SettingsStore((s) => s.engineModels)
  const status = LocalModelStore((s) => s.status.data)
  const [open, setOpen] = useState(false)
  const running = status?.running === true
  const isLocal = activeEngine === 'ollama'
  const settings = SettingsStore.getState
  const engine = ENGINES.find((e) => e.id === activeEngine)
  return (
    <div className="px-3">
      <button type="button" onClick={() => setOpen(!open)} className="flex w-full items-center gap-2.5 rounded-lg px-2 py-2 text-left">
        <span
          className="h-2.5 w-2.5 shrink-0 rounded-full"
          style={{ background: isLocal ? (running ? '#22c55e' : '#d4d4d8') : '#D4A843' }}
        />
        <div className="min-w-0 flex-1">
          <div className="text-[13px] text-[#1a1a1a]">{engineName(activeEngine)}</div>
          <div className="text-[11px] text-[#7A5C12]" data-testid="engine-status">
            {isLocal ? (running ? 'Running' : 'Offline') : 'Active'}
          </div>
          <div className="max-w-[140px] truncate text-[11px] text-[#6B6B6B]">{engineModels[activeEngine]}</div>
        </div>
        <Icon name="chevron" size={14} className={`transition-transform ${open ? '' : '-rotate-90'}`} />
      </button>
      {open && (
        <div className="max-h-[240px] overflow-y-auto rounded-lg bg-[#F5F5F5] p-1 text-[12px]">
          {ENGINES.map((e) => (
            <button
              key={e.id}
              type="button"
              onClick={() => void settings().setEngine(e.id as EngineId)}
              className={`flex w-full items-center justify-between rounded px-2 py-1.5 text-left ${
                e.id === activeEngine ? 'bg-[#F0EBE0] font-semibold text-[#7A5C12]' : 'text-[#555]'
              }`}
            >
              {e.name}
              {e.id === activeEngine && <Icon name="check" size={12} />}
            </button>
          ))}
          <div className="my-1 h-px bg-[#E8E8E8]" />
          <div className="px-2 py-1 text-[10px] uppercase text-[#6B6B6B]">Model</div>
          {isLocal ? (
            running && (status?.models?.length ?? 0) > 0 ? (
              status!.models.map((m) => (
                <button
                  key={m.name}
                  type="button"
                  onClick={() => {
                    void settings().setEngineModel('ollama', m.name)
                    void LocalModelStore.getState().setModel(m.name)
                  }}
                  className={`flex w-full justify-between rounded px-2 py-1 text-left ${
                    m.name === engineModels.ollama ? 'text-[#7A5C12]' : 'text-[#555]'
                  }`}
                >
                  {m.name}
                  {m.name === engineModels.ollama && <Icon name="check" size={12} />}
                </button>
              ))
            ) : (
              <div className="px-2 py-1 text-[#6B6B6B]">Ollama not running</div>
            )
          ) : (
            engine?.models.map((m) => (
              <button
                key={m}
                type="button"
                onClick={() => void settings().setEngineModel(activeEngine, m)}
                className={`flex w-full justify-between rounded px-2 py-1 text-left ${
                  m === engineModels[activeEngine] ? 'text-[#7A5C12]' : 'text-[#555]'
                }`}
              >
                {m}
                {m === engineModels[activeEngine] && <Icon name="check" size={12} />}
              </button>
            ))
          )}
        </div>
      )}
    </div>
  )
}

function UserButton() {
  const user = AuthStore(userOf)
  const [open, setOpen] = useState(false)
  const { buttonProps, menuProps, choose } = useMenuButton({ open, setOpen })
  if (!user) return null
  // The menu opens upwards, over the engine panel: below the button it would lie past the
  // window's foot once the sidebar is scrolled to its end.
  return (
    <div className="relative px-3">
      <button type="button" {...buttonProps} onClick={() => setOpen(!open)} className="flex w-full items-center gap-2 rounded-lg px-2 py-2">
        <span className="flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-[#F0EBE0] text-[12px] font-semibold text-[#7A5C12]">
          {initialsOf(user.first_name, user.last_name)}
        </span>
        <span className="flex-1 truncate text-left text-[12px] text-[#555]">{user.email}</span>
        <Icon name="chevron" size={14} className={`transition-transform ${open ? 'rotate-180' : ''}`} />
      </button>
      {open && (
        <div {...menuProps} className="absolute bottom-full left-3 right-3 z-20 mb-1 rounded-lg border border-[#EFEFEF] bg-white p-1 shadow-lg">
          <button
            type="button"
            role="menuitem"
            tabIndex={-1}
            onClick={choose(() => void AuthStore.getState().logout())}
            className="w-full rounded-lg px-3 py-2 text-left text-[12px] text-[#B91C1C] hover:bg-[#FEF2F2]"
          >
            Log out
          </button>
        </div>
      )}
    </div>
  )
}

function SyncButton() {
  const isSyncing = SyncStore((s) => s.isSyncing)
  const syncError = SyncStore((s) => s.syncError)
  const progress = useSlowSyncProgress()
  const failed = !isSyncing && syncError !== null
  return (
    <button
      type="button"
      disabled={isSyncing}
      onClick={() => void SyncStore.getState().syncNow()}
      className="mx-5 mb-3 mt-1 flex items-center gap-1.5 text-[11px] disabled:opacity-50"
      style={{ color: failed ? '#B91C1C' : '#6B6B6B' }}
    >
      <span
        className="h-1.5 w-1.5 rounded-full"
        style={{ background: isSyncing ? '#D4A843' : failed ? '#dc2626' : '#d4d4d8' }}
      />
      {isSyncing ? (progress ?? 'Syncing...') : failed ? 'Sync failed' : 'Sync data'}
    </button>
  )
}

export function Sidebar() {
  const navigate = useNavigate()
  const isAdmin = AdminBuildStore(isAdminBuild)
  const codeMode = SettingsStore((s) => s.codeMode)
  return (
    <aside className="flex h-full w-[240px] min-w-[240px] flex-col border-r border-[#EFEFEF] bg-[#FAFAFA]">
      {/* The logo row stays while the rest scrolls under it, so the voice pill in it covers nothing. */}
      {/* The pill takes its whole width: with the admin badge it goes to a line of its own. */}
      <div className="flex shrink-0 flex-wrap items-center gap-2 px-4 pb-3 pt-4" data-testid="sidebar-head">
        <img src={logos.symbolDark} alt="" className="h-8 w-auto shrink-0" />
        <span className="shrink-0 font-display text-[18px] font-black text-[#1a1a1a]">ORLO</span>
        {isAdmin && (
          <span className="shrink-0 rounded-full bg-[#D4A843] px-1.5 py-0.5 text-[9px] font-bold uppercase text-[#1a1a1a]">Admin</span>
        )}
        <VoicePill />
      </div>
      <div className="flex min-h-0 flex-1 flex-col overflow-y-auto" data-testid="sidebar-scroll">
        <SiteSelector />
        <button
          type="button"
          onClick={() => {
            ChatStore.getState().clearConversation()
            navigate('/')
          }}
          className="mx-3 mb-2 rounded-lg bg-[#D4A843] py-2 text-[13px] font-semibold text-[#1a1a1a]"
        >
          + New Chat
        </button>
        <ConversationList />
        <Line />
        <nav className="px-3" aria-label="Main">
          {MAIN_NAV.filter((n) => n.path !== '/code' || codeMode).map((n) => (
            <NavEntry key={n.path} {...n} />
          ))}
        </nav>
        {isAdmin && (
          <>
            <Line />
            <div className="px-5 pb-1 text-[9px] font-bold uppercase text-[#7A5C12]">Admin</div>
            <nav className="px-3" aria-label="Admin">
              {ADMIN_NAV.map((n) => (
                <NavEntry key={n.path} {...n} />
              ))}
            </nav>
          </>
        )}
        <Line />
        <EnginePanel />
        <UserButton />
        <SyncButton />
      </div>
    </aside>
  )
}
