// The Code page through the real program against real git repositories made here: a project
// added through the folder dialog, its history, coloured diff and changes, fast switching
// between projects, rule files edited and created on disk, and document exports handed to a
// recording opener.
import assert from 'node:assert/strict'
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { execFileSync } from 'node:child_process'
import { after, before, describe, it } from 'node:test'
import { makeRepo, writeFiles } from './gitRepos.mjs'
import { assertAccessible, screenshot, skipReason, walkTabsByKeyboard } from './harness.mjs'
import { APP_DIR, ipc, signedInSession } from './session.mjs'

const skip = skipReason()

const SIZES = [
  [1280, 800],
  [900, 600],
]

describe('code page', { skip: skip ?? false }, () => {
  let session
  let page
  let work
  let repoA
  let repoB
  let openerLog
  const savedEnv = { PATH: process.env.PATH, TMPDIR: process.env.TMPDIR }

  async function shots(name) {
    for (const [w, h] of SIZES) {
      await page.setViewportSize({ width: w, height: h })
      await screenshot(page, `${name}-${w}x${h}`)
      await assertAccessible(page, `${name} at ${w}×${h}`)
    }
    await page.setViewportSize({ width: 1280, height: 800 })
  }

  // In a browser the page has no folder picker for the back end's computer: it asks for the
  // path and says why.
  async function addProject(path, name = '') {
    await page.getByRole('button', { name: 'Add Project' }).first().click()
    await page.getByRole('button', { name: 'Choose project folder...' }).click()
    const prompt = page.getByRole('dialog', { name: 'Select project folder' })
    await prompt.getByText(/open in a web browser, which cannot show a folder picker/).waitFor()
    await prompt.getByLabel('Folder path').fill(path)
    await prompt.getByRole('button', { name: 'Use Folder' }).click()
    await page.getByTestId('chosen-folder').filter({ hasText: path }).waitFor()
    if (name) await page.getByPlaceholder('Display name (optional)').fill(name)
    await page.getByTestId('add-form').getByRole('button', { name: 'Add Project' }).click()
    await page.getByTestId('add-form').waitFor({ state: 'detached' })
  }

  const card = (name) => page.getByTestId('workspace-card').filter({ hasText: name })

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'orlo-e2e-code-'))
    repoA = makeRepo(join(work, 'alpha'), [
      { message: 'Start the shop', files: { 'README.md': 'Shop\n', 'src/app.js': 'const a = 1\nconst b = 2\n' } },
      { message: 'Price in cents', files: { 'src/app.js': 'const a = 1\nconst price = 250\n' } },
      {
        message: 'Rules for <b>assistants</b>',
        files: { 'CLAUDE.md': '# Rules\r\nUse café — ✓\r\n', '.cursorrules': Buffer.from([0x66, 0xff, 0xfe, 0x0a]) },
      },
    ])
    // Uncommitted: one changed file and one new one.
    writeFiles(repoA, { 'README.md': 'Shop, changed\n', 'notes.txt': 'new\n' })
    repoB = makeRepo(join(work, 'beta'), [{ message: 'Beta begins', files: { 'b.txt': 'b\n' } }])

    // The exports' openers: `xdg-open` first on PATH and a detected "Pages" application, both
    // recording what they were asked to open.
    const bin = join(work, 'bin')
    openerLog = join(work, 'opened.log')
    const recorder = `#!/bin/sh\nprintf '%s %s\\n' "$(basename "$0")" "$1" >> '${openerLog}'\n`
    mkdirSync(bin)
    writeFileSync(join(bin, 'xdg-open'), recorder)
    chmodSync(join(bin, 'xdg-open'), 0o755)
    const apps = join(work, 'apps')
    mkdirSync(join(apps, 'Applications'), { recursive: true })
    writeFileSync(join(apps, 'Applications', 'Pages.app'), recorder)
    chmodSync(join(apps, 'Applications', 'Pages.app'), 0o755)
    mkdirSync(join(work, 'tmp'))
    process.env.PATH = `${bin}:${process.env.PATH}`
    process.env.TMPDIR = join(work, 'tmp')

    session = await signedInSession({ overrides: { apps_root: apps } })
    page = session.page
    // With code mode off the page only points at the settings.
    await page.goto(`${session.backEnd.origin}/code?token=${session.backEnd.token}`)
    await page.getByText('Code Mode is disabled').waitFor()
    await shots('code-disabled')
    // Code mode on, as the settings page's switch saves it; the page reads it on its next start.
    const token = session.backEnd.token
    const doc = JSON.parse((await ipc(page, token, 'load_orlo_settings')) || '{}')
    await ipc(page, token, 'save_orlo_settings', { settingsJson: JSON.stringify({ ...doc, codeMode: true }) })
    await page.goto(session.backEnd.url)
    await page.getByRole('navigation').getByRole('button', { name: 'Code' }).click()
    await page.getByRole('heading', { name: 'Code Workspaces' }).waitFor()
  })

  after(async () => {
    await session?.close()
    process.env.PATH = savedEnv.PATH
    if (savedEnv.TMPDIR === undefined) delete process.env.TMPDIR
    else process.env.TMPDIR = savedEnv.TMPDIR
    if (work) rmSync(work, { recursive: true, force: true })
  })

  it('adds a project through a folder typed in the browser and shows its history, diff and changes', async () => {
    await page.getByText('No projects yet').waitFor()
    await shots('code-empty')

    // A cancelled prompt keeps the folder chosen before it.
    await page.getByRole('button', { name: 'Add Project' }).first().click()
    await page.getByRole('button', { name: 'Choose project folder...' }).click()
    const prompt = page.getByRole('dialog', { name: 'Select project folder' })
    await prompt.getByText(/open in a web browser, which cannot show a folder picker/).waitFor()
    await prompt.getByLabel('Folder path').fill(repoA)
    await shots('code-folder-prompt')
    await prompt.getByRole('button', { name: 'Use Folder' }).click()
    await page.getByTestId('chosen-folder').filter({ hasText: repoA }).waitFor()
    await page.getByRole('button', { name: 'Change folder...' }).click()
    await prompt.getByRole('button', { name: 'Cancel' }).click()
    await page.getByPlaceholder('Display name (optional)').fill('  Alpha shop  ')
    assert.equal(await page.getByTestId('chosen-folder').textContent(), repoA)
    await page.getByTestId('add-form').getByRole('button', { name: 'Add Project' }).click()
    await card('Alpha shop').waitFor()
    await page.getByText('Added workspace: Alpha shop').waitFor()

    const alpha = card('Alpha shop')
    assert.match(await alpha.textContent(), /main.*uncommitted changes.*2 config files.*\d+ items/)
    const commits = page.getByTestId('commit')
    await commits.first().waitFor()
    const messages = await commits.evaluateAll((els) => els.map((el) => el.querySelector('span').textContent))
    assert.deepEqual(messages, ['Rules for <b>assistants</b>', 'Price in cents', 'Start the shop'])
    assert.match(await commits.first().textContent(), /Ada Tester · /)
    assert.equal(await page.getByText('3 commits').count(), 1)
    assert.equal(await page.getByTestId('branch-summary').textContent(), 'main(1 branch)')

    // The second commit's diff, coloured line by line.
    await commits.filter({ hasText: 'Price in cents' }).click()
    const panel = page.getByTestId('commit-panel')
    await panel.getByTestId('diff-view').waitFor()
    assert.match(await panel.textContent(), /1 file changed \+1 -1/)
    const colour = (text) => panel.locator('[data-diff-line]', { hasText: text }).first().evaluate((el) => getComputedStyle(el).color)
    assert.equal(await colour('+const price = 250'), 'rgb(74, 222, 128)')
    assert.equal(await colour('-const b = 2'), 'rgb(248, 113, 113)')
    assert.equal(await colour('@@'), 'rgb(129, 140, 248)')
    assert.equal(await colour('+++ b/src/app.js'), 'rgb(136, 136, 136)')
    await shots('code-project-history')

    // Clicking the selected commit again closes its panel.
    await commits.filter({ hasText: 'Price in cents' }).click()
    await panel.waitFor({ state: 'detached' })
    // The first commit has no parent: the files it added show as added.
    await commits.filter({ hasText: 'Start the shop' }).click()
    await panel.getByTestId('diff-view').first().waitFor()
    assert.match(await panel.textContent(), /2 files changed \+3 -0/)
    assert.equal(await colour('+const b = 2'), 'rgb(74, 222, 128)')
    await shots('code-first-commit')
    await commits.filter({ hasText: 'Start the shop' }).click()

    await page.getByRole('tab', { name: /Changes/ }).click()
    const rows = page.getByTestId('git-file')
    await rows.first().waitFor()
    const statuses = await rows.evaluateAll((els) =>
      els.map((el) => [el.children[0].textContent, el.children[1].textContent, getComputedStyle(el.children[1]).color]),
    )
    assert.deepEqual(statuses, [
      ['README.md', 'modified', 'rgb(180, 83, 9)'],
      ['notes.txt', 'untracked', 'rgb(79, 70, 229)'],
    ])
    await page.getByText('2 changed files').waitFor()
    await shots('code-project-changes')

    // The project's tabs from the keyboard alone, the history back in the panel.
    await walkTabsByKeyboard(page, 'Project views', ['Git History', 'Changes', 'Config Files'])
    await page.getByRole('tabpanel', { name: 'Git History' }).getByTestId('commit').first().waitFor()
    await shots('code-tabs-keyboard')
  })

  it('switching projects fast never shows the earlier project’s lists', async () => {
    await addProject(repoB)
    await card('beta').waitFor()
    await page.getByRole('tab', { name: /Git History/ }).click()
    await page.getByTestId('commit').filter({ hasText: 'Beta begins' }).waitFor()

    // Record every commit list drawn from here on; Alpha is chosen and left in the same tick.
    await page.evaluate(() => {
      window.__seen = new Set()
      new MutationObserver(() => {
        for (const el of document.querySelectorAll('[data-testid="commit"]')) window.__seen.add(el.textContent)
      }).observe(document.body, { childList: true, subtree: true, characterData: true })
      const cards = [...document.querySelectorAll('[data-testid="workspace-card"]')]
      cards.find((c) => c.textContent.includes('Alpha shop')).click()
      cards.find((c) => c.textContent.includes('beta')).click()
    })
    await page.getByTestId('commit').filter({ hasText: 'Beta begins' }).waitFor()
    // Alpha's own requests are answered by now once a later request for its log is.
    await ipc(page, session.backEnd.token, 'git_log', { path: repoA, count: 30 })
    await ipc(page, session.backEnd.token, 'git_status', { path: repoA })
    const seen = await page.evaluate(() => [...window.__seen])
    assert.ok(!seen.some((t) => t.includes('Price in cents')), `Alpha's commits were drawn under Beta: ${seen}`)
    assert.equal(await page.getByTestId('commit').count(), 1)
  })

  it('edits and creates rule files on disk, and opens no editor for an unreadable one', async () => {
    await card('Alpha shop').click()
    await page.getByRole('tab', { name: /Config Files/ }).click()
    await page.getByTestId('rule-file').first().waitFor()
    assert.equal(await page.getByTestId('rule-file').count(), 7)

    // An unreadable file (not UTF-8) says so and opens nothing that could be saved over it.
    await page.getByRole('button', { name: 'View / Edit .cursorrules' }).click()
    await page.getByText(/Failed to read \.cursorrules/).waitFor()
    assert.equal(await page.getByTestId('rule-editor').count(), 0)
    await shots('code-rule-read-failed')

    // Edit CLAUDE.md (CRLF line ends, non-ASCII text) and save: the bytes on disk keep both.
    await page.getByRole('button', { name: 'View / Edit CLAUDE.md' }).click()
    const editor = page.getByLabel('Contents of CLAUDE.md')
    await editor.waitFor()
    assert.equal(await page.getByText('unsaved').count(), 0)
    assert.ok(await page.getByRole('button', { name: 'Save' }).isDisabled())
    await editor.press('ControlOrMeta+End')
    await editor.pressSequentially('Prefer ñ')
    await page.getByText('unsaved').waitFor()
    await shots('code-rule-editor')
    await page.getByRole('button', { name: 'Save' }).click()
    await page.getByText('Saved CLAUDE.md').waitFor()
    await page.getByText('unsaved').waitFor({ state: 'detached' })
    assert.deepEqual(readFileSync(join(repoA, 'CLAUDE.md')), Buffer.from('# Rules\r\nUse café — ✓\r\nPrefer ñ', 'utf8'))
    // A new line typed into the file is written with the file's own line break.
    await editor.press('Enter')
    await editor.pressSequentially('x')
    await page.getByRole('button', { name: 'Save' }).click()
    await page.getByText('unsaved').waitFor({ state: 'detached' })
    assert.equal(readFileSync(join(repoA, 'CLAUDE.md'), 'utf8'), '# Rules\r\nUse café — ✓\r\nPrefer ñ\r\nx')

    // Create the Copilot file in a project without a .github folder.
    assert.ok(!existsSync(join(repoA, '.github')))
    await page.getByRole('button', { name: 'Create .github/copilot-instructions.md' }).click()
    await page.getByText('Created .github/copilot-instructions.md').waitFor()
    const created = page.getByLabel('Contents of .github/copilot-instructions.md')
    await created.waitFor()
    const expected = '# GitHub Copilot Instructions\n\n## Project Context\n\n\n## Coding Standards\n\n\n## Preferred Patterns\n-\n'
    assert.equal(readFileSync(join(repoA, '.github/copilot-instructions.md'), 'utf8'), expected)
    assert.equal(await created.inputValue(), expected)
    await page.getByRole('button', { name: 'Editing .github/copilot-instructions.md' }).waitFor()
    await card('Alpha shop').filter({ hasText: '3 config files' }).waitFor()
  })

  it('a workspace whose folder is gone stays listed and says its folder cannot be read', async () => {
    const gone = join(work, 'gone')
    mkdirSync(gone)
    await addProject(gone, 'Gone soon')
    await card('Gone soon').waitFor()
    rmSync(gone, { recursive: true })
    await page.goto(session.backEnd.url)
    await page.getByRole('navigation').getByRole('button', { name: 'Code' }).click()
    const error = `Could not read the project folder: Directory does not exist: ${gone}`
    await card('Gone soon').getByTestId('scan-error').filter({ hasText: error }).waitFor()
    assert.doesNotMatch(await card('Gone soon').textContent(), /items|git repository/)
    await card('Gone soon').click()
    const details = page.getByRole('region', { name: 'Project details' })
    await details.getByTestId('load-error').filter({ hasText: error }).waitFor()
    assert.doesNotMatch(await details.textContent(), /not a git repository/i)
    await shots('code-folder-gone')
    await page.getByRole('tab', { name: /Config Files/ }).click()
    await page.getByText('The project folder could not be read.').waitFor()
    // Removing it leaves its folder alone and no workspace active.
    await page.getByRole('button', { name: 'Remove Gone soon', exact: true }).click()
    await page.getByText('Select a project to view details').waitFor()
    // The list is saved after the card goes: wait for the stored text to follow.
    let stored
    for (let i = 0; i < 250; i++) {
      stored = JSON.parse(await ipc(page, session.backEnd.token, 'load_workspaces'))
      if (stored.workspaces.length === 2) break
      await new Promise((r) => setTimeout(r, 20))
    }
    assert.deepEqual(
      stored.workspaces.map((w) => w.name),
      ['Alpha shop', 'beta'],
    )
    assert.equal(stored.activeWorkspaceId, null)
  })

  it('exports a document and hands the file to its opener', async (t) => {
    // Cached client data for the documents, as a sync would leave it.
    const db = join(session.dataHome, APP_DIR, 'orlo_cache.db')
    execFileSync('sqlite3', [
      db,
      `PRAGMA busy_timeout=5000; INSERT INTO clients (id, name, domain, plan, products, status, sites_by_product, product_catalog)
       VALUES ('c1', 'Acme <Co>', 'acme.test', 'Growth', '["pipewise"]', 'healthy', '{}', '[]');`,
    ])
    await page.getByRole('navigation').getByRole('button', { name: 'Settings' }).click()
    const appsTab = page.getByRole('button', { name: 'Apps', exact: true }).or(page.getByRole('tab', { name: 'Apps', exact: true }))
    if ((await appsTab.count()) === 0) return t.skip('this build’s settings page has no Apps tab')
    await appsTab.first().click()
    const tab = page.getByTestId('apps-tab')
    await tab.getByText('Pages', { exact: true }).waitFor()

    const invoice = tab.getByTestId('document-template').filter({ hasText: 'Invoice Template' })
    await invoice.getByRole('button', { name: 'Open in Word / Browser (Pages)' }).click()
    await page.getByText('Document created and opened').first().waitFor()
    const leads = tab.getByTestId('document-template').filter({ hasText: 'Lead Export' })
    await leads.getByRole('button', { name: 'Open in Excel / Numbers', exact: true }).click()
    await shots('code-apps-tab')
    const lines = await waitForLines(openerLog, 2)
    const exportDir = join(work, 'tmp', 'orlo-exports[^/]*')
    assert.match(lines[0], new RegExp(`^Pages\\.app ${exportDir}/ORLO_[^ ]+\\.html$`))
    assert.match(lines[1], new RegExp(`^xdg-open ${exportDir}/ORLO_[^ ]+\\.csv$`))
    assert.match(readFileSync(lines[0].split(' ')[1], 'utf8'), /Acme &lt;Co&gt;/)
  })
})

async function waitForLines(file, count) {
  for (let i = 0; i < 500; i++) {
    const lines = existsSync(file) ? readFileSync(file, 'utf8').split('\n').filter(Boolean) : []
    if (lines.length >= count) return lines
    await new Promise((r) => setTimeout(r, 20))
  }
  assert.fail(`the opener was not called ${count} times`)
}
