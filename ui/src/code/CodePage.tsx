// The Code page: project folders as workspaces, their git history, diffs and uncommitted
// changes, and the assistant rule files (Config Files tab).
import { useEffect, useState, type ReactNode } from 'react'
import { useNavigate } from 'react-router'
import { errorText } from '../frame/bridge'
import { ToastStore } from '../frame/toasts'
import { SettingsStore } from '../config/settingsStore'
import { commitAge, counted, statusLook } from './codeRules'
import type { GitDiff } from '../frame/codeRecords'
import { CodeIcon } from './codeIcons'
import { Spinner } from '../frame/widgets/Spinner'
import { DiffView } from './DiffView'
import { choosePath, PathPromptHost } from './PathChoice'
import { ConfigFilesTab } from './RuleFileEditor'
import { WorkspaceStore, type ScanFacts, type Workspace } from './workspaceStore'
import { LoadError, LoadView } from '../frame/widgets/LoadView'
import { TabList, TabPanel, tabProps } from '../frame/widgets/TabList'

/** A stable empty list for reads that hold no answer yet. */
const NONE: never[] = []

type Tab = 'history' | 'changes' | 'config'

const card = 'rounded-2xl border border-[#E8E8E8] bg-white'

function DisabledView() {
  const navigate = useNavigate()
  return (
    <div className="flex h-full flex-col items-center justify-center gap-3 p-8 text-center">
      <CodeIcon name="code" size={40} className="text-[#6B6B6B]" />
      <h2 className="text-[18px] font-semibold text-[#1a1a1a]">Code Mode is disabled</h2>
      <p className="text-[13px] text-[#666]">Enable it in Settings → Features to manage code workspaces</p>
      <button
        type="button"
        onClick={() => navigate('/settings')}
        className="mt-2 rounded-lg bg-[#D4A843] px-4 py-2 text-[13px] font-medium text-[#1a1a1a]"
      >
        Open Settings
      </button>
    </div>
  )
}

function AddForm({ onDone }: { onDone: () => void }) {
  const adding = WorkspaceStore((s) => s.adding)
  const [folder, setFolder] = useState('')
  const [name, setName] = useState('')
  const choose = async () => {
    try {
      const picked = await choosePath({ kind: 'folder', title: 'Select project folder' })
      if (picked) setFolder(picked)
    } catch (e) {
      ToastStore.getState().addToast({ message: `Could not open the folder picker: ${errorText(e)}`, type: 'error' })
    }
  }
  const add = async () => {
    const display = name.trim()
    await WorkspaceStore.getState().addWorkspace(folder.trim(), display === '' ? undefined : display)
    onDone()
  }
  return (
    <div className="rounded-2xl border-2 border-[#D4A843] bg-white p-4" data-testid="add-form">
      <PathPromptHost />
      <h3 className="mb-3 text-[14px] font-semibold">Add Project</h3>
      <button
        type="button"
        onClick={() => void choose()}
        className="flex w-full items-center justify-center gap-2 rounded-lg border border-dashed border-[#ccc] px-3 py-3 text-[12px] text-[#555] hover:border-[#D4A843]"
      >
        <CodeIcon name="folder" size={14} />
        {folder === '' ? 'Choose project folder...' : 'Change folder...'}
      </button>
      {folder !== '' && (
        <div className="mt-2 flex items-center gap-2 rounded-lg bg-[#F0FDF4] px-2 py-1.5 text-[#15803d]">
          <CodeIcon name="check" size={12} />
          <span className="min-w-0 truncate font-mono text-[11px]" data-testid="chosen-folder">
            {folder}
          </span>
        </div>
      )}
      <input
        value={name}
        onChange={(e) => setName(e.target.value)}
        placeholder="Display name (optional)"
        className="mt-3 w-full rounded-lg border border-[#E8E8E8] px-3 py-2 text-[12px] outline-none focus:border-[#D4A843]"
      />
      <div className="mt-3 flex items-center gap-2">
        <button
          type="button"
          disabled={adding || folder.trim() === ''}
          onClick={() => void add()}
          className="rounded-lg bg-[#D4A843] px-4 py-1.5 text-[12px] font-medium text-[#1a1a1a] disabled:opacity-40"
        >
          {adding ? 'Scanning...' : 'Add Project'}
        </button>
        <button type="button" onClick={onDone} className="px-2 text-[12px] text-[#666] hover:text-[#1a1a1a]">
          Cancel
        </button>
      </div>
    </div>
  )
}

const pill = 'inline-flex items-center gap-1 rounded-full px-2 py-0.5 text-[10px] font-medium'

function WorkspaceCard({ w, active }: { w: Workspace; active: boolean }) {
  const store = WorkspaceStore.getState
  const scan = w.scan
  const facts = scan.data
  return (
    // A press anywhere on the card chooses the project; from the keyboard its name is the button,
    // beside (not around) the card's other buttons.
    <div
      data-testid="workspace-card"
      onClick={() => store().setActiveWorkspace(w.id)}
      className="cursor-pointer rounded-2xl p-3"
      style={active ? { border: '2px solid #D4A843', background: '#FFF9EE' } : { border: '1px solid #E8E8E8', background: '#FFFFFF' }}
    >
      <div className="flex items-start gap-2">
        <button type="button" className="flex min-w-0 flex-1 items-start gap-2 text-left" aria-current={active ? 'true' : undefined}>
          <span
            className="flex h-8 w-8 shrink-0 items-center justify-center rounded-lg"
            style={{ background: active ? '#F0EBE0' : '#F5F5F5', color: active ? '#7A5C12' : '#666' }}
          >
            <CodeIcon name="folder" size={16} />
          </span>
          <span className="min-w-0 flex-1">
            <span className="block truncate text-[13px] font-semibold">{w.name}</span>
            <span className="block max-w-[220px] truncate font-mono text-[10px] text-[#666]" title={w.path}>
              {w.path}
            </span>
          </span>
        </button>
        <button
          type="button"
          aria-label={`Refresh ${w.name}`}
          onClick={(e) => {
            e.stopPropagation()
            void store().refreshWorkspace(w.id)
          }}
          className="rounded p-1 text-[#6B6B6B] hover:text-[#7A5C12]"
        >
          <CodeIcon name="refresh" size={13} />
        </button>
        <button
          type="button"
          aria-label={`Remove ${w.name}`}
          onClick={(e) => {
            e.stopPropagation()
            void store().removeWorkspace(w.id)
          }}
          className="rounded p-1 text-[#6B6B6B] hover:text-[#B91C1C]"
        >
          <CodeIcon name="x" size={13} />
        </button>
      </div>
      {scan.status === 'failed' && (
        <p role="alert" data-testid="scan-error" className="mt-2 break-words text-[11px] text-[#B42318]">
          {scan.error}
        </p>
      )}
      {facts ? (
        <div className="mt-2 flex flex-wrap gap-1">
          {facts.isGit ? (
            <>
              <span className={pill} style={{ background: '#F0FDF4', color: '#15803d' }}>
                <CodeIcon name="branch" size={10} />
                {facts.branch}
              </span>
              {facts.hasChanges && (
                <span className={pill} style={{ background: '#FFFBEB', color: '#B45309' }}>
                  uncommitted changes
                </span>
              )}
            </>
          ) : (
            <span className={pill} style={{ background: '#F5F5F5', color: '#666' }}>
              Not a git repository
            </span>
          )}
          {facts.configFileCount > 0 && (
            <span className={pill} style={{ background: '#EEF2FF', color: '#4F46E5' }}>
              {counted(facts.configFileCount, 'config file')}
            </span>
          )}
          <span className={pill} style={{ background: '#F5F5F5', color: '#666' }}>
            {facts.fileCount} items
          </span>
        </div>
      ) : (
        scan.status !== 'failed' && (
          <div className="mt-2">
            <Spinner size={12} track="#E8E8E8" />
          </div>
        )
      )}
    </div>
  )
}

function FileDiffs({ files }: { files: GitDiff[] }) {
  return (
    <div className="flex flex-col gap-3">
      {files.map((f, i) => (
        <div key={`${i}-${f.file}`} data-testid="file-diff">
          <div className="mb-1 flex items-center gap-2 text-[12px]">
            <span className="min-w-0 truncate font-mono">{f.file}</span>
            <span className="text-[#15803d]">+{f.additions}</span>
            <span className="text-[#B91C1C]">-{f.deletions}</span>
          </div>
          <DiffView patch={f.patch} />
        </div>
      ))}
    </div>
  )
}

function CommitPanel() {
  const hash = WorkspaceStore((s) => s.selectedCommitHash)
  const commits = WorkspaceStore((s) => s.commits.data ?? NONE)
  const diff = WorkspaceStore((s) => s.diffFiles)
  const diffFiles = diff.data ?? NONE
  const pending = diff.data === undefined && diff.status !== 'failed'
  const commit = commits.find((c) => c.hash === hash)
  if (!hash) return null
  const adds = diffFiles.reduce((n, f) => n + f.additions, 0)
  const dels = diffFiles.reduce((n, f) => n + f.deletions, 0)
  return (
    <div className={`${card} min-w-0 flex-1 basis-[260px] p-4`} data-testid="commit-panel">
      <div className="mb-3 flex items-start gap-2">
        <div className="min-w-0 flex-1">
          <div className="text-[13px] font-semibold">{commit?.message}</div>
          <div className="mt-0.5 text-[11px] text-[#666]">
            <span className="font-mono text-[#7A5C12]">{commit?.short_hash ?? hash.slice(0, 7)}</span> · {commit?.author}
          </div>
        </div>
        <button
          type="button"
          aria-label="Close commit"
          onClick={() => WorkspaceStore.getState().selectCommit(null)}
          className="rounded p-1 text-[#6B6B6B] hover:text-[#1a1a1a]"
        >
          <CodeIcon name="x" size={14} />
        </button>
      </div>
      {pending ? (
        <div className="flex justify-center py-8">
          <Spinner track="#E8E8E8" />
        </div>
      ) : diff.status === 'failed' ? (
        // git could not give the commit's changes (the commit is gone, the repository cannot be
        // read): its reason is shown under the plain statement.
        <p className="py-6 text-center text-[12px] text-[#666]" role="alert">
          No changes to show for this commit.
          <span className="mt-1 block break-words text-[11px]" data-testid="diff-error">
            {diff.error}
          </span>
        </p>
      ) : diffFiles.length === 0 ? (
        <p className="py-6 text-center text-[12px] text-[#666]">No changes to show for this commit.</p>
      ) : (
        <>
          <div className="mb-3 text-[12px] text-[#555]">
            {counted(diffFiles.length, 'file')} changed <span className="text-[#15803d]">+{adds}</span>{' '}
            <span className="text-[#B91C1C]">-{dels}</span>
          </div>
          <FileDiffs files={diffFiles} />
        </>
      )}
    </div>
  )
}

function HistoryTab({ w, facts }: { w: Workspace; facts: ScanFacts }) {
  const read = WorkspaceStore((s) => s.commits)
  const commits = read.data ?? NONE
  const selected = WorkspaceStore((s) => s.selectedCommitHash)
  if (!facts.isGit)
    return (
      <div className={`${card} p-6 text-[13px]`}>
        <p className="font-medium">This project is not a git repository.</p>
        <p className="mt-1 text-[#666]">
          Run <code className="rounded bg-[#F5F5F5] px-1 font-mono">git init</code> in the project folder to start tracking.
        </p>
      </div>
    )
  if (read.data === undefined)
    return read.status === 'failed' ? (
      <LoadError message={read.error} onRetry={() => void WorkspaceStore.getState().fetchCommits(w.path)} />
    ) : (
      <div className={`${card} flex justify-center p-6`}>
        <Spinner track="#E8E8E8" />
      </div>
    )
  if (commits.length === 0) return <div className={`${card} p-6 text-[13px] text-[#666]`}>No commits yet.</div>
  const now = Date.now()
  return (
    <div className="flex flex-wrap items-start gap-4">
      {read.status === 'failed' && (
        <div className="w-full">
          <LoadError message={read.error} onRetry={() => void WorkspaceStore.getState().fetchCommits(w.path)} />
        </div>
      )}
      <div className={`${card} shrink-0 overflow-hidden`} style={{ width: selected ? 340 : '100%', maxWidth: '100%' }}>
        <div className="border-b border-[#F0F0F0] px-4 py-2.5 text-[12px] font-medium text-[#555]">
          {counted(commits.length, 'commit')}
        </div>
        <div className="max-h-[600px] overflow-y-auto" data-testid="commit-list">
          {commits.map((c) => (
            <button
              type="button"
              key={c.hash}
              data-testid="commit"
              onClick={() => WorkspaceStore.getState().selectCommit(c.hash === selected ? null : c.hash)}
              className={`block w-full border-b border-[#F5F5F5] px-4 py-2.5 text-left ${
                c.hash === selected ? 'bg-[#FFF9EE]' : 'hover:bg-[#FAFAFA]'
              }`}
            >
              <div className="flex items-center gap-2">
                <span className="min-w-0 flex-1 truncate text-[13px]">{c.message}</span>
                <span className="shrink-0 rounded bg-[#F5F5F5] px-1.5 py-0.5 font-mono text-[10px] text-[#7A5C12]">{c.short_hash}</span>
              </div>
              <div className="mt-0.5 text-[11px] text-[#666]">
                {c.author} · {commitAge(c.date, now)}
              </div>
            </button>
          ))}
        </div>
      </div>
      <CommitPanel />
    </div>
  )
}

function ChangesTab({ w, facts }: { w: Workspace; facts: ScanFacts }) {
  const read = WorkspaceStore((s) => s.gitFiles)
  const files = read.data ?? NONE
  const diffFiles = WorkspaceStore((s) => s.diffFiles.data ?? NONE)
  if (!facts.isGit) return <div className={`${card} p-6 text-[13px] text-[#666]`}>Not a git repository</div>
  // A status that could not be read is not a clean working tree.
  if (read.data === undefined)
    return read.status === 'failed' ? (
      <LoadError message={read.error} onRetry={() => void WorkspaceStore.getState().fetchStatus(w.path)} />
    ) : (
      <div className={`${card} flex justify-center p-6`}>
        <Spinner track="#E8E8E8" />
      </div>
    )
  const failure = read.status === 'failed' && (
    <div className="mb-3">
      <LoadError message={read.error} onRetry={() => void WorkspaceStore.getState().fetchStatus(w.path)} />
    </div>
  )
  if (files.length === 0)
    return (
      <>
        {failure}
        <div className={`${card} flex flex-col items-center gap-1 p-8 text-center`}>
          <CodeIcon name="checkCircle" size={28} className="text-[#15803d]" />
          <p className="mt-1 text-[13px] font-medium">Working tree clean</p>
          <p className="text-[12px] text-[#666]">No uncommitted changes</p>
        </div>
      </>
    )
  return (
    <>
      {failure}
      <div className={`${card} overflow-hidden`}>
        <div className="border-b border-[#F0F0F0] px-4 py-2.5 text-[12px] font-medium text-[#555]">{counted(files.length, 'changed file')}</div>
        {files.map((f, i) => {
          const look = statusLook(f.status)
          return (
            <div key={`${i}-${f.path}`} data-testid="git-file" className="flex items-center gap-2 border-b border-[#F5F5F5] px-4 py-2">
              <span className="min-w-0 flex-1 truncate font-mono text-[12px]">{f.path}</span>
              <span className="rounded-full px-2 py-0.5 text-[10px] font-medium" style={{ color: look.text, background: look.background }}>
                {f.status}
              </span>
            </div>
          )
        })}
        {diffFiles.length > 0 && (
          <div className="p-4">
            <FileDiffs files={diffFiles} />
          </div>
        )}
      </div>
    </>
  )
}

/** The git tabs know nothing of a folder whose scan failed: its error stands in their place. */
function ScanView({ w, children }: { w: Workspace; children: (facts: ScanFacts) => ReactNode }) {
  return (
    <div className="flex flex-col gap-4">
      <LoadView
        state={w.scan}
        onRetry={() => void WorkspaceStore.getState().refreshWorkspace(w.id)}
        loading={
          <div className={`${card} flex justify-center p-6`}>
            <Spinner track="#E8E8E8" />
          </div>
        }
      >
        {(facts) => <div>{children(facts)}</div>}
      </LoadView>
    </div>
  )
}

function Badge({ n, look }: { n: number; look: 'amber' | 'indigo' }) {
  const c = look === 'amber' ? { color: '#B45309', background: '#FFFBEB' } : { color: '#4F46E5', background: '#EEF2FF' }
  return (
    <span className="rounded-full px-1.5 text-[10px] font-semibold" style={c}>
      {n}
    </span>
  )
}

function Detail({ tab, setTab }: { tab: Tab; setTab: (t: Tab) => void }) {
  const w = WorkspaceStore((s) => s.workspaces.find((x) => x.id === s.activeWorkspaceId) ?? null)
  const gitFiles = WorkspaceStore((s) => s.gitFiles.data?.length ?? 0)
  const existing = WorkspaceStore((s) => (s.configFiles.data ?? NONE).filter((f) => f.exists).length)
  const branches = WorkspaceStore((s) => s.branches.data?.length ?? 0)
  if (!w) return <div className="flex h-full min-h-[160px] items-center justify-center text-[13px] text-[#666]">Select a project to view details</div>
  const choose = (t: Tab) => {
    setTab(t)
    const s = WorkspaceStore.getState()
    s.selectCommit(null)
    if (t === 'config') void s.scanConfigFiles(w.path)
  }
  const tabs: [Tab, string, string, number, 'amber' | 'indigo'][] = [
    ['history', 'Git History', 'history', 0, 'amber'],
    ['changes', 'Changes', 'changes', gitFiles, 'amber'],
    ['config', 'Config Files', 'file', existing, 'indigo'],
  ]
  return (
    <div>
      <div className="mb-4 flex flex-wrap items-center gap-1 border-b border-[#E8E8E8]">
        <TabList group="code" label="Project views" ids={tabs.map(([key]) => key)} current={tab} onSelect={choose} className="flex flex-wrap items-center gap-1">
          {tabs.map(([key, label, icon, n, look]) => (
            <button
              key={key}
              {...tabProps('code', key, tab === key)}
              onClick={() => choose(key)}
              className="-mb-px flex items-center gap-1.5 border-b-2 px-3 py-2 text-[13px]"
              style={{ borderColor: tab === key ? '#D4A843' : 'transparent', color: tab === key ? '#7A5C12' : '#666' }}
            >
              <CodeIcon name={icon} size={13} />
              {label}
              {n > 0 && <Badge n={n} look={look} />}
            </button>
          ))}
        </TabList>
        <div className="flex-1" />
        {w.scan.data?.isGit && branches > 0 && (
          <span className="flex items-center gap-1 px-2 text-[12px] text-[#15803d]" data-testid="branch-summary">
            <CodeIcon name="branch" size={12} />
            {w.scan.data.branch}
            <span className="text-[#6B6B6B]">({counted(branches, 'branch', 'es')})</span>
          </span>
        )}
      </div>
      <TabPanel group="code" current={tab}>
        {tab === 'history' && <ScanView w={w}>{(facts) => <HistoryTab w={w} facts={facts} />}</ScanView>}
        {tab === 'changes' && <ScanView w={w}>{(facts) => <ChangesTab w={w} facts={facts} />}</ScanView>}
        {tab === 'config' && <ConfigFilesTab />}
      </TabPanel>
    </div>
  )
}

export function CodePage() {
  const codeMode = SettingsStore((s) => s.codeMode)
  const workspaces = WorkspaceStore((s) => s.workspaces)
  const activeId = WorkspaceStore((s) => s.activeWorkspaceId)
  const [formOpen, setFormOpen] = useState(false)
  const [tab, setTab] = useState<Tab>('history')
  useEffect(() => {
    void WorkspaceStore.getState().loadAll()
  }, [])
  if (!codeMode) return <DisabledView />
  return (
    <div className="flex h-full flex-col">
      <header className="flex items-start gap-4 px-8 pb-4 pt-6">
        <div className="min-w-0 flex-1">
          <h1 className="font-display text-[22px] font-bold text-[#1a1a1a]">Code Workspaces</h1>
          <p className="text-[13px] text-[#666]">Manage your projects, rules, and git history.</p>
        </div>
        <button
          type="button"
          onClick={() => setFormOpen(true)}
          className="flex shrink-0 items-center gap-1.5 rounded-lg bg-[#D4A843] px-4 py-2 text-[13px] font-medium text-[#1a1a1a]"
        >
          <CodeIcon name="plus" size={14} />
          Add Project
        </button>
      </header>
      {/* Two columns that scroll by themselves; on a narrow window the projects go above the details. */}
      <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto px-8 pb-6 lg:flex-row lg:overflow-hidden">
        <aside className="flex w-full shrink-0 flex-col gap-2 lg:w-[320px] lg:overflow-y-auto" aria-label="Projects">
          {formOpen && <AddForm onDone={() => setFormOpen(false)} />}
          {workspaces.length === 0 && !formOpen && (
            <div className={`${card} flex flex-col items-center gap-1 p-6 text-center`}>
              <CodeIcon name="folder" size={28} className="text-[#6B6B6B]" />
              <p className="mt-1 text-[13px] font-medium">No projects yet</p>
              <p className="text-[12px] text-[#666]">Add a project folder to get started with code mode.</p>
            </div>
          )}
          {workspaces.map((w) => (
            <WorkspaceCard key={w.id} w={w} active={w.id === activeId} />
          ))}
        </aside>
        <section className="min-w-0 lg:flex-1 lg:overflow-y-auto" aria-label="Project details">
          <Detail tab={tab} setTab={setTab} />
        </section>
      </div>
    </div>
  )
}
