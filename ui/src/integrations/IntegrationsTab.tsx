// The settings page's integrations: one card per integration, connect and disconnect, and
// custom integrations.
import { useEffect, useState } from 'react'
import { ToastStore } from '../frame/toasts'
import { OutlineIcon } from '../frame/widgets/icons'
import { Card, DashedButton, fieldClass, FormButtons } from '../frame/widgets/controls'
import type { Integration } from '../config/settingsDocument'
import { KeyStorageStore, unregistered } from '../config/keyStorageStore'
import { SettingsStore } from '../config/settingsStore'
import { IntegrationConnectDialog, KindMark } from './IntegrationConnectDialog'
import { connectionKind, customIntegration, SWITCH_OFF, type KindId } from './integrationKinds'

/**
 * Marks the integration disconnected and switches off the servers its connection runs, saying
 * what was done. A save that fails leaves its step as stored and ends the disconnect there; the
 * settings store's toast says why.
 */
export async function disconnectIntegration(integration: Integration) {
  const store = SettingsStore.getState()
  // Not saved: it stays connected, and its servers stay as they are.
  if (!(await store.setIntegrationConnected(integration.id, false))) return
  const on = (SWITCH_OFF[integration.type as KindId] ?? []).filter(
    (id) => SettingsStore.getState().mcpServers.find((s) => s.id === id)?.enabled,
  )
  // Each is saved switched off without a server sync, so one sync stops them together instead
  // of each sync starting the ones not yet switched off.
  let off = 0
  while (off < on.length && (await store.updateMcpServer(on[off], { enabled: false }))) off++
  if (off > 0) await store.syncServers()
  const left = on.slice(off).map((id) => SettingsStore.getState().mcpServers.find((s) => s.id === id)?.name ?? id)
  if (left.length === 0) {
    ToastStore.getState().addToast({ message: `${integration.name} disconnected`, type: 'info' })
    return
  }
  const names = left.length === 1 ? left[0] : `${left.slice(0, -1).join(', ')} and ${left[left.length - 1]}`
  ToastStore.getState().addToast({
    message: `${integration.name} disconnected, but ${names} ${left.length === 1 ? 'is' : 'are'} still switched on`,
    type: 'error',
  })
}

export function IntegrationsTab() {
  const integrations = SettingsStore((s) => s.integrations)
  const toggleIntegration = SettingsStore((s) => s.toggleIntegration)
  const removeIntegration = SettingsStore((s) => s.removeIntegration)
  const addIntegration = SettingsStore((s) => s.addIntegration)
  const setConnected = SettingsStore((s) => s.setIntegrationConnected)
  const registrations = KeyStorageStore((s) => s.registrations)
  useEffect(() => {
    void KeyStorageStore.getState().ensure()
  }, [])
  const [dialog, setDialog] = useState<Integration | null>(null)
  const [formOpen, setFormOpen] = useState(false)
  const [name, setName] = useState('')
  const [services, setServices] = useState('')

  const add = () => {
    const entry = customIntegration(name, services)
    if (!entry) return
    void addIntegration(entry)
    setName('')
    setServices('')
    setFormOpen(false)
  }

  return (
    <>
      {integrations.map((i) => {
        // A service this build cannot connect is never shown as connected, whatever an older run saved.
        const unavailable = unregistered(registrations, i.type)
        const connected = i.connected && !unavailable
        return (
        <section
          key={i.id}
          data-testid={`integration-${i.id}`}
          className="rounded-2xl border border-[#E8E8E8] bg-white p-5"
        >
          <div className="flex items-center gap-3">
            <span
              className="flex h-10 w-10 shrink-0 items-center justify-center rounded-xl"
              style={{ background: connected ? '#F0FDF4' : '#F5F5F5', color: connected ? '#15803d' : '#666' }}
            >
              {i.type === 'google' || i.type === 'microsoft' ? <KindMark type={i.type} size={20} /> : <OutlineIcon name="link" size={20} />}
            </span>
            <div className="min-w-0 flex-1">
              <div className="truncate text-[14px] font-medium text-[#1a1a1a]">{i.name}</div>
              <div className="text-[12px]" style={{ color: connected ? '#15803d' : '#666' }}>
                {connected ? 'Connected' : unavailable ? 'Not available in this build' : 'Not connected'}
              </div>
            </div>
            {i.type === 'custom' && (
              <button type="button" onClick={() => void removeIntegration(i.id)} className="text-[12px] text-[#B91C1C] hover:underline">
                Remove
              </button>
            )}
            {connected ? (
              <button
                type="button"
                onClick={() => void disconnectIntegration(i)}
                className="rounded-lg bg-[#FEF2F2] px-3 py-1.5 text-[13px] font-medium text-[#B91C1C]"
              >
                Disconnect
              </button>
            ) : (
              <button
                type="button"
                onClick={() => (connectionKind(i.type) ? setDialog(i) : void toggleIntegration(i.id))}
                className="rounded-lg bg-[#D4A843] px-3 py-1.5 text-[13px] font-medium text-[#1a1a1a]"
              >
                Connect
              </button>
            )}
          </div>
          {connected && i.services.length > 0 && (
            <div className="mt-3 flex flex-wrap gap-1.5">
              {i.services.map((s) => (
                <span key={s} className="rounded-full bg-[#F0FDF4] px-2.5 py-0.5 text-[11px] font-medium text-[#15803d]">
                  {s}
                </span>
              ))}
            </div>
          )}
        </section>
        )
      })}
      {formOpen ? (
        <Card title="Add Custom Integration">
          <div className="mt-4 flex flex-col gap-2">
            <input
              aria-label="Integration name"
              className={fieldClass}
              placeholder="Integration name (e.g. Notion, Jira)"
              value={name}
              onChange={(e) => setName(e.target.value)}
            />
            <input
              aria-label="Services"
              className={fieldClass}
              placeholder="Services, comma-separated (e.g. Boards, Issues)"
              value={services}
              onChange={(e) => setServices(e.target.value)}
            />
          </div>
          <FormButtons
            confirm="Add"
            onConfirm={add}
            onCancel={() => {
              setName('')
              setServices('')
              setFormOpen(false)
            }}
          />
        </Card>
      ) : (
        <DashedButton onClick={() => setFormOpen(true)}>Add Custom Integration</DashedButton>
      )}
      {dialog && (
        <IntegrationConnectDialog
          integration={dialog}
          onClose={() => setDialog(null)}
          onConnected={() => {
            void setConnected(dialog.id, true)
            setDialog(null)
          }}
        />
      )}
    </>
  )
}
