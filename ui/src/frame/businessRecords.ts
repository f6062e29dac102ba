// The cached business records as the back end answers them (snake_case fields).

export interface Site {
  domain: string
  name: string
}

export interface ProductCatalogItem {
  slug: string
  name: string
  description: string
  color: string
  pricing_url: string
  subscribed: boolean
  tier_level: number
  tier_name: string
}

export interface Client {
  id: string
  name: string
  domain: string
  plan: string
  products: string[]
  status: string
  sites_by_product: Record<string, Site[]>
  product_catalog: ProductCatalogItem[]
}

export interface Metric {
  label: string
  value: string
  change: number | null
  period: string
  product: string
}

export interface Alert {
  severity: string
  message: string
  product: string
  timestamp: string
}

export interface ClientSummaryReply {
  client: Client
  metrics: Metric[]
  alerts: Alert[]
}

export interface ActivityItem {
  id: string
  product: string
  event_type: string
  summary: string
  occurred_at: string
}

export interface Insight {
  id: string
  category: string
  title: string
  description: string
  product: string
  impact: string
  suggested_action: string | null
}

export interface ReportSection {
  title: string
  content_type: string
  data: unknown
  tier_required: string | null
  locked: boolean
}

export interface ProductReport {
  product: string
  product_label: string
  report_type: string
  generated_at: string
  sections: ReportSection[]
  tier_level: number
  tier_name: string
}

/** One row of the `compare_clients` answer; its fields are the web service's. */
export type CompareRow = Record<string, unknown>

export interface ProductAction {
  id: string
  product: string
  label: string
  description: string
  server_id: string
  tool_name: string
  requires_input: boolean
  input_schema: { properties?: Record<string, { description?: string }>; required?: string[] } | null
}

export interface ToolAnswer {
  content: { type: string; text: string | null }[]
  is_error: boolean
}

export interface Lead {
  id: string
  name: string
  email: string
  phone: string
  company: string
  source: string
  status: string
  score: number
  value: number
  notes: string
  product: string
  site: string
  created_at: string
  updated_at: string
}

export interface LeadStats {
  total: number
  new_count: number
  contacted: number
  qualified: number
  won: number
  lost: number
  total_value: number
  avg_score: number
}
