// The "MCP Servers", "Data Privacy" and "Features" tabs.
import { useState } from 'react'
import { useNavigate } from 'react-router'
import { ToastStore } from '../frame/toasts'
import { SkillPacksSection } from '../skills/SkillPacksSection'
import { VoiceSettingsSection } from '../voice/VoiceSettingsSection'
import { OutlineIcon } from '../frame/widgets/icons'
import { serverIcon } from './settingsIcons'
import { SettingsStore } from '../config/settingsStore'
import { customServer } from './settingsRules'
import { serverCommandRefusal } from '../config/serverCommand'
import { Card, DashedButton, fieldClass, FormButtons, Switch } from '../frame/widgets/controls'

const EMPTY_FORM = { name: '', description: '', command: '', args: '' }

export function McpTab() {
  const servers = SettingsStore((s) => s.mcpServers)
  const toggleMcp = SettingsStore((s) => s.toggleMcp)
  const removeMcpServer = SettingsStore((s) => s.removeMcpServer)
  const addMcpServer = SettingsStore((s) => s.addMcpServer)
  const [open, setOpen] = useState(false)
  const [form, setForm] = useState(EMPTY_FORM)
  // The back end checks the command line, then the server is saved: one press, one server.
  const [adding, setAdding] = useState(false)

  const add = async () => {
    const server = customServer(form)
    if (!server || adding) return
    setAdding(true)
    try {
      const refusal = await serverCommandRefusal(server.command ?? '', server.args ?? [])
      if (refusal) return ToastStore.getState().addToast({ message: refusal, type: 'error' })
      // Not saved: it is not added (the toast said why), and the form stays for another try.
      if (!(await addMcpServer(server))) return
    } finally {
      setAdding(false)
    }
    setForm(EMPTY_FORM)
    setOpen(false)
  }

  return (
    <>
      <Card
        title="MCP Servers"
        line="Model Context Protocol servers extend ORLO's capabilities. A command server runs on this computer; a remote (SSE or HTTP) server runs at its address, which receives the tool calls sent to it."
      >
        <div className="mt-4 flex flex-col gap-2">
          {servers.map((s) => {
            const custom = !s.builtin
            return (
              <div key={s.id} data-testid={`server-${s.id}`} className="flex items-center gap-3 rounded-xl border border-[#F0F0F0] p-3">
                <span
                  className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg"
                  style={{ background: s.enabled ? '#F0FDF4' : '#F5F5F5', color: s.enabled ? '#15803d' : '#666' }}
                >
                  <OutlineIcon name={serverIcon(s.id)} />
                </span>
                <div className="min-w-0 flex-1">
                  <div className="flex items-center gap-2">
                    <span className="truncate text-[14px] font-medium text-[#1a1a1a]">{s.name}</span>
                    {custom && <span className="rounded bg-[#F0EBE0] px-1.5 py-0.5 text-[10px] font-medium text-[#7A5C12]">Custom</span>}
                  </div>
                  <div className="truncate text-[12px] text-[#666]">
                    {s.description || [s.command ?? '', ...(s.args ?? [])].join(' ')}
                  </div>
                </div>
                {custom && (
                  <button
                    type="button"
                    aria-label={`Remove ${s.name}`}
                    onClick={() => void removeMcpServer(s.id)}
                    className="rounded-md p-1.5 text-[#6B6B6B] hover:bg-[#FEF2F2] hover:text-[#B91C1C]"
                  >
                    <OutlineIcon name="trash" size={16} />
                  </button>
                )}
                <Switch on={s.enabled} onChange={() => void toggleMcp(s.id)} label={s.name} />
              </div>
            )
          })}
        </div>
      </Card>
      {open ? (
        <Card title="Add Custom MCP Server">
          <div className="mt-4 grid grid-cols-1 gap-2 sm:grid-cols-2">
            {(
              [
                ['name', 'Server name'],
                ['description', 'Description (optional)'],
                ['command', 'Command (e.g. npx, node, python)'],
                ['args', 'Arguments (space-separated)'],
              ] as const
            ).map(([field, placeholder]) => (
              <input
                key={field}
                aria-label={placeholder}
                placeholder={placeholder}
                className={fieldClass + (field === 'command' || field === 'args' ? ' font-mono' : '')}
                value={form[field]}
                onChange={(e) => setForm({ ...form, [field]: e.target.value })}
              />
            ))}
          </div>
          <FormButtons
            confirm="Add Server"
            busy={adding}
            onConfirm={() => void add()}
            onCancel={() => {
              setForm(EMPTY_FORM)
              setOpen(false)
            }}
          />
        </Card>
      ) : (
        <DashedButton onClick={() => setOpen(true)}>Add Custom MCP Server</DashedButton>
      )}
    </>
  )
}

export function PrivacyTab() {
  const rules = SettingsStore((s) => s.privacyRules)
  const toggle = SettingsStore((s) => s.togglePrivacyRule)
  return (
    <Card
      title="Data Stripping Rules"
      line="Choose which kinds of data should be kept out of prompts sent to external AI services. Local Ollama keeps chat data on-device, except the messages and images that ORLO routes to a cloud provider you have set up."
    >
      {/* Nothing applies these rules to prompts yet: the page must not claim that it does. */}
      <p className="mt-2 text-[13px] font-medium text-[#B91C1C]" data-testid="privacy-warning">
        These choices are saved, but ORLO does not strip anything yet: prompts sent to cloud and CLI engines are sent
        as you wrote them.
      </p>
      <div className="mt-4 flex flex-col gap-2">
        {rules.map((r) => (
          <div
            key={r.id}
            data-testid={`rule-${r.id}`}
            className="flex items-center gap-3 rounded-xl border border-[#F0F0F0] p-3"
            style={{ background: r.enabled ? '#F0FDF4' : '#fff' }}
          >
            <div className="min-w-0 flex-1">
              <div className="flex items-center gap-1.5 text-[14px] font-medium text-[#1a1a1a]">
                {r.label}
                {r.enabled && <OutlineIcon name="check" size={14} className="text-[#15803d]" />}
              </div>
              <div className="text-[12px] text-[#666]">{r.description}</div>
            </div>
            <Switch on={r.enabled} onChange={() => void toggle(r.id)} label={r.label} />
          </div>
        ))}
      </div>
    </Card>
  )
}

const CODE_LANGUAGES = [
  'TypeScript', 'JavaScript', 'Python', 'Rust', 'Go', 'Java', 'C++', 'C#', 'Swift', 'Kotlin', 'Ruby', 'PHP', 'SQL', 'HTML/CSS',
]

export function FeaturesTab() {
  const talkMode = SettingsStore((s) => s.talkMode)
  const autoSpeak = SettingsStore((s) => s.autoSpeak)
  const codeMode = SettingsStore((s) => s.codeMode)
  const setTalkMode = SettingsStore((s) => s.setTalkMode)
  const setAutoSpeak = SettingsStore((s) => s.setAutoSpeak)
  const setCodeMode = SettingsStore((s) => s.setCodeMode)
  const navigate = useNavigate()
  return (
    <>
      <Card testId="talk-mode-card">
        <div className="flex items-center gap-4">
          <div className="min-w-0 flex-1">
            <h2 className="font-display text-[16px] font-semibold text-[#1a1a1a]">Talk Mode</h2>
            <p className="mt-1 text-[13px] text-[#666]">Voice input and output — speak to ORLO, hear responses</p>
          </div>
          <Switch on={talkMode} onChange={() => void setTalkMode(!talkMode)} label="Talk Mode" />
        </div>
        {talkMode && (
          <div className="mt-5 flex flex-col gap-5 border-t border-[#F0F0F0] pt-5">
            <div className="flex items-center gap-4" data-testid="auto-speak-row">
              <div className="min-w-0 flex-1">
                <div className="text-[14px] font-medium text-[#1a1a1a]">Auto-speak responses</div>
                <div className="text-[12px] text-[#666]">ORLO reads responses aloud when talk mode is active</div>
              </div>
              <Switch on={autoSpeak} onChange={() => void setAutoSpeak(!autoSpeak)} label="Auto-speak responses" />
            </div>
            <VoiceSettingsSection part="profile" />
            <SkillPacksSection />
            <VoiceSettingsSection part="output" />
          </div>
        )}
      </Card>
      <Card>
        <div className="flex items-center gap-4">
          <div className="min-w-0 flex-1">
            <h2 className="font-display text-[16px] font-semibold text-[#1a1a1a]">Code Mode</h2>
            <p className="mt-1 text-[13px] text-[#666]">ORLO can read, write, review, and debug code</p>
          </div>
          <Switch on={codeMode} onChange={() => void setCodeMode(!codeMode)} label="Code Mode" />
        </div>
        {codeMode && (
          <div className="mt-5 border-t border-[#F0F0F0] pt-5">
            <div className="flex flex-wrap gap-1.5">
              {CODE_LANGUAGES.map((l) => (
                <span key={l} className="rounded-full bg-[#F5F5F5] px-2.5 py-1 text-[12px] text-[#666]">
                  {l}
                </span>
              ))}
            </div>
            <button
              type="button"
              onClick={() => navigate('/code')}
              className="mt-4 rounded-lg bg-[#1a1a1a] px-4 py-2 text-[13px] font-medium text-white"
            >
              Manage Code Workspaces &amp; Rules
            </button>
          </div>
        )}
      </Card>
    </>
  )
}
