// The editor of a custom automation definition: a template, the details, the tools and the
// form of one tool. It fills the panel that holds it and calls only the store's save.
import { useState } from 'react'
import { AutomationIcon } from './AutomationIcon'
import { ConfirmDialog } from './ConfirmDialog'
import {
  BLANK_TEMPLATE,
  customAutomationTemplates,
  CustomAutomationStore,
  definitionFromTemplate,
  idFromName,
  inputList,
  toolNameOf,
  type CustomAutomationDefinition,
  type CustomAutomationTemplate,
  type CustomTool,
  type InputType,
  type ToolScripts,
} from './customAutomations'
import { AreaField, goldButton, inputClass, plainButton, TextField } from './fields'

type Step = 'template' | 'details' | 'tools' | 'tool'

export function CustomAutomationEditor({
  onClose,
  definition,
}: {
  onClose: () => void
  definition?: CustomAutomationDefinition
}) {
  const [step, setStep] = useState<Step>(definition ? 'details' : 'template')
  const [def, setDef] = useState<CustomAutomationDefinition>(
    () => definition ?? definitionFromTemplate(BLANK_TEMPLATE, null),
  )
  // A blank definition that is not being edited takes its id from its name.
  const [idFollowsName, setIdFollowsName] = useState(false)
  const [tool, setTool] = useState<{ index: number | null; value: CustomTool } | null>(null)

  const choose = (t: CustomAutomationTemplate) => {
    setDef(definitionFromTemplate(t, definition?.id ?? null))
    setIdFollowsName(!definition && t === BLANK_TEMPLATE)
    setStep('details')
  }

  const saveAutomation = () => {
    const final = def.id ? def : { ...def, id: idFromName(def.name) }
    void CustomAutomationStore.getState().save(final)
    onClose()
  }

  return (
    <div className="h-full overflow-y-auto bg-[#F8F8F8]" data-testid="custom-automation-editor">
      <div className="mx-auto flex max-w-[960px] flex-col gap-4 px-6 py-8 min-[900px]:px-10">
        {step === 'template' && (
          <>
            <StepHead title="Create Custom Automation">
              <button type="button" className={plainButton} onClick={onClose}>
                Cancel
              </button>
            </StepHead>
            <p className="text-[13px] text-[#666]">Choose a template to start with, or build from scratch.</p>
            <div className="grid gap-3" style={{ gridTemplateColumns: 'repeat(auto-fill, minmax(260px, 1fr))' }}>
              {customAutomationTemplates.map((t) => (
                <button
                  key={t.label}
                  type="button"
                  onClick={() => choose(t)}
                  className="flex flex-col gap-1 rounded-2xl border border-[#EFEFEF] bg-white p-4 text-left hover:border-[#D4A843]"
                >
                  <span className="text-[14px] font-semibold text-[#1a1a1a]">{t.label}</span>
                  <span className="text-[12px] text-[#666]">{t.description}</span>
                  {t.tools.length > 0 && (
                    <span className="mt-1 text-[12px] font-medium text-[#7A5C12]">{t.tools.length} tools included</span>
                  )}
                </button>
              ))}
            </div>
          </>
        )}

        {step === 'details' && (
          <>
            <StepHead title="Automation Details">
              <button type="button" className={plainButton} onClick={() => setStep('template')}>
                Back
              </button>
              <button type="button" className={goldButton} disabled={!def.name} onClick={() => setStep('tools')}>
                Next: Tools
              </button>
            </StepHead>
            <div className="flex flex-col gap-3 rounded-2xl border border-[#EFEFEF] bg-white p-5">
              <TextField
                label="Name"
                value={def.name}
                placeholder="e.g., Ableton Live"
                onChange={(v) => setDef({ ...def, name: v, ...(idFollowsName ? { id: idFromName(v) } : {}) })}
              />
              <TextField
                label="Application Name (as it appears in OS)"
                value={def.app}
                placeholder="e.g., Ableton Live 12"
                onChange={(v) => setDef({ ...def, app: v })}
              />
              <TextField
                label="Description"
                value={def.description}
                placeholder="What does this automation control?"
                onChange={(v) => setDef({ ...def, description: v })}
              />
            </div>
          </>
        )}

        {step === 'tools' && (
          <>
            <StepHead title={`Tools for ${def.name || 'Custom Automation'}`}>
              <button type="button" className={plainButton} onClick={() => setStep('details')}>
                Back
              </button>
              <button
                type="button"
                className={plainButton}
                onClick={() => {
                  setTool({ index: null, value: { name: '', description: '', inputs: [], scripts: {} } })
                  setStep('tool')
                }}
              >
                + Add Tool
              </button>
              <button
                type="button"
                className={goldButton}
                disabled={!def.name || def.tools.length === 0}
                onClick={saveAutomation}
              >
                Save Automation
              </button>
            </StepHead>
            <p className="text-[13px] text-[#666]">
              Each tool becomes an action the AI can perform. Use <code className="font-mono text-[12px]">{'{{variable}}'}</code>{' '}
              in scripts to insert parameter values.
            </p>
            {def.tools.length === 0 ? (
              <p className="rounded-2xl border border-dashed border-[#E0E0E0] bg-white p-6 text-center text-[13px] text-[#666]">
                No tools yet. Click "+ Add Tool" to define what this automation can do.
              </p>
            ) : (
              <ul className="flex flex-col gap-2">
                {def.tools.map((t, i) => (
                  <li
                    key={i}
                    className="flex items-start gap-3 rounded-xl border border-[#EFEFEF] bg-white px-4 py-3"
                    data-testid="custom-tool-row"
                  >
                    <div className="min-w-0 flex-1">
                      <div className="break-all font-mono text-[13px] font-semibold text-[#1a1a1a]">{t.name}</div>
                      <div className="text-[12px] text-[#666]">
                        {t.description}
                        {t.inputs.length > 0 && <span className="ml-1.5 text-[#7A5C12]">{inputList(t)}</span>}
                      </div>
                    </div>
                    <button
                      type="button"
                      className="text-[12px] text-[#666] hover:text-[#7A5C12]"
                      onClick={() => {
                        setTool({ index: i, value: structuredClone(t) })
                        setStep('tool')
                      }}
                    >
                      Edit
                    </button>
                    <button
                      type="button"
                      className="text-[12px] text-[#666] hover:text-[#B91C1C]"
                      onClick={() => setDef({ ...def, tools: def.tools.filter((_, j) => j !== i) })}
                    >
                      Delete
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </>
        )}

        {step === 'tool' && tool && (
          <ToolForm
            tool={tool.value}
            isNew={tool.index === null}
            onChange={(value) => setTool({ ...tool, value })}
            onCancel={() => {
              setTool(null)
              setStep('tools')
            }}
            onSave={() => {
              const tools =
                tool.index === null ? [...def.tools, tool.value] : def.tools.map((t, j) => (j === tool.index ? tool.value : t))
              setDef({ ...def, tools })
              setTool(null)
              setStep('tools')
            }}
          />
        )}
      </div>
    </div>
  )
}

function StepHead({ title, children }: { title: string; children: React.ReactNode }) {
  return (
    <div className="flex flex-wrap items-center justify-between gap-3">
      <h2 className="min-w-0 break-words font-display text-[20px] font-bold text-[#1a1a1a]">{title}</h2>
      <div className="flex gap-2">{children}</div>
    </div>
  )
}

const SCRIPT_FIELDS: { key: keyof ToolScripts; label: string; first: string }[] = [
  { key: 'macos', label: 'macOS Script (AppleScript or shell)', first: 'tell application "Ableton Live 12" to activate' },
  { key: 'windows', label: 'Windows Script (PowerShell)', first: '$wshell = New-Object -ComObject WScript.Shell' },
  { key: 'linux', label: 'Linux Script (bash)', first: 'xdotool key ctrl+t' },
]

function ToolForm({
  tool,
  isNew,
  onChange,
  onCancel,
  onSave,
}: {
  tool: CustomTool
  isNew: boolean
  onChange: (t: CustomTool) => void
  onCancel: () => void
  onSave: () => void
}) {
  const setInput = (i: number, fields: Partial<CustomTool['inputs'][number]>) =>
    onChange({ ...tool, inputs: tool.inputs.map((x, j) => (j === i ? { ...x, ...fields } : x)) })
  return (
    <>
      <StepHead title={isNew ? 'Add Tool' : 'Edit Tool'}>
        <button type="button" className={plainButton} onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className={goldButton} disabled={!tool.name} onClick={onSave}>
          Save Tool
        </button>
      </StepHead>
      <div className="flex flex-col gap-3 rounded-2xl border border-[#EFEFEF] bg-white p-5">
        <TextField
          label="Tool Name (snake_case)"
          value={tool.name}
          mono
          placeholder="e.g., create_track"
          onChange={(v) => onChange({ ...tool, name: toolNameOf(v) })}
        />
        <TextField
          label="Description (what the AI sees)"
          value={tool.description}
          placeholder="e.g., Create a new audio track in Ableton"
          onChange={(v) => onChange({ ...tool, description: v })}
        />
        <div>
          <div className="flex items-center justify-between">
            <span className="text-[11px] font-semibold uppercase tracking-wide text-[#666]">Inputs (parameters the AI passes)</span>
            <button
              type="button"
              className="text-[12px] font-semibold text-[#7A5C12] hover:underline"
              onClick={() =>
                onChange({ ...tool, inputs: [...tool.inputs, { name: '', type: 'string', description: '', required: false }] })
              }
            >
              + Add Input
            </button>
          </div>
          {tool.inputs.length === 0 ? (
            <p className="mt-1.5 text-[12px] text-[#6B6B6B]">No inputs — tool will be called with no parameters</p>
          ) : (
            <div className="mt-1.5 flex flex-col gap-1.5">
              {tool.inputs.map((input, i) => (
                <div
                  key={i}
                  className="grid grid-cols-[minmax(0,1fr)_100px_minmax(0,1.5fr)_auto_auto] items-center gap-2"
                  data-testid="tool-input-row"
                >
                  <input
                    aria-label={`Input ${i + 1} name`}
                    className={`${inputClass} font-mono`}
                    placeholder="name"
                    value={input.name}
                    onChange={(e) => setInput(i, { name: e.target.value })}
                  />
                  <select
                    aria-label={`Input ${i + 1} type`}
                    className={inputClass}
                    value={input.type}
                    onChange={(e) => setInput(i, { type: e.target.value as InputType })}
                  >
                    <option value="string">string</option>
                    <option value="number">number</option>
                    <option value="boolean">boolean</option>
                  </select>
                  <input
                    aria-label={`Input ${i + 1} description`}
                    className={inputClass}
                    placeholder="description"
                    value={input.description}
                    onChange={(e) => setInput(i, { description: e.target.value })}
                  />
                  <label className="flex shrink-0 items-center gap-1 text-[12px] text-[#666]">
                    <input type="checkbox" checked={input.required} onChange={(e) => setInput(i, { required: e.target.checked })} />
                    Req
                  </label>
                  <button
                    type="button"
                    aria-label={`Remove input ${i + 1}`}
                    className="flex h-7 w-7 shrink-0 items-center justify-center text-[#6B6B6B] hover:text-[#B91C1C]"
                    onClick={() => onChange({ ...tool, inputs: tool.inputs.filter((_, j) => j !== i) })}
                  >
                    x
                  </button>
                </div>
              ))}
            </div>
          )}
        </div>
        {SCRIPT_FIELDS.map((f) => (
          <AreaField
            key={f.key}
            label={f.label}
            rows={4}
            minHeight={80}
            value={tool.scripts[f.key] ?? ''}
            placeholder={`${f.first}\nUse {{input_name}} for parameter placeholders`}
            onChange={(v) => onChange({ ...tool, scripts: { ...tool.scripts, [f.key]: v } })}
          />
        ))}
      </div>
    </>
  )
}

/**
 * A delete button for a saved definition that asks first; deleting removes its file and its
 * tool-server entry.
 */
export function DeleteDefinitionButton({ definition }: { definition: CustomAutomationDefinition }) {
  const [asking, setAsking] = useState(false)
  return (
    <>
      <button
        type="button"
        aria-label={`Delete ${definition.name}`}
        title="Delete"
        onClick={() => setAsking(true)}
        className="flex h-8 w-8 items-center justify-center rounded-lg text-[#666] hover:bg-[#FEF2F2] hover:text-[#B91C1C]"
      >
        <AutomationIcon name="bin" />
      </button>
      {asking && (
        <ConfirmDialog
          title="Delete custom automation?"
          message={`"${definition.name}" and its tool server will be removed. This cannot be undone.`}
          onCancel={() => setAsking(false)}
          onConfirm={() => {
            setAsking(false)
            void CustomAutomationStore.getState().remove(definition.id)
          }}
        />
      )}
    </>
  )
}
