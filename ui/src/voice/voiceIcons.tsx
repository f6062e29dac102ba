// Small drawings of the voice elements, on the 24-unit grid of the page's icons.
import { OutlineSvg } from '../frame/widgets/icons'
import type { ReactNode } from 'react'

function Svg({ size, children, className }: { size: number; children: ReactNode; className?: string }) {
  return (
    <OutlineSvg size={size} strokeWidth={1.8} className={className}>
      {children}
    </OutlineSvg>
  )
}

export const MicIcon = ({ size = 16 }: { size?: number }) => (
  <Svg size={size}>
    <path d="M12 2a3 3 0 0 0-3 3v7a3 3 0 0 0 6 0V5a3 3 0 0 0-3-3zM19 10v2a7 7 0 0 1-14 0v-2M12 19v3" />
  </Svg>
)
export const CheckIcon = ({ size = 12 }: { size?: number }) => (
  <Svg size={size}>
    <path d="M20 6L9 17l-5-5" />
  </Svg>
)
export const ClockIcon = ({ size = 12 }: { size?: number }) => (
  <Svg size={size}>
    <path d="M12 22a10 10 0 1 0 0-20 10 10 0 0 0 0 20zM12 6v6l4 2" />
  </Svg>
)
export const BubbleIcon = ({ size = 14 }: { size?: number }) => (
  <Svg size={size}>
    <path d="M21 12c0 4.4-4 8-9 8a9.9 9.9 0 0 1-4-.8L3 20l1.3-3.9A7.6 7.6 0 0 1 3 12c0-4.4 4-8 9-8s9 3.6 9 8z" />
  </Svg>
)
export const SparkleIcon = ({ size = 14 }: { size?: number }) => (
  <Svg size={size}>
    <path d="M12 3l1.9 5.1L19 10l-5.1 1.9L12 17l-1.9-5.1L5 10l5.1-1.9zM19 16l.8 2.2L22 19l-2.2.8L19 22l-.8-2.2L16 19l2.2-.8z" />
  </Svg>
)
export const ChartIcon = ({ size = 16 }: { size?: number }) => (
  <Svg size={size}>
    <path d="M4 20V10M10 20V4M16 20v-7M22 20H2" />
  </Svg>
)
export const CheckCircleIcon = ({ size = 16 }: { size?: number }) => (
  <Svg size={size}>
    <path d="M22 11.1V12a10 10 0 1 1-5.9-9.1M22 4L12 14l-3-3" />
  </Svg>
)
export const DocumentIcon = ({ size = 16 }: { size?: number }) => (
  <Svg size={size}>
    <path d="M14 3H6a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V9zM14 3v6h6M8 13h8M8 17h8" />
  </Svg>
)
