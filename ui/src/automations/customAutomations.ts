// Custom automation definitions: a set of tools driving one desktop application, saved as a
// file by the back end and registered as a tool server that the custom runner starts.
import { errorText } from '../frame/bridge'
import { call } from '../frame/commands'
import { idle, load, type Loadable } from '../frame/loadable'
import { createStore } from '../frame/store'
import { ToastStore } from '../frame/toasts'
import type { McpServer } from '../config/settingsDocument'
import { SettingsStore } from '../config/settingsStore'
import type { CustomAutomationDefinition, CustomTool, ToolInput, ToolScripts } from '../frame/automationRecords'

export type { CustomAutomationDefinition, CustomTool, InputType, ToolInput, ToolScripts } from '../frame/automationRecords'

/** Lower-cased, every run of characters other than a-z and 0-9 one hyphen. */
export function idFromName(text: string): string {
  return text.toLowerCase().replace(/[^a-z0-9]+/g, '-')
}

/** The id of a template: as from a name, without a trailing hyphen. */
export function idFromLabel(label: string): string {
  return idFromName(label).replace(/-$/, '')
}

/** What the tool-name field keeps of a typed text. */
export function toolNameOf(typed: string): string {
  return typed.replace(/[^a-z0-9_]/g, '')
}

/** The text shown after a tool's description: its input names in brackets, or nothing. */
export function inputList(tool: CustomTool): string {
  return tool.inputs.length ? `(${tool.inputs.map((i) => i.name).join(', ')})` : ''
}

export function serverId(definitionId: string): string {
  return `custom-${definitionId}`
}

/** The disabled tool-server entry that runs a definition through the custom runner. */
export function serverEntry(def: CustomAutomationDefinition): McpServer {
  return {
    id: serverId(def.id),
    name: def.name,
    description: def.description,
    transport: 'stdio',
    command: 'node',
    args: ['__BUNDLED__/mcp-servers/custom-runner/index.mjs', `__CUSTOM__/${def.id}.json`],
    enabled: false,
    source: 'custom',
  } as McpServer
}

/** The text written to the definition's file. */
export function definitionText(def: CustomAutomationDefinition): string {
  return JSON.stringify(def, null, 2)
}

// ---- Templates -------------------------------------------------------------------------

export interface CustomAutomationTemplate {
  label: string
  app: string
  description: string
  tools: CustomTool[]
}

const str = (name: string, description: string, required = false, values?: string[]): ToolInput => ({
  name,
  type: 'string',
  description,
  required,
  ...(values ? { enum: values } : {}),
})

const tell = (app: string, body: string) => `tell application "${app}" to activate\n${body}`
const menuClick = (proc: string, menu: string, item: string) =>
  `tell application "System Events" to tell process "${proc}"\n  click menu item "${item}" of menu "${menu}" of menu bar 1\nend tell`
const subMenuClick = (proc: string, menu: string, sub: string, item: string) =>
  `tell application "System Events" to tell process "${proc}"\n  click menu item "${item}" of menu "${sub}" of menu item "${sub}" of menu "${menu}" of menu bar 1\nend tell`
const macKey = (proc: string, keys: string) =>
  `tell application "System Events" to tell process "${proc}"\n  ${keys}\nend tell`
const winKeys = (title: string, keys: string) =>
  `$wshell = New-Object -ComObject WScript.Shell\n$wshell.AppActivate('${title}')\nStart-Sleep -Milliseconds 300\n$wshell.SendKeys('${keys}')`

const tool = (name: string, description: string, inputs: ToolInput[], scripts: ToolScripts): CustomTool => ({
  name,
  description,
  inputs,
  scripts,
})

const ABLETON = 'Ableton Live 12'
const LOGIC = 'Logic Pro'
const RESOLVE = 'DaVinci Resolve'
const FCP = 'Final Cut Pro'

export const customAutomationTemplates: CustomAutomationTemplate[] = [
  {
    label: 'Ableton Live',
    app: ABLETON,
    description: 'Music production — create tracks, add effects, control transport',
    tools: [
      tool('create_audio_track', 'Create a new audio track', [str('track_name', 'Track name')], {
        macos: tell(ABLETON, menuClick('Live', 'Create', 'Insert Audio Track')),
        windows: winKeys('Ableton Live', '^t'),
      }),
      tool('create_midi_track', 'Create a new MIDI track', [str('track_name', 'Track name')], {
        macos: tell(ABLETON, menuClick('Live', 'Create', 'Insert MIDI Track')),
        windows: winKeys('Ableton Live', '^+t'),
      }),
      tool('play', 'Start playback', [], {
        macos: macKey('Live', 'keystroke space'),
        windows: winKeys('Ableton Live', ' '),
      }),
      tool('stop', 'Stop playback', [], {
        macos: macKey('Live', 'keystroke space'),
        windows: winKeys('Ableton Live', ' '),
      }),
      tool('set_tempo', 'Set project tempo (BPM)', [{ name: 'bpm', type: 'number', description: 'Beats per minute', required: true }], {
        macos: macKey('Live', 'set value of text field 1 of group 1 of toolbar 1 of window 1 to "{{bpm}}"'),
      }),
      tool('export_audio', 'Export audio (render)', [], {
        macos: tell(ABLETON, menuClick('Live', 'File', 'Export Audio/Video...')),
        windows: winKeys('Ableton Live', '^+r'),
      }),
    ],
  },
  {
    label: 'Logic Pro',
    app: LOGIC,
    description: "Music production — Apple's professional DAW",
    tools: [
      tool('create_audio_track', 'Create a new audio track', [], {
        macos: tell(LOGIC, subMenuClick('Logic Pro', 'Track', 'New Tracks...', 'Audio')),
      }),
      tool('create_software_instrument', 'Create a software instrument track', [], {
        macos: tell(LOGIC, subMenuClick('Logic Pro', 'Track', 'New Tracks...', 'Software Instrument')),
      }),
      tool('play', 'Start playback', [], { macos: tell(LOGIC, macKey('Logic Pro', 'keystroke space')) }),
      tool('record', 'Start recording', [], { macos: tell(LOGIC, macKey('Logic Pro', 'keystroke "r"')) }),
      tool('bounce', 'Bounce project to audio file', [], {
        macos: tell(LOGIC, macKey('Logic Pro', 'keystroke "b" using command down')),
      }),
    ],
  },
  {
    label: 'DaVinci Resolve',
    app: RESOLVE,
    description: 'Video editing, color grading, and VFX',
    tools: [
      tool('new_timeline', 'Create a new timeline', [str('name', 'Timeline name')], {
        macos: tell(RESOLVE, menuClick('Resolve', 'File', 'Create New Timeline...')),
      }),
      tool('import_media', 'Open import dialog', [], {
        macos: tell(RESOLVE, macKey('Resolve', 'keystroke "i" using command down')),
      }),
      tool(
        'switch_page',
        'Switch to a workspace page',
        [str('page', 'Page name', true, ['media', 'cut', 'edit', 'fusion', 'color', 'fairlight', 'deliver'])],
        { macos: tell(RESOLVE, menuClick('Resolve', 'Workspace', '{{page}}')) },
      ),
      tool('render', 'Add to render queue and start render', [], {
        macos: tell(RESOLVE, macKey('Resolve', 'keystroke "r" using {command down, shift down}')),
      }),
    ],
  },
  {
    label: 'Final Cut Pro',
    app: FCP,
    description: 'Professional video editing on macOS',
    tools: [
      tool('new_project', 'Create a new project', [], {
        macos: tell(FCP, macKey('Final Cut Pro', 'keystroke "n" using command down')),
      }),
      tool('import_media', 'Import media files', [], {
        macos: tell(FCP, macKey('Final Cut Pro', 'keystroke "i" using command down')),
      }),
      tool('play', 'Play/pause', [], { macos: tell(FCP, macKey('Final Cut Pro', 'keystroke space')) }),
      tool('blade', 'Cut clip at playhead', [], {
        macos: tell(FCP, macKey('Final Cut Pro', 'keystroke "b" using command down')),
      }),
      tool('export', 'Share/export project', [], {
        macos: tell(FCP, macKey('Final Cut Pro', 'keystroke "e" using command down')),
      }),
    ],
  },
  {
    label: 'Blender',
    app: 'Blender',
    description: '3D modeling, animation, and rendering',
    tools: [
      tool('new_file', 'Create a new file', [], {
        macos: tell('Blender', macKey('Blender', 'keystroke "n" using command down')),
        linux: 'xdotool search --name Blender windowactivate --sync key ctrl+n',
      }),
      tool('render_image', 'Render current frame', [], {
        macos: tell('Blender', macKey('Blender', 'keystroke "F12"')),
        linux: 'xdotool search --name Blender windowactivate --sync key F12',
      }),
      tool('run_script', 'Execute a Python script in Blender', [str('script', 'Python code', true)], {
        macos: 'tell application "System Events"\nend tell',
        linux: 'echo "{{script}}" | blender --background --python-console',
      }),
    ],
  },
  {
    label: 'Blank (Start from scratch)',
    app: '',
    description: 'Create a custom automation from scratch',
    tools: [],
  },
]

export const BLANK_TEMPLATE = customAutomationTemplates[customAutomationTemplates.length - 1]

/** The definition a chosen template starts; `editingId` keeps the id of a definition being edited. */
export function definitionFromTemplate(
  t: CustomAutomationTemplate,
  editingId: string | null,
): CustomAutomationDefinition {
  const blank = t === BLANK_TEMPLATE
  return {
    id: editingId ?? (blank ? idFromName('') : idFromLabel(t.label)),
    name: blank ? '' : t.label,
    description: t.description,
    version: '1.0.0',
    app: t.app,
    tools: structuredClone(t.tools),
  }
}

// ---- Store -----------------------------------------------------------------------------

export interface CustomAutomationState {
  /** The saved definitions; the ones saved or removed here change the list held, read or not. */
  definitions: Loadable<CustomAutomationDefinition[]>
  fetchAll: () => Promise<void>
  save: (def: CustomAutomationDefinition) => Promise<void>
  remove: (id: string) => Promise<void>
  registerAsServer: (def: CustomAutomationDefinition) => Promise<void>
  unregisterServer: (id: string) => Promise<void>
}

const toast = (message: string, type: 'success' | 'error') => ToastStore.getState().addToast({ message, type })

/** The held definitions with `change` applied (to none when nothing was read yet). */
function changedDefinitions(
  held: Loadable<CustomAutomationDefinition[]>,
  change: (list: CustomAutomationDefinition[]) => CustomAutomationDefinition[],
): Loadable<CustomAutomationDefinition[]> {
  return { ...held, status: held.status === 'idle' ? 'ready' : held.status, data: change(held.data ?? []) } as Loadable<CustomAutomationDefinition[]>
}

export const CustomAutomationStore = createStore<CustomAutomationState>((set, get) => ({
  definitions: idle(),

  fetchAll: async () => {
    await load(
      () => get().definitions,
      (definitions) => set({ definitions }),
      async () => (await call('list_custom_automations')) ?? [],
      { failure: 'Could not list the custom automations' },
    )
  },

  save: async (def) => {
    try {
      await call('save_custom_automation', { definitionJson: definitionText(def) })
    } catch (e) {
      toast(`Failed to save: ${errorText(e)}`, 'error')
      return
    }
    set((s) => ({ definitions: changedDefinitions(s.definitions, (l) => [...l.filter((d) => d.id !== def.id), def]) }))
    await get().registerAsServer(def)
    toast(`Saved: ${def.name}`, 'success')
  },

  remove: async (id) => {
    try {
      await call('delete_custom_automation', { id })
    } catch (e) {
      toast(`Delete failed: ${errorText(e)}`, 'error')
      return
    }
    set((s) => ({ definitions: changedDefinitions(s.definitions, (l) => l.filter((d) => d.id !== id)) }))
    await get().unregisterServer(id)
    toast('Custom automation deleted', 'success')
  },

  registerAsServer: async (def) => {
    const settings = SettingsStore.getState()
    if (settings.mcpServers.some((m) => m.id === serverId(def.id))) return
    await settings.addMcpServer(serverEntry(def))
  },

  unregisterServer: async (id) => {
    await SettingsStore.getState().removeMcpServer(serverId(id))
  },
}))
