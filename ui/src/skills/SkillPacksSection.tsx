// The skill packs section of the settings page.
export function SkillPacksSection() {
  return null
}
