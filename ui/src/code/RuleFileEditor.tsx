// The Config Files tab: the seven assistant rule files of the active workspace, a plain editor
// for an existing one, and a template for a missing one.
import { asEditorText, ruleKind, ruleTemplate, withFileLineBreaks } from './codeRules'
import { Spinner } from '../frame/widgets/Spinner'
import { LoadError } from '../frame/widgets/LoadView'
import { WorkspaceStore, type ConfigFile } from './workspaceStore'

function RuleFileCard({ file, open }: { file: ConfigFile; open: boolean }) {
  const kind = ruleKind(file.fileType)
  const store = WorkspaceStore.getState
  return (
    <div
      data-testid="rule-file"
      className="flex items-center gap-3 rounded-xl border px-4 py-3"
      style={{
        borderColor: open ? '#D4A843' : '#F0F0F0',
        background: open ? '#FFF9EE' : file.exists ? '#FFFFFF' : '#FAFAFA',
      }}
    >
      <span
        className="shrink-0 rounded px-2 py-0.5 text-[10px] font-bold uppercase"
        style={{ color: kind.text, background: kind.background }}
      >
        {kind.label}
      </span>
      <div className="min-w-0 flex-1">
        <div className="truncate font-mono text-[13px]" style={{ color: file.exists ? '#1a1a1a' : '#6B6B6B' }}>
          {file.name}
        </div>
        <div className="truncate text-[11px] text-[#666]">{file.description}</div>
      </div>
      {file.exists ? (
        <>
          <span className="rounded-full bg-[#F0FDF4] px-2 py-0.5 text-[10px] font-medium text-[#15803d]">exists</span>
          <button
            type="button"
            aria-label={`${open ? 'Editing' : 'View / Edit'} ${file.relativePath}`}
            onClick={() => void store().openConfigFile(file.relativePath)}
            className="shrink-0 rounded-lg border border-[#E8E8E8] bg-white px-3 py-1 text-[12px] text-[#1a1a1a] hover:border-[#D4A843]"
          >
            {open ? 'Editing' : 'View / Edit'}
          </button>
        </>
      ) : (
        <button
          type="button"
          aria-label={`Create ${file.relativePath}`}
          onClick={() => void store().createConfigFile(file.relativePath, ruleTemplate(file.fileType))}
          className="shrink-0 rounded-lg border border-dashed border-[#D4A843] px-3 py-1 text-[12px] text-[#7A5C12] hover:bg-[#FFF9EE]"
        >
          + Create
        </button>
      )}
    </div>
  )
}

function EditorCard() {
  const path = WorkspaceStore((s) => s.activeConfigFile)
  const text = WorkspaceStore((s) => s.configFileContent)
  const dirty = WorkspaceStore((s) => s.configFileDirty)
  if (path === null) return null
  const store = WorkspaceStore.getState
  return (
    <div className="rounded-2xl border border-[#E8E8E8] bg-white p-4" data-testid="rule-editor">
      <div className="mb-3 flex items-center gap-2">
        <span className="min-w-0 truncate font-mono text-[13px] font-semibold">{path}</span>
        {dirty && <span className="rounded-full bg-[#FFFBEB] px-2 py-0.5 text-[10px] font-medium text-[#B45309]">unsaved</span>}
        <div className="flex-1" />
        <button
          type="button"
          disabled={!dirty}
          onClick={() => void store().saveConfigFile()}
          className="rounded-lg bg-[#D4A843] px-4 py-1.5 text-[12px] font-medium text-[#1a1a1a] disabled:opacity-40"
        >
          Save
        </button>
        <button
          type="button"
          onClick={() => store().closeConfigFile()}
          className="rounded-lg border border-[#E8E8E8] px-4 py-1.5 text-[12px] text-[#555] hover:bg-[#F5F5F5]"
        >
          Close
        </button>
      </div>
      <textarea
        aria-label={`Contents of ${path}`}
        value={asEditorText(text)}
        spellCheck={false}
        onChange={(e) => store().setConfigFileContent(withFileLineBreaks(e.target.value, store().configFileContent))}
        className="block min-h-[320px] w-full resize-none rounded-lg border border-[#E8E8E8] bg-[#FAFAFA] p-3 font-mono text-[12px] leading-[1.6] outline-none focus:border-[#D4A843]"
      />
    </div>
  )
}

const NO_FILES: ConfigFile[] = []

export function ConfigFilesTab() {
  const scan = WorkspaceStore((s) => s.configFiles)
  const files = scan.data ?? NO_FILES
  const failed = scan.status === 'failed'
  const retry = () => {
    const s = WorkspaceStore.getState()
    const w = s.workspaces.find((x) => x.id === s.activeWorkspaceId)
    if (w) void s.scanConfigFiles(w.path)
  }
  const open = WorkspaceStore((s) => s.activeConfigFile)
  return (
    <div className="flex flex-col gap-4">
      <div className="rounded-2xl border border-[#E8E8E8] bg-white p-5">
        <h3 className="text-[15px] font-semibold">AI Config Files</h3>
        <p className="mb-4 mt-1 text-[12px] text-[#666]">
          Manage project instruction files that AI tools read natively. These are real files in your project directory —
          Claude Code, Cursor, Copilot, and ORLO all use them.
        </p>
        {files.length === 0 && failed ? (
          <p className="py-6 text-[12px] text-[#666]" role="alert">
            The project folder could not be read.
            <span className="mt-1 block break-words text-[11px]">{scan.error}</span>
          </p>
        ) : files.length === 0 ? (
          <div className="flex items-center gap-3 py-6 text-[12px] text-[#666]">
            <Spinner size={16} track="#E8E8E8" />
            Scanning project for config files...
          </div>
        ) : (
          <div className="flex flex-col gap-2">
            {failed && <LoadError message={scan.error} onRetry={retry} />}
            {files.map((f) => (
              <RuleFileCard key={f.relativePath} file={f} open={open === f.relativePath} />
            ))}
          </div>
        )}
      </div>
      <EditorCard />
      <p className="text-[11px] text-[#666]">
        These files live in your project directory and are version-controlled with your code. Each AI tool looks for its own
        file format — create multiple to support different tools, or use{' '}
        <code className="font-mono text-[#4F46E5]">orlo-rules.md</code> for ORLO-specific instructions.
      </p>
    </div>
  )
}
