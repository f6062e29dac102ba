// The settings page: nine tabs over the settings document, the cloud keys and the apps.
import { useEffect, useState } from 'react'
import { LocalModelStore } from '../account/localModelStore'
import { TabList, TabPanel, tabProps } from '../frame/widgets/TabList'
import { AppsTab } from '../code/AppsTab'
import { IntegrationsTab } from '../integrations/IntegrationsTab'
import { CloudTab, EngineTab } from './EngineTabs'
import { GeneralTab, ProfileTab } from './GeneralTabs'
import { FeaturesTab, McpTab, PrivacyTab } from './ServerTabs'

export const SETTINGS_TABS = [
  ['general', 'General'],
  ['profile', 'My Profile'],
  ['apps', 'Apps'],
  ['engine', 'AI Engine'],
  ['cloud', 'Cloud LLM'],
  ['integrations', 'Integrations'],
  ['mcp', 'MCP Servers'],
  ['privacy', 'Data Privacy'],
  ['features', 'Features'],
] as const

type TabId = (typeof SETTINGS_TABS)[number][0]
const TAB_IDS = SETTINGS_TABS.map(([id]) => id)

const CONTENT: Record<TabId, () => React.ReactNode> = {
  general: GeneralTab,
  profile: ProfileTab,
  apps: AppsTab,
  engine: EngineTab,
  cloud: CloudTab,
  integrations: IntegrationsTab,
  mcp: McpTab,
  privacy: PrivacyTab,
  features: FeaturesTab,
}

export function SettingsPage() {
  const [tab, setTab] = useState<TabId>('general')
  useEffect(() => {
    void LocalModelStore.getState().fetchStatus({ quiet: true })
  }, [])
  const Content = CONTENT[tab]
  return (
    <div className="flex h-full flex-col">
      <header className="shrink-0 border-b border-[#E8E8E8] bg-white px-8 pt-6">
        <h1 className="font-display text-[24px] font-bold text-[#1a1a1a]">Settings</h1>
        <TabList group="settings" label="Settings" ids={TAB_IDS} current={tab} onSelect={setTab} className="mt-4 flex flex-wrap gap-x-5">
          {SETTINGS_TABS.map(([id, label]) => {
            const on = id === tab
            return (
              <button
                key={id}
                {...tabProps('settings', id, on)}
                onClick={() => setTab(id)}
                className="shrink-0 border-b-2 pb-2.5 text-[13px] font-medium whitespace-nowrap"
                style={{ color: on ? '#7A5C12' : '#666', borderColor: on ? '#D4A843' : 'transparent' }}
              >
                {label}
              </button>
            )
          })}
        </TabList>
      </header>
      <TabPanel group="settings" current={tab} className="min-h-0 flex-1 overflow-y-auto px-6 py-6">
        <div className="mx-auto flex max-w-[672px] flex-col gap-6" data-testid={`settings-${tab}`}>
          <Content />
        </div>
      </TabPanel>
    </div>
  )
}
