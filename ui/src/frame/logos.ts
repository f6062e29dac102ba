// The product's three logo images, hashed by the build.
import symbolDark from '../assets/logo-symbol.png'
import symbolLight from '../assets/orlo-symbol-white-gold.png'
import fullLogo from '../assets/orlo-logo-white-gold.png'

export const logos = {
  /** Near-black and gold symbol, 128 × 133: for light screens. */
  symbolDark,
  /** Off-white and gold symbol, 256 × 266: for the dark first-run screens. */
  symbolLight,
  /** Full logo in off-white and gold, 800 × 286: for the dark first-run screens. */
  fullLogo,
} as const
