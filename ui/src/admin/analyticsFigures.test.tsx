import { render } from '@testing-library/react'
import { describe, expect, it } from 'vitest'
import { Figures } from './analyticsFigures'

const tiles = (container: HTMLElement) =>
  Object.fromEntries(
    [...container.querySelectorAll('[data-testid="stat-tile"]')].map((t) => [t.children[0].textContent, [...t.children].slice(1).map((c) => c.textContent).join(' | ')]),
  )

describe('analytics figures', () => {
  it.each([
    [
      'forecast',
      { current_mrr: 1500, quote_mrr: 250, monthly_churn_rate: 0.034, avg_new_subs_monthly: 3.25, avg_new_sub_revenue: 999, pipeline: { value: 12000, count: 4 }, forecast: [{ month: 'M1', baseline: 1600, optimistic: 1700, pessimistic: 1500 }], annual_run_rate: { baseline: 19200 } },
      { 'Current MRR': '$1.5k | + $250 from quotations', 'Monthly Churn': '3.4%', 'New Subs/Mo': '3.3 | @ $999 avg', Pipeline: '$12.0k | 4 quotations' },
    ],
    [
      'growth',
      { current_mrr: 5000, totals: { net_revenue_change: 400, total_new: 900, total_churn: -500 }, months: [{ month: 'Jan', new: 900, churn: -500 }] },
      { 'Current MRR': '$5.0k', 'Net Change': '$400', 'Total New': '$900', 'Total Churn': '$500' },
    ],
    [
      'security',
      { ssl_summary: { ok: 3, total: 4, warning_or_critical: 1 }, container_summary: { healthy: 5, total: 5, unhealthy: 0 }, clamav_running: false, ssl_certs: [{ domain: 'a.test', days_left: 9 }] },
      { Status: 'WARNINGS', 'SSL Certs': '3/4 | 1 warnings', Containers: '5/5 | 0 unhealthy', ClamAV: 'Not Detected' },
    ],
    [
      'site_health',
      { summary: { total: 2, up: 0, down: 2, avg_response_ms: 812.6, ssl_warnings: 1 }, sites: [{ name: 'x', response_time_ms: 0 }] },
      { 'Total Sites': '2', 'Sites Up': '0', 'Sites Down': '2', 'Avg Response': '813ms | 1 SSL warnings' },
    ],
    ['alerts', { summary: { total: 3, critical: 1, low: 2 } }, { 'Total Alerts': '3', Critical: '1', Low: '2' }],
    [
      'billing',
      { summary: { total_invoiced: 20000, total_paid: 15000, total_outstanding: 5000, collection_rate: 75, total_overdue: 1200 }, status_breakdown: { paid: 10, draft: 0 } },
      { 'Total Invoiced': '$20.0k', 'Total Paid': '$15.0k', Outstanding: '$5.0k', 'Collection Rate': '75.0% | $1200 overdue' },
    ],
    [
      'product_breakdown',
      { total_mrr: 2500, products: [{ product_name: 'A', total_subscribers: 3, paying_subscribers: 2, mrr: 2000 }, { product_name: 'B', total_subscribers: 4, mrr: 500 }] },
      { Products: '2', 'Total MRR': '$2.5k', 'Total Subscribers': '7' },
    ],
    [
      'engagement',
      { clients: [{ name: 'a', score: 80 }], summary: { total: 1, avg_score: 80.4, segments: { dormant: 0, power_user: 1 }, trends: { improving: 1, declining: 0 } } },
      { 'Total Clients': '1', 'Avg Score': '80', Improving: '1 | 0 declining', Dormant: '0' },
    ],
  ])('%s', (tab, body, expected) => {
    const { container } = render(<Figures tab={tab} body={body} />)
    expect(tiles(container)).toEqual(expected)
  })

  it('an error object shows zero tiles on a tab with figures, and a body that is no object none', () => {
    const { container } = render(<Figures tab="executive" body={{ error: 'FastAPI error: 500' }} />)
    expect(tiles(container).MRR).toBe('$0')
    const none = render(<Figures tab="executive" body="text" />)
    expect(none.container.textContent).toBe('')
    const engagementWithoutClients = render(<Figures tab="engagement" body={{ clients: [] }} />)
    expect(engagementWithoutClients.container.textContent).toBe('')
  })
})
