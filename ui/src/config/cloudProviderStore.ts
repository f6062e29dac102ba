// Which cloud providers hold a key, as the back end tells it: the chat sends a message its
// router calls complex to one that does, and says so under the input.
import { call, type CloudProviderStatus } from '../frame/commands'
import { idle, load, type Loadable } from '../frame/loadable'
import { createStore } from '../frame/store'

interface CloudProviderState {
  providers: Loadable<CloudProviderStatus[]>
  /** Reads the list again; answers it as it now stands (the last good one when the read failed). */
  fetchProviders: () => Promise<Loadable<CloudProviderStatus[]>>
}

export const CloudProviderStore = createStore<CloudProviderState>((set, get) => ({
  providers: idle(),
  fetchProviders: async () => {
    await load(
      () => get().providers,
      (providers) => set({ providers }),
      async () => {
        const list = await call('get_cloud_providers')
        return Array.isArray(list) ? list : []
      },
      { failure: 'Could not read the cloud providers' },
    )
    return get().providers
  },
}))
