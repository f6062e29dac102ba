// Whether a command server's command line may start: the back end holds the one list of
// blocked programs and reads the wrappers, links and scripts in front of them.
import { errorText } from '../frame/bridge'
import { call } from '../frame/commands'

/**
 * The toast for a command line the back end will not start, or null when it starts. A check
 * that cannot be made refuses too: nothing is added that was not checked. `env`: the server's
 * environment variables, when the form has them (a PATH there decides which program runs).
 */
export async function serverCommandRefusal(
  command: string,
  args: string[],
  env?: Record<string, string>,
): Promise<string | null> {
  let refused
  try {
    refused = await call('mcp_check_command', env ? { command, args, env } : { command, args })
  } catch (e) {
    return `The command could not be checked: ${errorText(e)}`
  }
  if (refused === null) return null
  if ('program' in refused) return `Command "${refused.program}" is blocked for security. Use npm/npx/node/deno/bun.`
  if ('argument' in refused) return 'Arguments contain shell injection patterns — blocked for security.'
  // A line too involved to be checked: the back end's words say why.
  return refused.error
}
