// What the workspace, git and document commands answer (snake_case, as the back end sends them).
/** The facts of a project scan (`scan_workspace`). */
export interface WorkspaceInfo {
  path: string
  is_git: boolean
  branch: string
  remote_url: string
  has_changes: boolean
  file_count: number
  config_file_count: number
}

export interface GitCommit {
  hash: string
  short_hash: string
  author: string
  date: string
  message: string
}

export interface GitFileStatus {
  path: string
  status: string
}

export interface GitDiff {
  file: string
  additions: number
  deletions: number
  patch: string
}

export interface ConfigFileInfo {
  name: string
  relative_path: string
  file_type: string
  description: string
  exists: boolean
}

export interface DetectedApp {
  id: string
  name: string
  path: string
  category: string
}
