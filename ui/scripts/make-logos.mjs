// Draws the three logo images of the interface as 8-bit RGBA PNGs into src/assets/.
// The symbol is a light ring around a gold disc with a small gold dot; the full logo adds a
// geometric "ORLO" wordmark and a thin gold rule. Run once; the PNGs are committed.
//   node scripts/make-logos.mjs
import { deflateSync } from 'node:zlib'
import { writeFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'

const GOLD = [0xd4, 0xa8, 0x43]
const OFF_WHITE = [0xf5, 0xf1, 0xe8]
const NEAR_BLACK = [0x1a, 0x1a, 0x1a]

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
  return c >>> 0
})
function crc32(buf) {
  let c = 0xffffffff
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8)
  return (c ^ 0xffffffff) >>> 0
}
function chunk(type, data) {
  const len = Buffer.alloc(4)
  len.writeUInt32BE(data.length)
  const td = Buffer.concat([Buffer.from(type, 'ascii'), data])
  const crc = Buffer.alloc(4)
  crc.writeUInt32BE(crc32(td))
  return Buffer.concat([len, td, crc])
}
function encodePng(width, height, rgba) {
  const ihdr = Buffer.alloc(13)
  ihdr.writeUInt32BE(width, 0)
  ihdr.writeUInt32BE(height, 4)
  ihdr[8] = 8 // bit depth
  ihdr[9] = 6 // RGBA
  const raw = Buffer.alloc((width * 4 + 1) * height)
  for (let y = 0; y < height; y++) {
    raw[y * (width * 4 + 1)] = 0 // filter: none
    rgba.copy(raw, y * (width * 4 + 1) + 1, y * width * 4, (y + 1) * width * 4)
  }
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(raw, { level: 9 })),
    chunk('IEND', Buffer.alloc(0)),
  ])
}

// A canvas of straight-alpha pixels; shapes are signed-distance functions (negative inside),
// drawn with one pixel of anti-aliasing and composited "over" what is already there.
function canvas(width, height) {
  const px = Buffer.alloc(width * height * 4)
  function fill(sdf, [r, g, b]) {
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        const a = Math.min(1, Math.max(0, 0.5 - sdf(x + 0.5, y + 0.5)))
        if (a <= 0) continue
        const i = (y * width + x) * 4
        const da = px[i + 3] / 255
        const oa = a + da * (1 - a)
        const mix = (s, d) => Math.round((s * a + d * da * (1 - a)) / oa)
        px[i] = mix(r, px[i])
        px[i + 1] = mix(g, px[i + 1])
        px[i + 2] = mix(b, px[i + 2])
        px[i + 3] = Math.round(oa * 255)
      }
    }
  }
  return { px, fill, png: () => encodePng(width, height, px) }
}

const circle = (cx, cy, r) => (x, y) => Math.hypot(x - cx, y - cy) - r
const ring = (cx, cy, r, t) => (x, y) => Math.abs(Math.hypot(x - cx, y - cy) - r) - t / 2
const rect = (x0, y0, x1, y1) => (x, y) => {
  const dx = Math.max(x0 - x, x - x1)
  const dy = Math.max(y0 - y, y - y1)
  return dx > 0 && dy > 0 ? Math.hypot(dx, dy) : Math.max(dx, dy)
}
const segment = (ax, ay, bx, by, t) => (x, y) => {
  const vx = bx - ax
  const vy = by - ay
  const h = Math.min(1, Math.max(0, ((x - ax) * vx + (y - ay) * vy) / (vx * vx + vy * vy)))
  return Math.hypot(x - ax - vx * h, y - ay - vy * h) - t / 2
}
// The right half of a ring (x >= cx), for the bowl of the R.
const halfRing = (cx, cy, r, t) => (x, y) => Math.max(ring(cx, cy, r, t)(x, y), cx - x)

function drawSymbol(c, cx, cy, size, ringColour) {
  const r = size * 0.44
  c.fill(ring(cx, cy, r, size * 0.07), ringColour)
  c.fill(circle(cx, cy, size * 0.22), GOLD)
  c.fill(circle(cx + r * 0.58, cy - r * 0.58, size * 0.05), GOLD)
}

function symbol(width, height, ringColour) {
  const c = canvas(width, height)
  drawSymbol(c, width / 2, height / 2, Math.min(width, height), ringColour)
  return c.png()
}

function fullLogo() {
  const W = 800
  const H = 286
  const c = canvas(W, H)
  drawSymbol(c, 143, 143, 230, OFF_WHITE)
  // Wordmark "ORLO": letters 96 px tall with 14 px strokes, from x = 300.
  const top = 72
  const bottom = 168
  const mid = (top + bottom) / 2
  const s = 14
  const rO = (bottom - top) / 2 - s / 2
  c.fill(ring(300 + rO + s / 2, mid, rO, s), OFF_WHITE) // O
  const rx = 420 // R
  c.fill(rect(rx, top, rx + s, bottom), OFF_WHITE)
  c.fill(rect(rx, top, rx + 26, top + s), OFF_WHITE)
  c.fill(rect(rx, mid - s / 2 + 4, rx + 26, mid + s / 2 + 4), OFF_WHITE)
  // The bowl joins the centre lines of the top bar and the middle bar.
  const bowlTop = top + s / 2
  const bowlBottom = mid + 4
  const bowlR = (bowlBottom - bowlTop) / 2
  c.fill(halfRing(rx + 26, bowlTop + bowlR, bowlR, s), OFF_WHITE)
  c.fill(segment(rx + 30, mid + 6, rx + 62, bottom - s / 2, s), OFF_WHITE)
  const lx = 512 // L
  c.fill(rect(lx, top, lx + s, bottom), OFF_WHITE)
  c.fill(rect(lx, bottom - s, lx + 60, bottom), OFF_WHITE)
  c.fill(ring(598 + rO + s / 2, mid, rO, s), GOLD) // O, in gold
  // A thin gold rule under the wordmark stands for the product's long title.
  c.fill(rect(300, 200, 694, 204), GOLD)
  return c.png()
}

const out = (name) => fileURLToPath(new URL(`../src/assets/${name}`, import.meta.url))
writeFileSync(out('orlo-logo-white-gold.png'), fullLogo())
writeFileSync(out('logo-symbol.png'), symbol(128, 133, NEAR_BLACK))
writeFileSync(out('orlo-symbol-white-gold.png'), symbol(256, 266, OFF_WHITE))
