// The administration service's records as the back end passes them on.

export interface AdminTool {
  name: string
  description?: string
  category?: string
  risk_level?: string
  requires_approval?: boolean
  parameters?: { properties?: Record<string, { description?: string } | null> }
}

export interface AdminMemory {
  id: string
  content?: string
  category?: string
  relevance_score?: number
  access_count?: number
}

export interface AdminConversation {
  id: string
  title?: string
  model?: string
  message_count?: number
  summary?: string
  updated_at?: string
  created_at?: string
}

export interface AdminMessage {
  role?: string
  content?: string
  timestamp?: string
}
