// Views of other areas that the Connections page shows: the Local Apps tab, the webhooks
// view, the integration connect dialog and the custom automation editor. They are built in
// their own areas; until one is in place its tab or overlay says so plainly.
import type { Integration } from '../settings/settingsDocument'
import { Modal, whiteButton } from './ui'

function NotHere({ what }: { what: string }) {
  return <p className="rounded-xl border border-dashed border-[#E0E0E0] bg-white p-8 text-center text-[13px] text-[#8a8a8a]">{what} is not available in this build.</p>
}

export function LocalAppsView() {
  return <NotHere what="The list of local applications" />
}

export function WebhooksView() {
  return <NotHere what="Webhooks" />
}

export function IntegrationConnectDialog({
  integration,
  onClose,
}: {
  integration: Integration
  onConnected: () => void
  onClose: () => void
}) {
  return (
    <Modal width={480} label={`Connect ${integration.name}`} padded>
      <h2 className="font-display text-[17px] font-bold text-[#1a1a1a]">Connect {integration.name}</h2>
      <p className="mt-2 text-[13px] text-[#6b6b6b]">Connecting this integration is not available in this build.</p>
      <div className="mt-5 flex justify-end">
        <button type="button" className={whiteButton} onClick={onClose}>
          Close
        </button>
      </div>
    </Modal>
  )
}

export function CustomAutomationEditor({ onClose }: { onClose: () => void }) {
  return (
    <div className="flex h-full flex-col items-start gap-4 p-10">
      <NotHere what="The custom automation editor" />
      <button type="button" className={whiteButton} onClick={onClose}>
        Close
      </button>
    </div>
  )
}
