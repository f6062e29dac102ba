// The automations of the chosen site: build, edit, switch, run and delete them, see their
// runs, or start from a template.
import { useEffect, useState } from 'react'
import { SiteStore } from '../account/siteStore'
import { AutomationCard } from './AutomationCard'
import { AutomationForm, emptyForm, type FormState } from './AutomationForm'
import { AutomationIcon } from './AutomationIcon'
import {
  automationTemplates,
  countText,
  formAutomation,
  hasMcpAction,
  shownAutomations,
  triggerKinds,
  triggerLabel,
  type Automation,
  type AutomationTemplate,
} from './automationRules'
import { AutomationStore, automationsOf, startAutomationListener } from './automationStore'
import { LoadError } from '../frame/widgets/LoadView'
import { ConfirmDialog } from './ConfirmDialog'
import { goldButton } from './fields'

export function AutomationsPage() {
  const siteDomain = SiteStore((s) => s.activeSiteDomain) ?? ''
  const automations = AutomationStore(automationsOf)
  const list = AutomationStore((s) => s.automations)
  const isLoading = list.status === 'loading'
  const [form, setForm] = useState<FormState | null>(null)
  const [toDelete, setToDelete] = useState<Automation | null>(null)
  const store = AutomationStore.getState

  useEffect(() => {
    startAutomationListener()
    void store().fetchAutomations()
  }, [store])

  const shown = shownAutomations(automations, siteDomain)

  const save = () => {
    if (!form || !form.name.trim()) return
    const fields = formAutomation(form)
    if (form.editingId) void store().updateAutomation(form.editingId, fields)
    else void store().createAutomation({ ...fields, enabled: true })
    setForm(null)
  }

  const edit = (a: Automation) =>
    setForm({
      editingId: a.id,
      name: a.name,
      description: a.description,
      triggerType: a.trigger?.type ?? 'schedule',
      triggerConfig: { ...(a.trigger?.config ?? {}) },
      actions: a.actions?.length ? a.actions.map((x) => ({ type: x.type, config: { ...x.config } })) : [{ type: 'notification', config: {} }],
      site: a.site || '',
    })

  const useTemplate = (t: AutomationTemplate) =>
    void store().createAutomation({
      name: t.name,
      description: t.description,
      trigger: structuredClone(t.trigger),
      actions: structuredClone(t.actions),
      enabled: true,
      site: siteDomain,
    })

  return (
    <div className="h-full overflow-y-auto bg-[#F8F8F8]">
      <div className="mx-auto flex max-w-[960px] flex-col gap-5 px-6 py-8 min-[900px]:px-10">
        <header className="flex flex-wrap items-start justify-between gap-3">
          <div className="min-w-0">
            <h1 className="font-display text-[24px] font-bold text-[#1a1a1a]">Automations</h1>
            <p className="mt-1 text-[13px] text-[#666]">
              Build workflows that run on autopilot — mix triggers, actions, and MCP server tools.
              {siteDomain && (
                <span className="ml-2 inline-block rounded-full bg-[#DBEAFE] px-2 py-0.5 text-[11px] font-medium text-[#1D4ED8]">
                  {siteDomain}
                </span>
              )}
            </p>
          </div>
          <button type="button" className={goldButton} onClick={() => setForm(emptyForm(siteDomain))}>
            + New Automation
          </button>
        </header>

        {form && (
          <AutomationForm form={form} siteDomain={siteDomain} onChange={setForm} onSave={save} onCancel={() => setForm(null)} />
        )}

        {isLoading ? (
          <div className="flex justify-center py-10" role="status" aria-label="Loading automations">
            <span className="h-7 w-7 animate-spin rounded-full border-2 border-[#D4A843] border-t-transparent" />
          </div>
        ) : list.status === 'failed' ? (
          <LoadError message={list.error} onRetry={() => void store().fetchAutomations()} />
        ) : (
          shown.length > 0 && (
            <div className="flex flex-col gap-3">
              {shown.map((a) => (
                <AutomationCard key={a.id} automation={a} onEdit={() => edit(a)} onDelete={() => setToDelete(a)} />
              ))}
            </div>
          )
        )}

        <section>
          <h2 className="font-display text-[16px] font-bold text-[#1a1a1a]">
            {shown.length > 0 ? 'Add from Templates' : 'Quick Start Templates'}
          </h2>
          <p className="mt-1 text-[13px] text-[#666]">One-click templates to get started. Includes MCP-powered automations.</p>
          <div className="mt-3 grid grid-cols-1 gap-3 min-[700px]:grid-cols-2">
            {automationTemplates.map((t) => (
              <TemplateCard key={t.name} template={t} onUse={() => useTemplate(t)} />
            ))}
          </div>
        </section>
      </div>

      {toDelete && (
        <ConfirmDialog
          title="Delete automation?"
          message={`"${toDelete.name}" and its run history will be deleted. This cannot be undone.`}
          onCancel={() => setToDelete(null)}
          onConfirm={() => {
            void store().deleteAutomation(toDelete.id)
            setToDelete(null)
          }}
        />
      )}
    </div>
  )
}

function TemplateCard({ template: t, onUse }: { template: AutomationTemplate; onUse: () => void }) {
  const mcp = hasMcpAction(t.actions)
  const icon = triggerKinds.find((k) => k.type === t.trigger.type)?.icon ?? 'clock'
  return (
    <div className="flex gap-3 rounded-2xl border border-[#EFEFEF] bg-white p-4" data-testid="template-card">
      <span
        className="flex h-10 w-10 shrink-0 items-center justify-center rounded-xl"
        style={mcp ? { color: '#7C3AED', background: '#EDE9FE' } : { color: '#7A5C12', background: '#F0EBE0' }}
      >
        <AutomationIcon name={icon} size={18} />
      </span>
      <div className="flex min-w-0 flex-1 flex-col">
        <span className="text-[14px] font-semibold text-[#1a1a1a]">{t.name}</span>
        <span className="text-[12px] text-[#666]">{t.description}</span>
        <div className="mt-2 flex flex-wrap items-center gap-1.5 text-[11px] text-[#666]">
          <span>{triggerLabel(t.trigger.type)}</span>
          <span>→</span>
          <span>{countText(t.actions.length, 'action')}</span>
          {mcp && <span className="rounded-full bg-[#EDE9FE] px-2 py-0.5 text-[10px] font-bold text-[#7C3AED]">MCP</span>}
          <button
            type="button"
            aria-label={`Use template ${t.name}`}
            onClick={onUse}
            className="ml-auto text-[12px] font-semibold text-[#7A5C12] hover:underline"
          >
            Use template
          </button>
        </div>
      </div>
    </div>
  )
}
