import { describe, expect, it } from 'vitest'
import { argumentsText, contentPreview, describeToolCall, toolCategory, toolTarget } from './approvalRules'

describe('approval card rules', () => {
  it.each([
    ['orlo_write_file', 'file'],
    ['orlo_run_command', 'command'],
    ['orlo_create_workspace', 'file'],
    ['orlo_add_skill_context', 'file'],
    ['delete_client', 'delete'],
    ['fs_remove_file', 'delete'],
    ['shell_execute', 'command'],
    ['create_lead', 'data'],
    ['slack_post', 'communication'],
    ['send_slack_client_note', 'data'],
    ['open_file', 'system'],
    ['create_document', 'system'],
    ['ps_get_layers', 'creative'],
    ['orlo_read_file', 'other'],
    ['orlo_get_plan', 'other'],
  ])('%s is %s', (name, category) => expect(toolCategory(name)).toBe(category))

  // The target of every built-in tool, from the arguments it takes.
  it.each([
    ['orlo_write_file', { path: '/home/a/notes.txt', content: 'x' }, '/home/a/notes.txt'],
    ['orlo_read_file', { path: '/etc/hosts' }, '/etc/hosts'],
    ['orlo_list_directory', { path: '/srv' }, '/srv'],
    ['orlo_run_command', { command: 'rm -rf build' }, 'rm -rf build'],
    ['orlo_run_command', { command: 'make', cwd: '/src' }, 'make (in /src)'],
    ['orlo_create_workspace', { path: '/code/site', name: 'Site', init_git: true }, 'Site at /code/site'],
    ['orlo_create_skill_pack', { name: 'Brand Voice', description: 'd' }, 'Brand Voice'],
    ['orlo_add_skill_context', { pack_id: 'brand', filename: 'tone.md', content: 'c' }, 'tone.md in pack brand'],
    ['orlo_add_skill_procedure', { pack_id: 'brand', procedure: { id: 'p1', name: 'Post' } }, 'Post in pack brand'],
    ['orlo_add_skill_command', { pack_id: 'brand', trigger: 'post now', procedure_id: 'p1' }, '"post now" → p1 in pack brand'],
    ['orlo_load_skill_pack', { pack_id: 'brand' }, 'brand'],
    ['orlo_create_plan', { title: 'Launch', goal: 'g', steps: [] }, 'Launch'],
    ['orlo_update_plan_step', { step_id: 'step-2', status: 'done' }, 'step-2 → done'],
    ['orlo_get_plan', {}, ''],
    ['orlo_background_task', { title: 'Audit', prompt: 'p' }, 'Audit'],
    ['orlo_update_task_progress', { progress: 40, label: 'Crawling' }, '40% Crawling'],
    // tool servers: the first argument that names what the call acts on
    ['send_email', { subject: 's', to: 'ada@example.com' }, 'ada@example.com'],
    ['fetch_page', { url: 'https://example.com/a' }, 'https://example.com/a'],
    ['open_file', { file: '/tmp/a.txt' }, '/tmp/a.txt'],
    ['do_thing', { other: 1 }, ''],
    ['do_thing', 'not an object', ''],
  ])('%s %j targets %j', (name, input, target) => expect(toolTarget(name, input)).toBe(target))

  it('describes a call by its name in words and its whole target', () => {
    const long = '/very/long/' + 'a'.repeat(80) + '/file.txt'
    expect(describeToolCall('orlo_write_file', { path: long })).toBe(`orlo write file: ${long}`)
    expect(describeToolCall('orlo_get_plan', {})).toBe('orlo get plan')
  })

  it('previews the first three lines of what a call writes, and shows the whole arguments', () => {
    expect(contentPreview({ content: 'one\ntwo\nthree\nfour' })).toBe('one\ntwo\nthree\n…')
    expect(contentPreview({ content: 'only' })).toBe('only')
    expect(contentPreview({ path: '/a' })).toBe('')
    expect(argumentsText({ path: '/a', content: 'x\ny' })).toBe('{\n  "path": "/a",\n  "content": "x\\ny"\n}')
  })
})
