// The voice loop on the dashboard: status pills while wake listening is on, and while a
// command is heard the listening card, the command card and a preview of the answer.
import type { ReactNode } from 'react'
import { useNavigate } from 'react-router'
import { ClientStore } from './clientStore'
import { ApprovalStore } from '../chat/approvalStore'
import { ChatStore } from '../chat/chatStore'
import type { ToolCallEntry } from '../chat/chatRules'
import { BubbleIcon, ChartIcon, CheckCircleIcon, CheckIcon, ClockIcon, DocumentIcon, MicIcon, SparkleIcon } from '../voice/voiceIcons'
import { clockText, voiceErrorAdvice } from '../voice/voiceRules'
import { DownloadModelsButton } from '../voice/VoicePill'
import { VoiceStore } from '../voice/voiceStore'

const GOLD = '#D4A843'
// The gold of text, which reads at 4.5:1 on white.
const GOLD_TEXT = '#7A5C12'

export interface PreviewItem {
  kind: 'tool' | 'approval' | 'preparing'
  title: string
  subtitle: string
}

/** The response preview's items, in order: tool calls, queued approvals, or the preparing note. */
export function previewItems(toolCalls: ToolCallEntry[], pendingApprovals: number, streaming: boolean): PreviewItem[] {
  const items: PreviewItem[] = toolCalls.map((t) => ({
    kind: 'tool',
    title: t.toolName.replace(/_/g, ' '),
    subtitle: t.status === 'calling' ? 'Loading...' : t.isError ? 'Error occurred' : 'Complete',
  }))
  if (pendingApprovals > 0)
    items.push({
      kind: 'approval',
      title: 'Actions queued for approval',
      subtitle: `${pendingApprovals}${pendingApprovals === 1 ? ' task' : ' tasks'} ready in your approval queue.`,
    })
  if (streaming && items.length === 0)
    items.push({ kind: 'preparing', title: 'Preparing response', subtitle: 'ORLO is working on your request...' })
  return items
}

function Pill({ lit, label }: { lit: boolean; label: string }) {
  return (
    <span
      data-lit={lit}
      className="flex items-center gap-1.5 rounded-full border px-3 py-1 text-[12px]"
      style={
        lit
          ? { background: '#F0FDF4', borderColor: '#BBF7D0', color: '#15803d' }
          : { background: '#F8F8F8', borderColor: '#E8E8E8', color: '#6B6B6B' }
      }
    >
      {lit ? <CheckIcon /> : <span className="flex opacity-40"><ClockIcon /></span>}
      {label}
    </span>
  )
}

// Three arcs on one side of the microphone badge, pulsing in turn.
function Arcs({ side }: { side: 'left' | 'right' }) {
  const flip = side === 'left' ? 'scale(-1,1) translate(-40,0)' : undefined
  return (
    <svg width="40" height="80" viewBox="0 0 40 80" fill="none" stroke={GOLD} strokeLinecap="round" aria-hidden>
      <g transform={flip}>
        {[0, 1, 2].map((i) => (
          <path key={i} d={`M${6 + i * 11} ${28 - i * 8} Q${14 + i * 13} 40 ${6 + i * 11} ${52 + i * 8}`} opacity="0.15">
            <animate attributeName="opacity" values="0.15;0.5;0.15" dur="1.5s" begin={`${i * 0.3}s`} repeatCount="indefinite" />
            <animate attributeName="stroke-width" values="1.5;2.5;1.5" dur="1.5s" begin={`${i * 0.3}s`} repeatCount="indefinite" />
          </path>
        ))}
      </g>
    </svg>
  )
}

function ListeningCard({ seconds }: { seconds: number }) {
  return (
    <div className="flex min-h-[280px] flex-col items-center justify-center gap-3 rounded-2xl border border-[#EFEFEF] bg-white p-6">
      <div className="flex items-center">
        <Arcs side="left" />
        <span
          className="flex h-20 w-20 items-center justify-center rounded-full border-2"
          style={{ borderColor: GOLD, background: '#FFF9EE', color: GOLD }}
        >
          <MicIcon size={30} />
        </span>
        <Arcs side="right" />
      </div>
      <p className="text-[14px]" style={{ color: GOLD_TEXT }}>
        Listening...
      </p>
      <p className="text-[20px] font-bold tabular-nums" style={{ color: GOLD_TEXT }} data-testid="voice-duration">
        {clockText(seconds)}
      </p>
      <button
        type="button"
        onClick={() => VoiceStore.getState().stopAll()}
        className="flex items-center gap-2 rounded-lg border border-[#E8E8E8] bg-white px-4 py-2 text-[12px] text-[#1a1a1a] hover:bg-[#F5F5F5]"
      >
        <span className="h-2 w-2 bg-[#1a1a1a]" />
        Stop listening
      </button>
    </div>
  )
}

function Card({ heading, icon, children }: { heading: string; icon: ReactNode; children: ReactNode }) {
  return (
    <div className="rounded-2xl border border-[#EFEFEF] bg-white p-5">
      <div className="mb-2 flex items-center gap-2" style={{ color: GOLD_TEXT }}>
        {icon}
        <span className="text-[11px] font-bold uppercase tracking-wider">{heading}</span>
      </div>
      {children}
    </div>
  )
}

const ITEM_ICON = { tool: <ChartIcon />, approval: <CheckCircleIcon />, preparing: <DocumentIcon /> }

export function DashboardVoicePanel() {
  const state = VoiceStore((s) => s.state)
  const wakeEnabled = VoiceStore((s) => s.wakeEnabled)
  const transcript = VoiceStore((s) => s.transcript)
  const speakerVerified = VoiceStore((s) => s.speakerVerified)
  const listenDuration = VoiceStore((s) => s.listenDuration)
  const lastVoiceCommand = VoiceStore((s) => s.lastVoiceCommand)
  const errorMsg = VoiceStore((s) => s.errorMsg)
  const isStreaming = ChatStore((s) => s.isStreaming)
  const toolCalls = ChatStore((s) => s.pendingToolCalls)
  const pending = ApprovalStore((s) => s.pending)
  const contextLoaded = ClientStore((s) => s.summary.data !== undefined)
  const navigate = useNavigate()

  const listening = state === 'listening'
  const hearing = listening && transcript !== ''
  const command = hearing ? transcript : lastVoiceCommand
  const items = previewItems(toolCalls, pending.filter((e) => e.status === 'pending').length, isStreaming)

  return (
    <section data-testid="voice-panel" data-state={state} className="flex flex-col gap-4">
      {/* Why the loop is not running: off for good, or failed (a recogniser error starts again in 5 s). */}
      {(state === 'unavailable' || state === 'error') && errorMsg !== '' && (
        <p
          data-testid="voice-reason"
          className="w-fit rounded-lg border px-3 py-2 text-[12px]"
          style={{ background: '#FEF2F2', borderColor: '#FECACA', color: '#B91C1C' }}
        >
          {state === 'unavailable' ? 'Voice unavailable: ' : 'Voice error: '}
          {voiceErrorAdvice(errorMsg).text}
          {voiceErrorAdvice(errorMsg).download && <DownloadModelsButton className="ml-2" />}
        </p>
      )}
      {wakeEnabled && (
        <div className="flex flex-wrap gap-2">
          <Pill lit={state !== 'idle' && state !== 'error'} label="Voice received" />
          <Pill lit={speakerVerified} label="Speaker verified" />
          <Pill lit={contextLoaded} label="Context loaded" />
        </div>
      )}
      {listening && (
        <div className="grid grid-cols-2 gap-4">
          <ListeningCard seconds={listenDuration} />
          <div className="flex min-w-0 flex-col gap-4">
            {command !== '' && (
              <Card heading="User Command" icon={<BubbleIcon />}>
                <p className="text-[15px] text-[#1a1a1a]" data-testid="voice-command">
                  {command}
                  {hearing && <span className="ml-0.5 inline-block h-[15px] w-[2px] animate-pulse bg-[#D4A843] align-middle" />}
                </p>
                <p className="mt-1 text-[11px] text-[#6B6B6B]">Just now</p>
              </Card>
            )}
            {items.length > 0 && (
              <Card heading="ORLO Response Preview" icon={<SparkleIcon />}>
                <div className="grid grid-cols-3 gap-3">
                  {items.slice(0, 3).map((item, i) => (
                    <div key={i} className="flex min-w-0 items-start gap-2">
                      <span className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg bg-[#F5F5F5] text-[#666]">
                        {ITEM_ICON[item.kind]}
                      </span>
                      <div className="min-w-0">
                        <p className="break-words text-[12px] font-semibold text-[#1a1a1a]">{item.title}</p>
                        <p className="text-[11px] text-[#666]">{item.subtitle}</p>
                      </div>
                    </div>
                  ))}
                </div>
                <div className="mt-3 flex justify-end">
                  <button type="button" onClick={() => navigate('/')} className="text-[12px] font-semibold" style={{ color: GOLD_TEXT }}>
                    View full response →
                  </button>
                </div>
              </Card>
            )}
          </div>
        </div>
      )}
    </section>
  )
}
