// A modal question before something that cannot be undone (deleting an automation or a
// definition): nothing happens until the user confirms.
import { useRef } from 'react'
import { DialogFrame } from '../frame/widgets/DialogFrame'

export function ConfirmDialog({
  title,
  message,
  confirmLabel = 'Delete',
  onConfirm,
  onCancel,
}: {
  title: string
  message: string
  confirmLabel?: string
  onConfirm: () => void
  onCancel: () => void
}) {
  const cancelRef = useRef<HTMLButtonElement>(null)
  return (
    <DialogFrame
      role="alertdialog"
      label={title}
      onClose={onCancel}
      onBackdrop={onCancel}
      initialFocus={cancelRef}
      overlayClassName="fixed inset-0 z-50 flex items-center justify-center bg-black/30 p-6"
      className="w-full max-w-[380px] rounded-2xl bg-white p-5 shadow-xl"
    >
      <h2 className="font-display text-[16px] font-bold text-[#1a1a1a]">{title}</h2>
      <p className="mt-2 break-words text-[13px] text-[#555]">{message}</p>
      <div className="mt-5 flex justify-end gap-2">
        <button
          ref={cancelRef}
          type="button"
          onClick={onCancel}
          className="rounded-lg border border-[#E8E8E8] px-3.5 py-1.5 text-[13px] text-[#555] hover:bg-[#F5F5F5]"
        >
          Cancel
        </button>
        <button
          type="button"
          onClick={onConfirm}
          className="rounded-lg bg-[#DC2626] px-3.5 py-1.5 text-[13px] font-semibold text-white hover:bg-[#B91C1C]"
        >
          {confirmLabel}
        </button>
      </div>
    </DialogFrame>
  )
}
