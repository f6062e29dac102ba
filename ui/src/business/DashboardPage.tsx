// The signed-in overview: greeting, listening switch, sync state, alerts, account, the voice
// panel, one card per subscribed product, the background tasks and queued actions, and a
// command bar that hands a question to the chat.
import { useEffect, useState, type CSSProperties } from 'react'
import { useNavigate } from 'react-router'
import { AuthStore } from '../account/authStore'
import { SyncStore } from '../account/syncStore'
import { ChatStore } from '../chat/chatStore'
import { TasksPanel } from '../tasks/TasksPanel'
import { DashboardVoicePanel } from './DashboardVoicePanel'
import { VoiceStore } from '../voice/voiceStore'
import { ClientStore, clientDataFailure, clientDataLoading, retryClientData, useActiveClientData, useProductCatalog } from './clientStore'
import { DialogFrame } from '../frame/widgets/DialogFrame'
import { ErrorText } from '../frame/widgets/ErrorText'
import { LoadError } from '../frame/widgets/LoadView'
import { ProductSummaryCard, QueuedActionsCard } from './DashboardCards'
import { badgeCount, initials, localDate, timeSince } from './rules'
import type { Alert } from '../frame/businessRecords'
import { MOD_KEY } from '../frame/keys'
import { BIcon, SeverityTag } from './ui'
import { SyncFailureText, SyncOrEmpty, useSlowSyncProgress, useSyncFailure } from '../account/SyncFailure'

// "⌘K" on Apple keyboards; elsewhere the key that actually opens the palette.
const PALETTE_KEYS = MOD_KEY === '⌘' ? '⌘K' : `${MOD_KEY}+K`

export const QUICK_PROMPTS = ["Show today's sales trends", 'Draft client update', 'What changed vs yesterday?', 'Check lead quality', 'View queued actions']

function useMinuteTick() {
  const [, setTick] = useState(0)
  useEffect(() => {
    const t = setInterval(() => setTick((n) => n + 1), 60_000)
    return () => clearInterval(t)
  }, [])
}

function AlertsBell({ alerts }: { alerts: Alert[] }) {
  const [open, setOpen] = useState(false)
  const n = alerts.length
  return (
    <div className="relative">
      <button
        type="button"
        // The name holds the badge's count, which the button shows.
        aria-label={n > 0 ? `Alerts ${badgeCount(n)}` : 'Alerts'}
        onClick={() => setOpen((o) => !o)}
        className="relative flex h-9 w-9 items-center justify-center rounded-full border border-[#E8E8E8] bg-white text-[#666]"
      >
        <BIcon name="bell" size={16} />
        {n > 0 && (
          <span
            className="absolute -right-1 -top-1 flex h-[18px] min-w-[18px] items-center justify-center rounded-full bg-[#DC2626] px-1 text-[10px] font-bold text-white"
            data-testid="alert-badge"
          >
            {badgeCount(n)}
          </span>
        )}
      </button>
      {open && (
        <>
          <div className="fixed inset-0 z-40" onClick={() => setOpen(false)} data-testid="alerts-backdrop" />
          {/* A small dialog beside the bell: Escape closes it, Tab stays in it, the focus goes back to the bell. */}
          <DialogFrame
            label="Alerts"
            onClose={() => setOpen(false)}
            overlayClassName="contents"
            className="absolute right-0 top-[48px] z-50 max-h-[400px] w-[360px] max-w-[calc(100vw-48px)] overflow-y-auto rounded-2xl border border-[#EFEFEF] bg-white p-4 shadow-lg"
          >
            <div className="flex flex-col" data-testid="alerts-list">
              <div className="mb-3 flex items-center justify-between">
                <h3 className="text-[14px] font-bold">Alerts</h3>
                <span
                  className="rounded-full px-2 py-0.5 text-[11px] font-semibold"
                  style={n > 0 ? { color: '#B91C1C', background: '#FEF2F2' } : { color: '#15803d', background: '#F0FDF4' }}
                >
                  {n} active
                </span>
              </div>
              {n === 0 ? (
                <div className="py-4 text-center text-[12px] text-[#6B6B6B]">No active alerts</div>
              ) : (
                alerts.map((a, i) => {
                  const when = a.timestamp ? localDate(a.timestamp) : ''
                  return (
                    <div key={i} className="border-t border-[#F5F5F5] py-2.5 first:border-t-0" data-testid="alert-row">
                      <div className="flex items-start gap-2">
                        <SeverityTag severity={a.severity} />
                        <span className="min-w-0 break-words text-[12px] text-[#1a1a1a]">{a.message}</span>
                      </div>
                      <div className="mt-1 text-[11px] text-[#6B6B6B]">
                        {a.product}
                        {when ? ` · ${when}` : ''}
                      </div>
                    </div>
                  )
                })
              )}
            </div>
          </DialogFrame>
        </>
      )}
    </div>
  )
}

function CommandBar() {
  const navigate = useNavigate()
  const [text, setText] = useState('')
  const voiceState = VoiceStore((s) => s.state)
  const wakeEnabled = VoiceStore((s) => s.wakeEnabled)
  const send = (value: string) => {
    const t = value.trim()
    if (!t) return
    void ChatStore.getState().sendMessage(t)
    setText('')
    navigate('/')
  }
  const listening = voiceState === 'listening'
  const mic: CSSProperties = listening
    ? { background: '#D4A843', color: '#fff', boxShadow: '0 0 0 2px #D4A843' }
    : wakeEnabled
      ? { background: '#FFF9EE', color: '#7A5C12' }
      : { background: '#F5F5F5', color: '#666' }
  return (
    <div className="rounded-2xl border border-[#EFEFEF] bg-white p-4" data-testid="command-bar">
      <div className="flex items-center gap-3">
        <button
          type="button"
          aria-label="Voice"
          onClick={() => void VoiceStore.getState().toggleWake()}
          className="flex h-11 w-11 shrink-0 items-center justify-center rounded-full"
          style={mic}
        >
          <BIcon name="mic" size={18} />
        </button>
        <input
          aria-label="Ask ORLO"
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') send(text)
          }}
          placeholder={`Ask ORLO anything... (or press ${PALETTE_KEYS})`}
          className="min-w-0 flex-1 bg-transparent text-[14px] outline-none placeholder:text-[#6B6B6B]"
        />
        <button
          type="button"
          aria-label="Send"
          onClick={() => send(text)}
          className="flex h-11 w-11 shrink-0 items-center justify-center rounded-full bg-[#D4A843] text-[#1a1a1a]"
        >
          <BIcon name="send" size={16} />
        </button>
      </div>
      <div className="mt-3 flex flex-wrap gap-2">
        {QUICK_PROMPTS.map((p) => (
          <button
            key={p}
            type="button"
            onClick={() => send(p)}
            className="rounded-full border border-[#E8E8E8] bg-white px-3 py-1.5 text-[12px] text-[#666] hover:border-[#D4A843]"
          >
            {p}
          </button>
        ))}
      </div>
    </div>
  )
}

export function DashboardPage() {
  const navigate = useNavigate()
  useMinuteTick()
  const user = AuthStore((s) => s.session.data?.user ?? null)
  const lastSync = SyncStore((s) => s.lastSync.data ?? null)
  const syncStatusError = SyncStore((s) => (s.lastSync.status === 'failed' && s.lastSync.data === undefined ? s.lastSync.error : null))
  const isSyncing = SyncStore((s) => s.isSyncing)
  const syncFailure = useSyncFailure()
  const syncProgress = useSlowSyncProgress()
  const platformAvailable = VoiceStore((s) => s.platformAvailable)
  const wakeEnabled = VoiceStore((s) => s.wakeEnabled)
  const summary = ClientStore((s) => s.summary.data ?? null)
  const isLoading = ClientStore(clientDataLoading)
  const failure = ClientStore(clientDataFailure)
  const catalog = useProductCatalog()

  useEffect(() => {
    SyncStore.getState().setSyncMode('active')
    void ClientStore.getState().fetchClients()
    return () => SyncStore.getState().setSyncMode('normal')
  }, [])
  useActiveClientData({ withActions: true })

  const alerts = summary?.alerts ?? []
  const metrics = summary?.metrics ?? []
  const shown = catalog.subscribedProducts.slice(0, 3)
  const synced = lastSync ? timeSince(lastSync) : ''
  const columns = shown.length > 0 ? `repeat(${shown.length}, minmax(0, 1fr)) 300px` : 'minmax(0, 1fr) 300px'

  return (
    <div className="h-full overflow-y-auto" data-testid="dashboard">
      <header className="flex flex-wrap items-start justify-between gap-4 px-5 pb-5 pt-6 sm:px-10">
        <div className="min-w-0">
          <h1 className="font-display text-[22px] font-bold text-[#1a1a1a]">Dashboard</h1>
          <p className="mt-1 text-[13px] text-[#666]">
            Welcome back, {user?.first_name || 'there'}. Here's what's happening across your products.
          </p>
        </div>
        <div className="flex flex-wrap items-center gap-3">
          {platformAvailable && (
            // An on/off switch, drawn as one: a chevron would promise a menu it does not open.
            <button
              type="button"
              role="switch"
              aria-checked={wakeEnabled}
              onClick={() => void VoiceStore.getState().toggleWake()}
              className="flex items-center gap-1.5 rounded-full border px-3 py-1.5 text-[12px] text-[#1a1a1a]"
              style={wakeEnabled ? { borderColor: '#D4A843', background: '#FFF9EE' } : { borderColor: '#E8E8E8', background: '#fff' }}
            >
              <BIcon name="list" size={14} />
              Listening mode
              <span
                aria-hidden="true"
                className="relative ml-0.5 h-3.5 w-6 shrink-0 rounded-full transition-colors"
                style={{ background: wakeEnabled ? '#7A5C12' : '#8A8A8A' }}
              >
                <span className="absolute top-0.5 h-2.5 w-2.5 rounded-full bg-white transition-all" style={{ left: wakeEnabled ? 12 : 2 }} />
              </span>
            </button>
          )}
          <div className="flex items-center gap-2 text-[12px] text-[#666]">
            {/* After a failed sync the time is the last one that worked, said so beside the failure. */}
            {synced && <span data-testid="synced">{syncFailure ? `Last good sync ${synced}` : `Synced ${synced}`}</span>}
            {syncProgress && (
              <span role="status" data-testid="sync-progress">
                {syncProgress}
              </span>
            )}
            {syncFailure && (
              <span className="min-w-0 break-words text-[#B42318]" role="alert" data-testid="sync-failed">
                <SyncFailureText lead="Sync failed" error={syncFailure} />
              </span>
            )}
            {syncStatusError && (
              <span className="min-w-0 break-words text-[#B42318]" role="alert" data-testid="sync-status-error">
                <ErrorText text={syncStatusError} />
              </span>
            )}
            <button
              type="button"
              aria-label="Sync now"
              disabled={isSyncing}
              onClick={() => void SyncStore.getState().syncNow()}
              className="flex h-9 w-9 items-center justify-center rounded-full border border-[#E8E8E8] bg-white text-[#666] disabled:opacity-50"
            >
              <BIcon name="refresh" size={15} className={isSyncing ? 'animate-spin' : ''} />
            </button>
          </div>
          <AlertsBell alerts={alerts} />
          <div className="flex items-center gap-2.5 border-l border-[#E8E8E8] pl-3">
            <span className="flex h-8 w-8 shrink-0 items-center justify-center rounded-full bg-[#D4A843] text-[12px] font-bold text-[#1a1a1a]" data-testid="initials">
              {initials(user?.first_name, user?.last_name)}
            </span>
            <div className="min-w-0">
              <div className="max-w-[180px] wrap-anywhere text-[12px] font-medium text-[#1a1a1a]">{user?.email ?? ''}</div>
              <div className="text-[11px] text-[#6B6B6B]">Account</div>
            </div>
          </div>
        </div>
      </header>

      <div className="flex flex-col gap-5 px-5 pb-10 sm:px-10">
        <DashboardVoicePanel />
        {failure && shown.length > 0 && <LoadError message={failure} onRetry={retryClientData} />}
        <div className="grid grid-cols-1 gap-4 min-[1100px]:grid-cols-[var(--dash-cols)]" style={{ '--dash-cols': columns } as CSSProperties}>
          {shown.length > 0 ? (
            shown.map((p) => (
              <ProductSummaryCard
                key={p.slug}
                product={p}
                metrics={metrics.filter((m) => m.product === p.slug)}
                onDetails={() => navigate(`/product/${encodeURIComponent(p.slug)}`)}
              />
            ))
          ) : (
            <div className="flex min-h-[180px] flex-col items-center justify-center gap-3 rounded-2xl border border-[#EFEFEF] bg-white p-6" data-testid="no-products">
              {isLoading ? (
                <>
                  <div className="h-4 w-2/3 animate-pulse rounded bg-[#EFEFEF]" data-testid="placeholder" />
                  <div className="h-4 w-1/2 animate-pulse rounded bg-[#EFEFEF]" data-testid="placeholder" />
                </>
              ) : failure ? (
                <LoadError message={failure} onRetry={retryClientData} />
              ) : (
                <SyncOrEmpty>
                  <div className="text-[14px] text-[#666]">No active products yet</div>
                  <button type="button" onClick={() => navigate('/intelligence')} className="text-[13px] font-medium text-[#7A5C12]">
                    Browse products →
                  </button>
                </SyncOrEmpty>
              )}
            </div>
          )}
          <div className="flex flex-col gap-4">
            <TasksPanel />
            <QueuedActionsCard />
          </div>
        </div>
        <CommandBar />
      </div>
    </div>
  )
}

