// Runtime shapes of what read-only commands answer, each typed against the command map, so
// the end-to-end contract test can hold the real back end's answers against the map's types.
// Self-contained at run time (type imports only): the end-to-end test bundles it on the fly.
import type { ArgsOf, CommandName, ResultOf } from '../frame/commands'

/** A value's shape: a JSON type, an array, an object (listed members), one of several, or absent. */
export type Shape =
  | 'string'
  | 'number'
  | 'boolean'
  | 'null'
  | 'any'
  | { array: Shape }
  | { object: Record<string, Shape> }
  | { oneOf: Shape[] }
  | { optional: Shape }

// The shape a type must be described by. A union (`string | null`, an optional member) is
// left to the writer, who spells it with `oneOf` / `optional`.
type Describe<T> = [T] extends [string]
  ? 'string' | 'any'
  : [T] extends [number]
    ? 'number' | 'any'
    : [T] extends [boolean]
      ? 'boolean' | 'any'
      : [T] extends [null]
        ? 'null'
        : [T] extends [readonly (infer E)[]]
          ? { array: Describe<E> } | 'any'
          : [T] extends [object]
            ? { object: { [K in keyof T]-?: Describe<T[K]> } } | 'any'
            : Shape

type Contract = { [K in CommandName]?: { args: ArgsOf<K>; answer: Describe<ResultOf<K>> } }

const nullableString: Shape = { oneOf: ['string', 'null'] }

/** Commands that only read, with the arguments to call them with and the shape of their answer. */
export const READ_ONLY_CONTRACT: Contract = {
  is_admin_build: { args: {}, answer: 'boolean' },
  load_orlo_settings: { args: {}, answer: 'string' },
  validate_auth: {
    args: {},
    answer: {
      object: {
        authenticated: 'boolean',
        user: {
          oneOf: [
            'null',
            {
              object: {
                id: 'string',
                email: 'string',
                first_name: 'string',
                last_name: 'string',
                client_name: nullableString,
                client_id: nullableString,
              },
            },
          ],
        },
        base_url: 'string',
        otp_required: { optional: 'boolean' },
      },
    },
  },
  credential_store_status: { args: {}, answer: { object: { persistent: 'boolean', state: { optional: 'string' } } } },
  integration_registrations: { args: {}, answer: { object: { google: 'boolean', microsoft: 'boolean', slack: 'boolean' } } },
  get_sync_status: { args: {}, answer: { object: { last_sync: nullableString, last_error: nullableString, running: 'boolean' } } },
  get_ollama_status: {
    args: {},
    answer: {
      object: {
        installed: 'boolean',
        running: 'boolean',
        models: { array: { object: { name: 'string', size: 'number', modified_at: 'string' } } },
        selected_model: 'string',
      },
    },
  },
  get_cloud_providers: { args: {}, answer: { array: { object: { id: 'string', configured: 'boolean', model: 'string' } } } },
  check_models_status: {
    args: {},
    answer: { array: { object: { id: 'string', name: 'string', ready: 'boolean', size_bytes: 'number' } } },
  },
  skill_get_loaded_packs: { args: {}, answer: { array: 'string' } },
  list_background_tasks: {
    args: {},
    answer: {
      array: {
        object: {
          id: 'string',
          title: 'string',
          description: 'string',
          task_type: 'string',
          prompt: 'string',
          status: 'string',
          progress: 'number',
          progress_label: nullableString,
          result_text: nullableString,
          error_message: nullableString,
          created_at: 'string',
          started_at: nullableString,
          completed_at: nullableString,
        },
      },
    },
  },
  webhook_list: { args: {}, answer: { array: 'any' } },
  webhook_events: { args: {}, answer: { array: { object: { event: 'string', description: 'string' } } } },
  webhook_listener_status: { args: {}, answer: { object: { running: 'boolean', port: 'number' } } },
  get_speech_capabilities: {
    args: {},
    answer: { object: { available: 'boolean', stt: 'boolean', voice_profile: 'boolean', reason: 'string' } },
  },
  speaker_id_status: { args: {}, answer: { object: { enrolled: 'boolean', model_loaded: 'boolean', threshold: 'number' } } },
  voice_list_samples: {
    args: {},
    answer: { array: { object: { id: 'string', filename: 'string', duration_secs: 'number', created_at: 'string' } } },
  },
  detect_apps: { args: {}, answer: { array: { object: { id: 'string', name: 'string', path: 'string', category: 'string' } } } },
  load_workspaces: { args: {}, answer: 'string' },
  list_custom_automations: { args: {}, answer: { oneOf: ['null', { array: 'any' }] } },
  get_automations: { args: {}, answer: { oneOf: ['null', { array: 'any' }] } },
}

/** Where `value` departs from `shape`, as `path: what` lines; empty when it fits. */
export function shapeFaults(value: unknown, shape: Shape, path = '$'): string[] {
  if (shape === 'any') return value === undefined ? [`${path}: missing`] : []
  if (typeof shape === 'string') {
    const actual = value === null ? 'null' : Array.isArray(value) ? 'array' : typeof value
    return actual === shape ? [] : [`${path}: ${shape} expected, got ${actual}`]
  }
  if ('optional' in shape) return value === undefined ? [] : shapeFaults(value, shape.optional, path)
  if ('oneOf' in shape) {
    const each = shape.oneOf.map((s) => shapeFaults(value, s, path))
    return each.some((f) => f.length === 0) ? [] : each.flat()
  }
  if ('array' in shape) {
    if (!Array.isArray(value)) return [`${path}: array expected`]
    return value.flatMap((v, i) => shapeFaults(v, shape.array, `${path}[${i}]`))
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return [`${path}: object expected`]
  const record = value as Record<string, unknown>
  const faults = Object.entries(shape.object).flatMap(([key, s]) => shapeFaults(record[key], s, `${path}.${key}`))
  // A member the map does not know is drift too.
  for (const key of Object.keys(record)) if (!(key in shape.object)) faults.push(`${path}.${key}: not in the map`)
  return faults
}
