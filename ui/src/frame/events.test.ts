import { describe, expect, it } from 'vitest'
import { NOT_EMITTED_HERE } from './events'
import { emitSites } from '../test/backEndSource'
import { eventTypes } from '../test/mapTypes'

describe('event map against the back end', () => {
  const { sites, unnamed } = emitSites()
  const types = eventTypes()
  const emitted = new Set(sites.map((s) => s.event))

  it('finds every emit call by its name', () => {
    expect(sites.length).toBeGreaterThan(30)
    expect(sites.filter((s) => s.keys !== null).length).toBeGreaterThan(20)
    // The one emit without a literal name relays an event the page itself sent.
    expect(unnamed).toEqual(['emit(*ev, …)'])
  })

  it('maps every event the back end emits, and only those', () => {
    expect([...emitted].filter((n) => !types.has(n)).sort()).toEqual([])
    const silent = [...types.keys()].filter((n) => !emitted.has(n))
    expect(silent.sort()).toEqual([...NOT_EMITTED_HERE].sort())
  })

  it('types the members each emit call writes', () => {
    const drift: string[] = []
    for (const site of sites) {
      if (site.keys === null) continue
      const forms = types.get(site.event) ?? []
      const fits = forms.some(
        (form) =>
          form === null ||
          ([...form].every(([key, optional]) => optional || site.keys!.includes(key)) &&
            site.keys!.every((key) => form.has(key))),
      )
      if (!fits) drift.push(`${site.where} ${site.event} {${site.keys.join(', ')}}`)
    }
    expect(drift).toEqual([])
  })
})
