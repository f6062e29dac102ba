// The admin service's tool registry: filter by category or text, and run a tool with parameters.
import { useEffect, useState } from 'react'
import { AdminConsoleStore, errorValue, type AdminTool } from './adminConsoleStore'
import { filterTools, riskLook, toolCategories } from './adminRules'
import { LoadError } from '../frame/widgets/LoadView'
import { AdminHeader, countLine, Chip, GoldButton, panelText, pre } from './adminParts'

export function AdminToolsPage() {
  const state = AdminConsoleStore((s) => s.tools)
  const [category, setCategory] = useState<string | null>(null)
  const [search, setSearch] = useState('')
  const [openName, setOpenName] = useState<string | null>(null)
  const [values, setValues] = useState<Record<string, string>>({})
  const [running, setRunning] = useState<string | null>(null)
  const [results, setResults] = useState<Record<string, unknown>>({})

  useEffect(() => {
    void AdminConsoleStore.getState().loadTools()
    return () => AdminConsoleStore.getState().forget('tools')
  }, [])

  const tools = state.data ?? []
  const categories = toolCategories(tools)
  const shown = filterTools(tools, category, search)

  const run = async (tool: AdminTool) => {
    setRunning(tool.name)
    let answer: unknown
    try {
      answer = await AdminConsoleStore.getState().executeTool(tool.name, { ...values })
    } catch (e) {
      answer = errorValue(e)
    }
    setResults((r) => ({ ...r, [tool.name]: answer }))
    setRunning(null)
  }

  return (
    <div className="h-full overflow-y-auto">
      <AdminHeader
        title="Tools"
        subtitle={countLine(state, (list) => `${list.length} tools registered across ${toolCategories(list).length} categories`)}
        right={
          <GoldButton onClick={() => void AdminConsoleStore.getState().loadTools()} disabled={state.status === 'loading'}>
            Refresh
          </GoldButton>
        }
      />
      <div className="px-10 pb-10">
        <input
          value={search}
          onChange={(e) => setSearch(e.target.value)}
          placeholder="Search tools..."
          className="mb-3 w-full max-w-[300px] rounded-lg border border-[#E8E8E8] bg-white px-3 py-2 text-[12px] outline-none focus:border-[#D4A843]"
        />
        <div className="mb-4 flex flex-wrap gap-1.5">
          <Chip label="All" chosen={category === null} gold onClick={() => setCategory(null)} />
          {categories.slice(0, 10).map((c) => (
            <Chip key={c} label={c} chosen={category === c} onClick={() => setCategory(category === c ? null : c)} />
          ))}
        </div>
        {state.status === 'failed' && (
          <div className="mb-3">
            <LoadError message={state.error} onRetry={() => void AdminConsoleStore.getState().loadTools()} />
          </div>
        )}
        <div className="flex flex-col gap-2">
          {shown.map((tool) => {
            const open = openName === tool.name
            const look = riskLook(tool.risk_level)
            const params = Object.entries(tool.parameters?.properties ?? {})
            return (
              <div key={tool.name} className="rounded-xl border border-[#EFEFEF] bg-white" data-testid="tool">
                <button
                  type="button"
                  aria-expanded={open}
                  onClick={() => {
                    setOpenName(open ? null : tool.name)
                    setValues({})
                  }}
                  className="flex w-full items-start gap-3 px-4 py-3 text-left"
                >
                  <div className="min-w-0 flex-1">
                    <div className="flex flex-wrap items-center gap-2">
                      <span className="text-[13px] font-semibold">{tool.name}</span>
                      {tool.risk_level && (
                        <span className="rounded-full px-2 py-0.5 text-[10px]" style={{ background: look.background, color: look.text }}>
                          {tool.risk_level}
                        </span>
                      )}
                      {tool.requires_approval === true && (
                        <span className="rounded-full bg-[#FFFBEB] px-2 py-0.5 text-[10px] text-[#B45309]">approval</span>
                      )}
                    </div>
                    <div className="mt-0.5 text-[11px] text-[#666]">{tool.description}</div>
                  </div>
                  <span className="shrink-0 text-[10px] text-[#6B6B6B]">{tool.category}</span>
                </button>
                {open && (
                  <div className="border-t border-[#F5F5F5] px-4 py-3">
                    {params.map(([name, schema]) => (
                      <label key={name} className="mb-2 block text-[11px] text-[#555]">
                        {name}
                        <input
                          value={values[name] ?? ''}
                          placeholder={schema?.description ?? ''}
                          onChange={(e) => setValues((v) => ({ ...v, [name]: e.target.value }))}
                          className="mt-1 block w-full rounded-lg border border-[#E8E8E8] px-3 py-1.5 text-[12px] outline-none focus:border-[#D4A843]"
                        />
                      </label>
                    ))}
                    <button
                      type="button"
                      disabled={running === tool.name}
                      onClick={() => void run(tool)}
                      className="rounded-lg bg-[#D4A843] px-4 py-1.5 text-[12px] font-medium text-[#1a1a1a] disabled:opacity-50"
                    >
                      {running === tool.name ? 'Running...' : 'Run'}
                    </button>
                    {Object.hasOwn(results, tool.name) && (
                      <pre className={`${pre} mt-3 max-h-[300px]`} data-testid="tool-result">
                        {panelText(results[tool.name])}
                      </pre>
                    )}
                  </div>
                )}
              </div>
            )
          })}
        </div>
      </div>
    </div>
  )
}
