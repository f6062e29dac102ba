// The "General" and "My Profile" tabs.
import { useState } from 'react'
import { useNavigate } from 'react-router'
import { AuthStore } from '../account/authStore'
import { SettingsStore } from '../config/settingsStore'
import { initials } from './settingsRules'
import { Card, fieldClass, Label } from '../frame/widgets/controls'

export function GeneralTab() {
  const user = AuthStore((s) => s.session.data?.user ?? null)
  const logout = AuthStore((s) => s.logout)
  const navigate = useNavigate()
  return (
    <>
      <Card title="Vantel Account" line="Your connected Vantel subscription account." testId="account-card">
        {user ? (
          <div className="mt-4 flex flex-wrap items-center gap-3">
            <div className="flex h-11 w-11 items-center justify-center rounded-full bg-[#F5EDD8] text-[14px] font-semibold text-[#7A5C12]">
              {initials(user.first_name, user.last_name)}
            </div>
            <div className="min-w-0 flex-1">
              <div className="truncate text-[14px] font-medium text-[#1a1a1a]">{`${user.first_name} ${user.last_name}`.trim()}</div>
              <div className="truncate text-[12px] text-[#666]">{user.email}</div>
            </div>
            <button
              type="button"
              onClick={async () => {
                await logout()
                navigate('/login')
              }}
              className="rounded-lg border border-[#E8E8E8] px-3 py-1.5 text-[13px] text-[#444] hover:border-[#DC2626] hover:text-[#B91C1C]"
            >
              Sign Out
            </button>
          </div>
        ) : (
          <div className="mt-4 flex items-center gap-2 text-[13px] text-[#666]">
            <span className="h-2 w-2 rounded-full bg-[#ccc]" />
            Not connected
          </div>
        )}
      </Card>
      <Card title="About ORLO Desktop">
        <div className="mt-2 text-[13px] font-medium text-[#1a1a1a]">Version 1.0.2-beta</div>
        <p className="mt-2 text-[13px] leading-relaxed text-[#666]">
          ORLO Desktop is currently in Beta. Your local LLM runs on your machine — your chats leave your computer only
          when you use a cloud provider, a CLI engine or a tool server that reaches the internet.
        </p>
      </Card>
    </>
  )
}

const PROFILE_TEXTS = [
  ['Professional Summary', 'summary', 3, 'Brief overview of who you are and what you do...'],
  ['Experience', 'experience', 3, 'Years of experience, key roles, industries worked in...'],
  ['Job Preferences', 'jobPreferences', 2, 'What kind of roles are you looking for? Remote, hybrid? Full-time, contract? Industries?'],
] as const

export function ProfileTab() {
  const profile = SettingsStore((s) => s.userProfile)
  const update = SettingsStore((s) => s.updateUserProfile)
  const [skill, setSkill] = useState('')
  const addSkill = () => {
    const t = skill.trim()
    if (!t) return
    void update({ skills: [...profile.skills, t] })
    setSkill('')
  }
  const area = (i: number) => {
    const [label, field, rows, placeholder] = PROFILE_TEXTS[i]
    return (
      <div key={field}>
        <Label>{label}</Label>
        <textarea
          aria-label={label}
          rows={rows}
          className={fieldClass + ' resize-none'}
          placeholder={placeholder}
          value={profile[field]}
          onChange={(e) => void update({ [field]: e.target.value })}
        />
      </div>
    )
  }
  return (
    <>
      <Card
        title="Your Profile"
        line="ORLO uses this to compare your skills against job requirements, personalize recommendations, and tailor document generation."
      >
        <div className="mt-5 flex flex-col gap-4">
          {area(0)}
          <div>
            <Label>Skills</Label>
            {profile.skills.length > 0 && (
              <div className="mb-2 flex flex-wrap gap-1.5">
                {profile.skills.map((s, i) => (
                  <span key={`${s}-${i}`} className="flex items-center gap-1 rounded-full bg-[#F0EBE0] px-2.5 py-1 text-[12px] text-[#1a1a1a]">
                    {s}
                    <button
                      type="button"
                      aria-label={`Remove ${s}`}
                      className="text-[#666] hover:text-[#B91C1C]"
                      onClick={() => void update({ skills: profile.skills.filter((_, j) => j !== i) })}
                    >
                      ×
                    </button>
                  </span>
                ))}
              </div>
            )}
            <div className="flex gap-2">
              <input
                aria-label="Skill"
                className={fieldClass}
                placeholder="Type a skill and press Enter..."
                value={skill}
                onChange={(e) => setSkill(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') addSkill()
                }}
              />
              <button type="button" onClick={addSkill} className="rounded-lg bg-[#D4A843] px-4 text-[13px] font-medium text-[#1a1a1a]">
                Add
              </button>
            </div>
          </div>
          {area(1)}
          {area(2)}
          <div>
            <Label>Location</Label>
            <input
              aria-label="Location"
              className={fieldClass}
              placeholder="City, Province/State, Country"
              value={profile.location}
              onChange={(e) => void update({ location: e.target.value })}
            />
          </div>
        </div>
      </Card>
      <p className="rounded-xl border border-[#E8E8E8] bg-[#FAFAFA] p-4 text-[12px] leading-relaxed text-[#666]">
        Your profile is stored on this computer and is never synced to Vantel servers. It's included in the AI system
        prompt so ORLO can compare your skills against job requirements, customize resumes, and personalize advice — so
        it is sent to the cloud provider or CLI engine whenever you chat with one.
      </p>
    </>
  )
}
