import { act, render, screen } from '@testing-library/react'
import { MemoryRouter } from 'react-router'
import { describe, expect, it } from 'vitest'
import type { BackgroundTask } from '../frame/commands'
import { fakeBackend, settle } from '../test/fakeBackend'
import { TasksPanel } from './TasksPanel'
import { listedTasks, taskEntry, TaskStore } from './taskStore'

const task = (id: string, status: string, created = '2026-01-01T00:00:00.000Z'): BackgroundTask => ({
  id,
  title: `Task ${id}`,
  description: '',
  task_type: 'research',
  prompt: '',
  status,
  progress: 0,
  progress_label: null,
  result_text: null,
  error_message: null,
  created_at: created,
  started_at: null,
  completed_at: null,
})

describe('background tasks', () => {
  it('lists the active tasks, then the five newest finished ones', () => {
    const rows = [
      ...Array.from({ length: 8 }, (_, i) => task(`f${i}`, i % 2 ? 'failed' : 'completed')),
      task('r1', 'running'),
      task('p1', 'pending'),
      task('odd', 'paused'),
    ].map(taskEntry)
    expect(listedTasks(rows).map((t) => t.id)).toEqual(['r1', 'p1', 'f0', 'f1', 'f2', 'f3', 'f4'])
  })

  it('follows the events, cancels, and keeps the list when a command fails', async () => {
    const backend = fakeBackend()
      .on('list_background_tasks', [task('old', 'completed')])
      .on('dismiss_task', null)
      .on('cancel_background_task', ({ taskId }: Record<string, unknown>) =>
        taskId === 'gone' ? Promise.reject('Task not found or already completed') : null,
      )
    TaskStore.setState({ tasks: { status: 'ready', data: [] } })
    await TaskStore.getState().initialize()
    render(
      <MemoryRouter>
        <TasksPanel />
      </MemoryRouter>,
    )
    await act(async () => {
      backend.emit('bg-task-created', { task: task('new', 'pending', new Date().toISOString()) })
      await settle()
    })
    const rows = () => screen.getAllByTestId('task').map((el) => [el.getAttribute('data-status'), el.querySelector('[data-testid="task-status"]')!.textContent])
    expect(rows()).toEqual([
      ['pending', 'Queued'],
      ['completed', 'Completed'],
    ])
    expect(screen.getByText('Just now')).toBeTruthy()
    await act(async () => {
      backend.emit('bg-task-progress', { id: 'new', status: 'running', progress: 40, progress_label: 'Reading sources' })
      await settle()
    })
    expect(rows()[0]).toEqual(['running', 'Reading sources'])
    expect(screen.getByTestId('task-bar').style.width).toBe('40%')
    await act(async () => {
      await TaskStore.getState().cancelTask('new')
      await TaskStore.getState().cancelTask('gone')
    })
    expect(rows()[0]).toEqual(['cancelled', 'Cancelled'])
    // A task that fails says why.
    await act(async () => {
      backend.emit('bg-task-created', { task: task('broken', 'pending', new Date().toISOString()) })
      backend.emit('bg-task-completed', { id: 'broken', status: 'failed', result_text: '', error_message: 'No cloud API key configured' })
      await settle()
    })
    expect(rows()[0]).toEqual(['failed', 'Failed'])
    expect(screen.getByTestId('task-error').textContent).toBe('No cloud API key configured')
    await act(async () => {
      backend.emit('bg-task-completed', { id: 'old', status: 'completed', result_text: 'done', error_message: '' })
      await TaskStore.getState().clearCompleted()
      await settle()
    })
    expect(screen.queryByTestId('tasks-panel')).toBeNull()
    expect(backend.callsOf('dismiss_task')).toEqual([{ taskId: 'broken' }, { taskId: 'new' }, { taskId: 'old' }])
  })

  it('a list that cannot be read shows why, and keeps the tasks it had', async () => {
    const backend = fakeBackend().on('list_background_tasks', () => Promise.reject('database is locked'))
    TaskStore.setState(TaskStore.getInitialState(), true)
    render(
      <MemoryRouter>
        <TasksPanel />
      </MemoryRouter>,
    )
    await act(() => TaskStore.getState().fetchTasks())
    expect(screen.getByRole('alert').textContent).toContain('Could not read the background tasks: database is locked')
    backend.on('list_background_tasks', [task('t1', 'running')])
    await act(() => TaskStore.getState().fetchTasks())
    backend.on('list_background_tasks', () => Promise.reject('database is locked'))
    await act(() => TaskStore.getState().fetchTasks())
    expect(screen.getAllByTestId('task').map((el) => el.getAttribute('data-status'))).toEqual(['running'])
    expect(screen.getByRole('alert')).toBeTruthy()
  })
})
