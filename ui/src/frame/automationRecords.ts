// The automation records as the back end answers them: automations, their runs, and the
// custom automation definitions with their tools.

export type Config = Record<string, string>

export interface AutomationTrigger {
  type: string
  config: Config
}

export interface AutomationAction {
  type: string
  config: Config
}

export interface Automation {
  id: string
  name: string
  description: string
  trigger: AutomationTrigger
  actions: AutomationAction[]
  enabled: boolean
  site: string
  last_run: string | null
  run_count: number
  created_at: string
}

/** What `create_automation` takes: an automation without its stored fields. */
export type NewAutomation = Pick<Automation, 'name' | 'description' | 'trigger' | 'actions' | 'enabled' | 'site'>

export interface AutomationRun {
  id: string
  automation_id: string
  started_at: string
  completed_at: string | null
  status: string
  result_json: string | null
  error: string | null
}

export type InputType = 'string' | 'number' | 'boolean'

export interface ToolInput {
  name: string
  type: InputType
  description: string
  required: boolean
  enum?: string[]
}

export interface ToolScripts {
  macos?: string
  windows?: string
  linux?: string
}

export interface CustomTool {
  name: string
  description: string
  inputs: ToolInput[]
  scripts: ToolScripts
}

export interface CustomAutomationDefinition {
  id: string
  name: string
  description: string
  version: string
  app: string
  tools: CustomTool[]
}

/** One action's outcome within a run. */
export interface ActionOutcome {
  action_index: number
  action_type: string
  status: 'success' | 'error' | (string & {})
  result?: string
  error?: string
}

/** What `run_automation` answers once the run has ended, whether it worked or not. */
export interface AutomationRunResult {
  run_id: string
  status: 'completed' | 'failed' | (string & {})
  actions: ActionOutcome[]
  error: string | null
}
