// The dialog that connects an integration: it writes the credential files through the back end
// and configures the integration's tool servers. A build without the service's client
// registration says so and offers no connection; Slack's dialog tells the user what is left to
// do in the browser and lets them close it.
import { useEffect, useRef, useState } from 'react'
import { errorText } from '../frame/bridge'
import { ToastStore } from '../frame/toasts'
import type { Integration } from '../config/settingsDocument'
import { Modal } from '../frame/widgets/controls'
import { GoogleMark, MicrosoftMark, OutlineIcon, SlackMark } from '../frame/widgets/icons'
import { KeyStorageNote } from '../config/KeyStorageNote'
import { KeyStorageStore, unregistered } from '../config/keyStorageStore'
import { connectWithFiles, openSlackAuthorization } from './integrationConnect'
import { CONNECTION_KINDS, type KindId } from './integrationKinds'

export function KindMark({ type, size = 18 }: { type: string; size?: number }) {
  if (type === 'google') return <GoogleMark size={size} />
  if (type === 'microsoft') return <MicrosoftMark size={size} />
  if (type === 'slack') return <SlackMark size={size} />
  return <OutlineIcon name="link" size={size} />
}

export function IntegrationConnectDialog({
  integration,
  onClose,
  onConnected,
}: {
  integration: Integration
  onClose: () => void
  onConnected: () => void
}) {
  const [view, setView] = useState<'ready' | 'installing' | 'browser' | 'done'>('ready')
  const [error, setError] = useState('')
  const alive = useRef(true)
  useEffect(
    () => () => {
      alive.current = false
    },
    [],
  )
  const registrations = KeyStorageStore((s) => s.registrations)
  useEffect(() => {
    void KeyStorageStore.getState().ensure()
  }, [])
  const kindId = integration.type as KindId
  const kind = (CONNECTION_KINDS as Record<string, (typeof CONNECTION_KINDS)[KindId]>)[integration.type]
  const cannotConnect = unregistered(registrations, integration.type)

  if (!kind) {
    return (
      <Modal width={380} label="Integration Not Available" onClose={onClose} onBackdrop={onClose}>
        <div className="p-6 text-center">
          <h2 className="font-display text-[16px] font-semibold text-[#1a1a1a]">Integration Not Available</h2>
          <p className="mt-2 text-[13px] text-[#666]">This integration type is not yet supported.</p>
          <button type="button" onClick={onClose} className="mt-4 rounded-lg border border-[#E8E8E8] px-4 py-1.5 text-[13px]">
            Close
          </button>
        </div>
      </Modal>
    )
  }

  const connect = async () => {
    setView('installing')
    setError('')
    const toast = ToastStore.getState().addToast
    try {
      if (kindId === 'slack') {
        await openSlackAuthorization()
        if (!alive.current) return
        // Nothing answers Slack's redirect yet, so the dialog cannot learn when the user is done.
        setView('browser')
        toast({ message: 'Complete Slack authorization in your browser', type: 'info' })
        return
      }
      await connectWithFiles(kindId, integration)
      if (!alive.current) return
      setView('done')
      toast({ message: `${integration.name} connected — sign in when prompted by the browser`, type: 'success' })
      setTimeout(() => {
        if (alive.current) onConnected()
      }, 1500)
    } catch (e) {
      if (!alive.current) return
      setError(errorText(e))
      setView('ready')
    }
  }

  return (
    <Modal width={560} maxHeight="85vh" label={kind.title} onClose={onClose} onBackdrop={onClose}>
      <div className="flex shrink-0 items-start gap-3 border-b border-[#F0F0F0] p-5">
        <div className="min-w-0 flex-1">
          <h2 className="font-display text-[17px] font-semibold text-[#1a1a1a]">{kind.title}</h2>
          <p className="mt-1 text-[13px] text-[#666]">{kind.description}</p>
        </div>
        <button type="button" aria-label="Close" onClick={onClose} className="rounded-md p-1 text-[#666] hover:bg-[#F5F5F5]">
          <OutlineIcon name="x" />
        </button>
      </div>
      <div className="min-h-0 overflow-y-auto">
        {view === 'ready' && (
          <>
            <div className="p-5">
              <div className="rounded-xl border border-[#F0F0F0] bg-[#FAFAFA] p-4">
                <div className="flex items-center gap-2 text-[13px] font-semibold text-[#1a1a1a]">
                  <KindMark type={integration.type} />
                  What ORLO will access
                </div>
                <div className="mt-3 grid grid-cols-2 gap-3">
                  {kind.access.map(([name, description]) => (
                    <div key={name}>
                      <div className="text-[13px] font-medium text-[#1a1a1a]">{name}</div>
                      <div className="text-[12px] text-[#666]">{description}</div>
                    </div>
                  ))}
                </div>
              </div>
              {cannotConnect ? (
                <div role="alert" data-testid="integration-unavailable" className="mt-4 rounded-lg border border-[#FDE68A] bg-[#FFFBEB] p-3 text-[12px] leading-relaxed text-[#92400E]">
                  {`This build of ORLO Desktop cannot connect ${integration.name}: it has no ${kind.providerWord} client registration. `}
                  {'A build made with one can connect it; nothing here has been changed.'}
                </div>
              ) : (
                <>
                  <p className="mt-4 text-[12px] leading-relaxed text-[#666]">
                    {'When you click Connect, a browser window will open for you to sign in with '}
                    {kind.providerWord}
                    {' and approve access. Your credentials are stored locally on this device — never sent to Vantel servers.'}
                  </p>
                  <KeyStorageNote className="mt-3" />
                </>
              )}
              {registrations.status === 'failed' && <p role="alert" className="mt-3 break-words text-[12px] text-[#B42318]">{registrations.error}</p>}
              {error && (
                <div role="alert" className="mt-3 rounded-lg border border-[#FECACA] bg-[#FEF2F2] p-3 text-[12px] text-[#991b1b]">
                  {error}
                </div>
              )}
            </div>
            <div className="flex flex-wrap items-center gap-2 border-t border-[#F0F0F0] p-4">
              <span className="flex-1 text-[12px] text-[#666]">You can disconnect at any time from Settings.</span>
              <button type="button" onClick={onClose} className="rounded-lg border border-[#E8E8E8] px-4 py-1.5 text-[13px] text-[#444]">
                {cannotConnect ? 'Close' : 'Cancel'}
              </button>
              {!cannotConnect && (
                <button type="button" onClick={() => void connect()} className="rounded-lg bg-[#D4A843] px-4 py-1.5 text-[13px] font-medium text-[#1a1a1a]">
                  {`Connect with ${kind.providerWord}`}
                </button>
              )}
            </div>
          </>
        )}
        {view === 'installing' && (
          <div className="flex flex-col items-center gap-2 p-10 text-center">
            <span className="h-8 w-8 animate-spin rounded-full border-2 border-[#E8E8E8] border-t-[#D4A843]" />
            <div className="mt-2 text-[14px] font-medium text-[#1a1a1a]">
              {integration.id === 'google-workspace' ? 'Setting up Google Workspace...' : 'Configuring MCP servers...'}
            </div>
            <div className="text-[12px] text-[#666]">
              {integration.id === 'google-workspace'
                ? 'Your browser will open for Google sign-in shortly.'
                : 'Servers will start automatically once configured.'}
            </div>
          </div>
        )}
        {view === 'browser' && (
          <div className="flex flex-col items-center gap-3 p-8 text-center" data-testid="slack-browser-step">
            <span className="flex h-10 w-10 items-center justify-center rounded-full bg-[#F0EBE0]">
              <KindMark type="slack" size={20} />
            </span>
            <div className="text-[14px] font-medium text-[#1a1a1a]">Finish in your browser</div>
            <p className="max-w-[440px] text-[12px] leading-relaxed text-[#666]">
              Slack's authorization page has opened in your browser: choose your workspace there and approve ORLO. This
              window cannot tell when you have finished, so Slack stays not connected here. To use Slack afterwards,
              switch on the Slack server under Connections, MCP Servers: it asks for the bot token, and the team ID goes
              under the server's Credentials.
            </p>
            <button type="button" onClick={onClose} className="mt-1 rounded-lg border border-[#E8E8E8] px-4 py-1.5 text-[13px] text-[#444]">
              Close
            </button>
          </div>
        )}
        {view === 'done' && (
          <div className="flex flex-col items-center gap-2 p-10 text-center">
            <span className="flex h-10 w-10 items-center justify-center rounded-full bg-[#F0FDF4] text-[#15803d]">
              <OutlineIcon name="check" />
            </span>
            <div className="text-[14px] font-medium text-[#1a1a1a]">{`${integration.name} connected`}</div>
            <div className="text-[12px] text-[#666]">
              {kindId === 'slack'
                ? 'ORLO can now read and send messages in your Slack workspace.'
                : `When you first use a ${kind.providerWord} feature, your browser will open to authorize access with your account.`}
            </div>
          </div>
        )}
      </div>
    </Modal>
  )
}
