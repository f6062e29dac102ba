// The help centre's articles, compiled into the page, and the rules that filter and format
// them. Content uses four marks: **bold**, `code`, lines starting "• ", and line breaks.

export interface HelpArticle {
  id: string
  category: string
  title: string
  content: string
  tags: string[]
}

const a = (id: string, category: string, title: string, tags: string[], content: string): HelpArticle => ({
  id,
  category,
  title,
  tags,
  content: content.trim(),
})

export const HelpArticles: HelpArticle[] = [
  a('overview', 'Getting Started', 'What is ORLO?', ['overview', 'introduction', 'what is orlo', 'getting started', 'features'], `
ORLO is a desktop business-operations assistant. It combines **local AI** running on your own machine with **cloud AI** engines when a task needs more power.

**Key capabilities**
• Chat about your business: leads, clients, sites and performance
• Dashboards, reports and business intelligence for every site
• Automations that react to events and run on a schedule
• Tool servers (MCP) that let the assistant work with files, apps and online services
• Voice: talk to ORLO and hear its replies

**Privacy first**
Your chats stay on your machine unless you set up a cloud provider or choose a CLI engine, and tool servers you enable may reach the internet. API keys and tokens are kept in the **OS keychain**, never in plain settings files.`),
  a('first-login', 'Getting Started', 'Logging In & Authentication', ['login', 'authentication', 'account', 'session', 'password', 'logout'], `
Sign in with the e-mail address and password of your ORLO account.

**How sign-in works**
• 1. Enter your e-mail and password and press **Sign In**
• 2. If asked, enter the six-digit code sent to your e-mail
• 3. ORLO registers this device and starts a first sync of your business data

**Session expiry**
A sign-in lasts 24 hours. When it expires, ORLO returns you to the login screen automatically; sign in again to continue.

**Logging out**
Click your **user avatar** at the bottom of the sidebar and choose **Log out**.`),
  a('navigation', 'Getting Started', 'Navigating the Interface', ['navigation', 'sidebar', 'menu', 'keyboard shortcuts', 'command palette', 'layout', 'site selector'], `
The **sidebar** holds everything, from top to bottom:
• **Site selector**: choose which site every page shows
• **New chat** and **search** of your conversations
• Your **conversation groups** (today, yesterday, earlier)
• **Navigation links** to the Dashboard, Leads, Clients, Reports, Automations, Connections, Settings and Help
• The **engine selector**, your **user menu** and the **sync** status

**Keyboard shortcuts**
• \`Cmd+K\` opens the command palette
• \`Cmd+N\` starts a new chat
• \`Enter\` sends a message

The selected site scopes every page: dashboards, leads and reports show that site's data.`),
  a('chat-basics', 'Chat & AI', 'Chatting with ORLO', ['chat', 'conversation', 'ai', 'messaging', 'quick actions', 'ask'], `
Type a message and press \`Enter\`. ORLO **classifies** each message, routes it to the **local** or a **cloud** engine, and **streams** the reply as it is written.

**Quick actions**
A new chat offers six suggestion cards, such as "What's my business health?" or "Show me today's leads". Click one to ask it.

**History**
Each reply takes into account the last **20 messages** of the conversation.

**Tips**
• Be specific: name the site, client or period you mean
• Ask follow-up questions; ORLO remembers the conversation
• Ask for a format: a list, a table or a short summary`),
  a('ai-engines', 'Chat & AI', 'AI Engines & Models', ['ai', 'engine', 'model', 'ollama', 'claude', 'gemini', 'copilot', 'local', 'cloud', 'gpt', 'llm'], `
ORLO works with four engines:
• **Ollama (Local)**: models such as \`qwen3:8b\` running on your machine; private and free, needs Ollama installed
• **Claude CLI**: Sonnet, Opus and Haiku models; strong at reasoning and writing; needs the Claude command-line tool
• **Gemini CLI**: Gemini 2.5 Flash and Pro; fast with long context; needs the Gemini command-line tool
• **Copilot CLI**: GPT-4.1 and o3-mini; good at code; needs the GitHub Copilot command-line tool

**Switching**
Pick the engine and model with the **engine selector** in the sidebar or under **Settings → AI Engine**.

**Routing**
With Ollama selected, ORLO decides for each message. Simple questions are answered by the local model on your machine. Messages that need more power, and images, go to a cloud provider that has a key under **Settings → Cloud LLM**: Anthropic when it has one, else the first provider with a key. Without a key, text stays with the local model; an image is not sent, and the reply says that a key is missing.

With a command-line engine selected, every message goes to that engine.`),
  a('voice-mode', 'Chat & AI', 'Voice & Talk Mode', ['voice', 'talk mode', 'speech', 'tts', 'text to speech', 'microphone', 'speak', 'audio'], `
Switch on **Talk Mode** in Settings to talk to ORLO.

**Voice input**
Click the microphone, or say the wake phrase, then speak your request.

**Spoken replies**
• Replies are read aloud with their formatting stripped
• Press **play** on a message to hear it again, **stop** to end it
• While ORLO speaks, a banner lets you stop it at once

**Settings**
Choose the **voice**, the **speed** and whether replies are spoken automatically (**auto-speak**).

**Tips**
• Speak clearly and wait for the listening sign
• Use headphones to keep ORLO from hearing itself`),
  a('conversations', 'Chat & AI', 'Managing Conversations', ['conversations', 'history', 'search', 'delete', 'new chat', 'manage'], `
• **New chat**: press \`Cmd+N\` or the new chat button
• **Titles**: a conversation is named after its first message
• **Groups**: the sidebar groups conversations by day
• **Search**: type in the sidebar search to filter conversations
• **Delete**: hover a conversation and click its delete button

Each conversation keeps its own history; ORLO uses up to the last **20 messages** when it answers.`),
  a('dashboard', 'Dashboard', 'Dashboard Overview', ['dashboard', 'overview', 'metrics', 'performance', 'sparklines', 'stats'], `
The **Dashboard** shows a grid of metric cards for the **active site**, each with a **sparkline** of its recent trend.

• **Refresh**: press **Sync** to fetch the latest data
• **Drill down**: click a card to open the page behind it (leads, clients, reports)
• **Switch site**: use the site selector; the dashboard follows it`),
  a('leads', 'Leads & Clients', 'Managing Leads', ['leads', 'prospects', 'sales', 'pipeline', 'contacts'], `
A **lead** shows the contact's name, e-mail, source, status and when it arrived.

**On the Leads page**
• Search and filter leads by status
• Open a lead to see its details
• Leads follow the **site selector**: you see the leads of the active site

**In chat**
• "Show me today's leads"
• "Which leads came from the contact form this week?"`),
  a('clients', 'Leads & Clients', 'Managing Clients', ['clients', 'customers', 'accounts', 'companies', 'client management'], `
The **client roster** lists your clients with their sites and products.

• **Selecting a client** gives the assistant its context: questions in chat are about that client
• A client's **sites** fill the **site selector**, so every page can show one of them

**Chat tips**
• "Summarize client activity"
• "How is this client's site performing?"`),
  a('intelligence', 'Intelligence', 'Business Intelligence', ['intelligence', 'insights', 'analytics', 'predictions', 'trends', 'recommendations', 'alerts'], `
The **Intelligence** page analyses your business data per product and site.

**Four kinds of insight**
• **Alerts**: something needs attention now
• **Trends**: how a metric is moving
• **Recommendations**: what to do next
• **Predictions**: where a metric is heading

Insights follow the **site selector**. In chat, refer to an insight by its title: "Tell me more about the traffic drop alert".`),
  a('automations-overview', 'Automations', 'Automations Overview', ['automations', 'workflows', 'triggers', 'actions', 'automation', 'flow'], `
An automation has a **trigger** (what starts it), optional **conditions** (when it should run) and **actions** (what it does).

**Examples**
• Notify you when a new lead arrives
• E-mail a weekly report every Monday
• Alert you when a site goes down
• Follow up with a lead after three days
• Post a summary to Slack each evening
• Check SEO rankings every week

Automations belong to a **site**. Their status shows as **active**, **paused** or **failed**.`),
  a('automations-create', 'Automations', 'Creating an Automation', ['create automation', 'builder', 'trigger', 'conditions', 'actions', 'workflow builder', 'setup'], `
• 1. Open **Automations** and click **New Automation** to open the builder
• 2. **Name** the automation
• 3. Choose a **trigger**: new lead, schedule, site down, form submission or webhook
• 4. Add **conditions**, such as a lead source or a time window
• 5. Define **actions**: send an e-mail, send a notification, post to Slack, call a webhook or run a tool
• 6. Choose the **site** it belongs to
• 7. **Save** it as a draft, or **activate** it at once`),
  a('automations-templates', 'Automations', 'Automation Templates', ['templates', 'automation templates', 'pre-built', 'examples', 'lead management', 'monitoring'], `
The **template gallery** offers ready-made automations in four groups:
• **Lead management**: welcome new leads, remind you of stale ones
• **Client communication**: monthly reports, renewal reminders
• **Uptime & site health**: downtime alerts, certificate expiry warnings
• **Content & SEO**: ranking checks, content reminders

Choosing a template **pre-fills** the builder; change anything before you save.`),
  a('mcp-overview', 'MCP Servers', 'What are MCP Servers?', ['mcp', 'model context protocol', 'servers', 'plugins', 'integrations', 'tools', 'extensions'], `
**MCP servers** (Model Context Protocol) are small local processes that give ORLO **tools**: reading files, searching the web, working with GitHub and more.

**Example**
With the **GitHub** server on, you can ask "List my open pull requests" and ORLO calls the server's tool to answer.

**Built-in servers** include Web Search, System Automation, Filesystem, GitHub, Slack, PostgreSQL and Memory.

Keys and tokens a server needs are kept in the **OS keychain**, never in the settings file.`),
  a('mcp-setup', 'MCP Servers', 'Setting Up MCP Servers', ['mcp setup', 'configure', 'github', 'slack', 'postgres', 'microsoft', 'filesystem', 'adobe', 'custom server', 'api key'], `
**Enable a built-in server**
Open **Connections → MCP Servers** and switch the server on. If it needs a key, ORLO asks for it and stores it in the OS keychain.

**Add a custom server**
Click **Add Server**, choose **Local (stdio)** with a command such as \`npx\` or \`node\`, or **Remote (SSE/HTTP)** with its address, and add its environment variables.

**Notes**
• **GitHub**: needs a personal access token
• **Slack**: needs a bot token and your team ID
• **PostgreSQL**: edit its arguments to point at your database
• **Microsoft Graph**: connect Microsoft 365 under Integrations
• **Filesystem**: reaches your home folder

**Troubleshooting**
If a server shows **Error**, expand its card to read the message, check its command and keys, then switch it off and on again.`),
  a('mcp-usage', 'MCP Servers', 'Using MCP Servers in Chat', ['mcp usage', 'tools', 'github', 'slack', 'filesystem', 'postgres', 'examples'], `
You do not call tools yourself: ORLO **chooses the right tool** when your request needs one.

**Examples**
• **Filesystem**: "Read the notes in my Documents folder"
• **GitHub**: "Show open issues in my website repo"
• **Slack**: "Post the weekly summary to #general"
• **PostgreSQL**: "How many orders came in yesterday?"
• **Web Search**: "What's the weather in Toronto?"
• **Memory**: "Remember that my fiscal year starts in April"

**Tips**
• Name the repo, channel or folder you mean
• Actions that change things ask for your approval first`),
  a('reports', 'Reports', 'Generating Reports', ['reports', 'performance', 'analytics', 'pdf', 'export', 'generate', 'document'], `
The **Reports** page offers performance, SEO, lead and client reports.

• **Filter by site** with the site selector
• **Export** a report as a document to share it
• **In chat**: "Generate a performance report for last month"
• **Scheduled**: an automation can send a report every week or month`),
  a('code-workspaces', 'Code Workspaces', 'Code Workspaces', ['code', 'workspaces', 'development', 'coding', 'ide', 'terminal', 'code mode'], `
Switch on **Code Mode** in Settings to show the **Code** page.

**On the Code page**
• Open a project folder as a **workspace**
• See its git history, changes and branches
• Edit assistant rule files

Workspaces follow the **selected site**. Ask for help in chat: "Explain the last commit" or "Review my changes". Pair it with the **Filesystem** and **GitHub** servers for more.`),
  a('integrations', 'Integrations', 'Google & Microsoft Integrations', ['integrations', 'google', 'microsoft', 'gmail', 'calendar', 'drive', 'outlook', 'teams', 'onedrive', 'word', 'excel'], `
**Google Workspace**: Gmail, Calendar, Drive, Docs, Sheets and Slides.
**Microsoft 365**: Outlook, Calendar, OneDrive, Word, Excel and Teams.

**Connecting**
Open **Connections → Integrations** and click **Connect**. You sign in through the provider's own page (OAuth); ORLO never sees your password.

**Disconnecting**
Click **Disconnect**; the servers the connection set up are switched off.

**Examples**
• "What's on my calendar tomorrow?"
• "Find the proposal I sent last week"`),
  a('multi-site', 'Multi-Site', 'Managing Multiple Sites', ['multi-site', 'agency', 'sites', 'domains', 'site selector', 'switch sites', 'multiple sites'], `
The **site selector** at the top of the sidebar scopes every page to one site.

• A **gold dot** marks the active site, a **green dot** a live one
• The Dashboard, Leads, Reports, Automations and Code workspaces follow the selection
• Single-site plans show one site only

**Tips**
• Switch site before asking site-specific questions
• Name the site in chat to be explicit`),
  a('settings-overview', 'Settings', 'Settings Overview', ['settings', 'configuration', 'preferences', 'setup', 'options'], `
**Settings** is grouped into sections:
• **AI Engine**: engine and model
• **Talk Mode**: voice input and spoken replies
• **Code Mode**: the Code page
• **MCP Servers**: tool servers
• **Integrations**: Google, Microsoft and Slack
• **Privacy & Security**: data rules and keys
• **Data Sync**: syncing your business data

Changes are **saved automatically**.`),
  a('privacy-security', 'Privacy & Security', 'Privacy & Data Protection', ['privacy', 'security', 'data protection', 'redaction', 'encryption', 'api keys', 'keychain', 'sensitive data'], `
**Local first**
With the local engine, your messages never leave your machine.

**Redaction rules**
Twelve rules name the kinds of sensitive data to keep away from cloud engines: API keys, passwords, e-mail addresses, phone numbers, government IDs, card numbers, bank accounts, financial figures, addresses, client names, IP addresses and environment variables. Your choices are saved with your settings.

**Keys**
API keys and tokens are stored in the **OS keychain**.

**Sync security**
Sync runs over HTTPS with your signed-in account.

**Local database**
The local database holds a cached copy of your business data and your conversations.`),
  a('data-sync', 'Privacy & Security', 'Data Sync & Backup', ['sync', 'backup', 'data sync', 'cloud backup', 'synchronization'], `
**What syncs**: your clients, sites, leads and business data from your ORLO account.
**What never syncs**: your API keys and tokens, local files and local models.

• **Manual sync**: click the sync button in the sidebar
• **Status dots**: **grey** idle, **gold** syncing, **red** failed
• **Background sync** keeps data fresh while ORLO runs
• If your sign-in expires during a sync, sign in again and sync once more`),
  a('command-palette', 'Advanced', 'Command Palette', ['command palette', 'keyboard shortcut', 'spotlight', 'quick actions', 'search', 'cmd k'], `
Press \`Cmd+K\` (\`Ctrl+K\` on Windows) to open the **command palette**.

**It can**
• Go to any page
• Start a new chat
• Run quick actions

Type to **filter**, use the arrow keys to **choose**, \`Enter\` to run and \`Esc\` to close.`),
  a('troubleshooting', 'Troubleshooting', 'Common Issues & Solutions', ['troubleshooting', 'errors', 'problems', 'fixes', 'issues', 'help', 'not working', 'debug'], `
**Ollama not running**
Start Ollama, or let the model set-up screen start it, then try again.

**Chat not responding**
Check the selected engine in the sidebar; for a command-line engine, make sure its tool is installed.

**Sync failing**
Check your connection; if your sign-in expired, sign in again.

**Voice not working**
Allow microphone access and check that Talk Mode is on.

**MCP server won't start**
Expand its card on the Connections page to read the error; check its command and keys.

**Site shows no data**
Make sure the right site is selected and run a sync.

**Error screen**
Click **Reload**; if it happens again, send feedback below.`),
  a('keyboard-shortcuts', 'Troubleshooting', 'Keyboard Shortcuts Reference', ['keyboard', 'shortcuts', 'hotkeys', 'keys', 'commands'], `
**Global**
• \`Cmd+K\`: command palette
• \`Cmd+N\`: new chat
• \`Esc\`: close a dialog or the palette

**Chat**
• \`Enter\`: send the message
• \`Shift+Enter\`: new line

On Windows and Linux, use \`Ctrl\` wherever \`Cmd\` is shown.`),
]

/** The categories in order of first appearance. */
export const HelpCategories: string[] = [...new Set(HelpArticles.map((x) => x.category))]

export const HelpCategoryIcons: Record<string, string> = {
  'Getting Started': 'star',
  'Chat & AI': 'bubbleDots',
  Dashboard: 'roundedSquare',
  'Leads & Clients': 'person',
  Intelligence: 'presentation',
  Automations: 'cog',
  'MCP Servers': 'server',
  Reports: 'document',
  'Code Workspaces': 'code',
  Integrations: 'link',
  'Multi-Site': 'globe',
  Settings: 'cogCentre',
  'Privacy & Security': 'shield',
  Advanced: 'prompt',
  Troubleshooting: 'wrench',
}

export const helpIcon = (category: string) => HelpCategoryIcons[category] ?? HelpCategoryIcons.Advanced

/** The articles of the category (null: all) that hold the search text in title, text or a tag. */
export function filterArticles(category: string | null, search: string, articles = HelpArticles): HelpArticle[] {
  const inCategory = category === null ? articles : articles.filter((x) => x.category === category)
  if (search.trim() === '') return inCategory
  const q = search.toLowerCase()
  return inCategory.filter(
    (x) => x.title.toLowerCase().includes(q) || x.content.toLowerCase().includes(q) || x.tags.some((t) => t.includes(q)),
  )
}

/** Articles grouped by category, groups in order of first occurrence. */
export function groupArticles(articles: HelpArticle[]): [string, HelpArticle[]][] {
  const groups = new Map<string, HelpArticle[]>()
  for (const x of articles) groups.set(x.category, [...(groups.get(x.category) ?? []), x])
  return [...groups.entries()]
}

export type Run = { kind: 'text' | 'bold' | 'code'; text: string }
export type ArticleLine = { bullet: boolean; runs: Run[] }

/** Splits one line into plain, bold and code runs: bold first, then code in what is left. */
function runsOf(line: string): Run[] {
  const out: Run[] = []
  const codeRuns = (text: string) => {
    const parts = text.split(/`([^`]+)`/)
    parts.forEach((p, i) => {
      if (p !== '') out.push({ kind: i % 2 ? 'code' : 'text', text: p })
    })
  }
  const parts = line.split(/\*\*(.+?)\*\*/)
  parts.forEach((p, i) => {
    if (i % 2) out.push({ kind: 'bold', text: p })
    else codeRuns(p)
  })
  return out
}

/** An article's text as lines of runs; the marks become formatting, never markup. */
export function formatArticleText(content: string): ArticleLine[] {
  return content.split('\n').map((line) => {
    const bullet = line.startsWith('• ')
    return { bullet, runs: runsOf(bullet ? line.slice(2) : line) }
  })
}
