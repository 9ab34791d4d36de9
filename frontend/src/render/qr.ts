// A small QR Code encoder for the share addresses the page shows: byte mode,
// versions 1 to 6, error-correction level L and mask pattern 0 only. Written
// here rather than taken from a library because it is this little and the
// page must not reach the network for it.

export const QR_TOO_LONG = "QR payload exceeds supported length (134 bytes)";

export interface QrCode {
  size: number;
  /** Row by row, dark = true. */
  modules: boolean[][];
}

interface Version {
  dataCodewords: number;
  ecCodewords: number; // per block
  blocks: number;
  alignment: number | null; // row and column of the one alignment centre
}

const VERSIONS: Version[] = [
  { dataCodewords: 19, ecCodewords: 7, blocks: 1, alignment: null },
  { dataCodewords: 34, ecCodewords: 10, blocks: 1, alignment: 18 },
  { dataCodewords: 55, ecCodewords: 15, blocks: 1, alignment: 22 },
  { dataCodewords: 80, ecCodewords: 20, blocks: 1, alignment: 26 },
  { dataCodewords: 108, ecCodewords: 26, blocks: 1, alignment: 30 },
  { dataCodewords: 136, ecCodewords: 18, blocks: 2, alignment: 34 },
];

// Level L with mask 0, BCH code and the standard's masking applied.
const FORMAT_BITS = 30660;

// GF(256) over x^8 + x^4 + x^3 + x^2 + 1 with generator 2.
const EXP = new Uint8Array(512);
const LOG = new Uint8Array(256);
{
  let x = 1;
  for (let i = 0; i < 255; i++) {
    EXP[i] = x;
    LOG[x] = i;
    x <<= 1;
    if (x & 0x100) x ^= 285;
  }
  for (let i = 255; i < 512; i++) EXP[i] = EXP[i - 255];
}

const gfMul = (a: number, b: number) => (a === 0 || b === 0 ? 0 : EXP[LOG[a] + LOG[b]]);

/** Coefficients of the product of (x − α^i), i < degree, highest power first. */
function generator(degree: number): number[] {
  let poly = [1];
  for (let i = 0; i < degree; i++) {
    const next = new Array<number>(poly.length + 1).fill(0);
    for (let j = 0; j < poly.length; j++) {
      next[j] ^= poly[j];
      next[j + 1] ^= gfMul(poly[j], EXP[i]);
    }
    poly = next;
  }
  return poly;
}

function errorCorrection(data: number[], degree: number): number[] {
  const gen = generator(degree);
  const rem = new Array<number>(degree).fill(0);
  for (const byte of data) {
    const factor = byte ^ rem[0];
    rem.shift();
    rem.push(0);
    for (let j = 0; j < degree; j++) rem[j] ^= gfMul(gen[j + 1], factor);
  }
  return rem;
}

function codewords(bytes: Uint8Array, v: Version): number[] {
  const bits: number[] = [];
  const put = (value: number, count: number) => {
    for (let i = count - 1; i >= 0; i--) bits.push((value >>> i) & 1);
  };
  put(0b0100, 4);
  put(bytes.length, 8);
  for (const b of bytes) put(b, 8);
  const capacity = v.dataCodewords * 8;
  for (let i = 0; i < 4 && bits.length < capacity; i++) bits.push(0);
  while (bits.length % 8 !== 0) bits.push(0);
  const data: number[] = [];
  for (let i = 0; i < bits.length; i += 8) data.push(bits.slice(i, i + 8).reduce((acc, bit) => (acc << 1) | bit, 0));
  for (let pad = 0; data.length < v.dataCodewords; pad++) data.push(pad % 2 === 0 ? 236 : 17);

  const perBlock = v.dataCodewords / v.blocks;
  const blocks = Array.from({ length: v.blocks }, (_, b) => data.slice(b * perBlock, (b + 1) * perBlock));
  const ecc = blocks.map((block) => errorCorrection(block, v.ecCodewords));
  const out: number[] = [];
  for (let i = 0; i < perBlock; i++) for (const block of blocks) out.push(block[i]);
  for (let i = 0; i < v.ecCodewords; i++) for (const e of ecc) out.push(e[i]);
  return out;
}

export function encodeQr(text: string): QrCode {
  const bytes = new TextEncoder().encode(text);
  const index = VERSIONS.findIndex((v) => v.dataCodewords >= bytes.length + 2);
  if (index < 0) throw new Error(QR_TOO_LONG);
  const version = VERSIONS[index];
  const size = 17 + 4 * (index + 1);
  const dark = Array.from({ length: size }, () => new Array<boolean>(size).fill(false));
  const reserved = Array.from({ length: size }, () => new Array<boolean>(size).fill(false));
  const set = (r: number, c: number, on: boolean) => {
    if (r < 0 || c < 0 || r >= size || c >= size) return;
    dark[r][c] = on;
    reserved[r][c] = true;
  };

  for (const [top, left] of [
    [0, 0],
    [0, size - 7],
    [size - 7, 0],
  ]) {
    for (let r = -1; r <= 7; r++) {
      for (let c = -1; c <= 7; c++) {
        const ring = Math.max(Math.abs(r - 3), Math.abs(c - 3));
        // separator (4), light ring (2), dark border (3) and centre (0..1)
        set(top + r, left + c, ring !== 2 && ring !== 4);
      }
    }
  }
  for (let i = 8; i <= size - 9; i++) {
    set(6, i, i % 2 === 0);
    set(i, 6, i % 2 === 0);
  }
  if (version.alignment !== null) {
    const a = version.alignment;
    for (let r = -2; r <= 2; r++)
      for (let c = -2; c <= 2; c++) set(a + r, a + c, Math.max(Math.abs(r), Math.abs(c)) !== 1);
  }
  for (let i = 0; i <= 8; i++) {
    if (!reserved[8][i]) set(8, i, false);
    if (!reserved[i][8]) set(i, 8, false);
  }
  for (let i = 0; i < 8; i++) {
    set(8, size - 1 - i, false);
    set(size - 1 - i, 8, false);
  }
  set(size - 8, 8, true);

  const stream = codewords(bytes, version);
  let bit = 0;
  const total = stream.length * 8;
  const nextBit = () => {
    const value = bit < total ? (stream[bit >> 3] >>> (7 - (bit & 7))) & 1 : 0;
    bit++;
    return value === 1;
  };
  let upward = true;
  for (let right = size - 1; right >= 1; right -= 2) {
    if (right === 6) right = 5; // the vertical timing column is skipped
    for (let step = 0; step < size; step++) {
      const r = upward ? size - 1 - step : step;
      for (const c of [right, right - 1]) {
        if (reserved[r][c]) continue;
        dark[r][c] = nextBit() !== ((r + c) % 2 === 0);
      }
    }
    upward = !upward;
  }

  const format = (i: number) => ((FORMAT_BITS >>> i) & 1) === 1;
  for (let c = 0; c <= 5; c++) dark[8][c] = format(14 - c);
  dark[8][7] = format(8);
  dark[8][8] = format(7);
  dark[7][8] = format(6);
  for (let r = 0; r <= 5; r++) dark[r][8] = format(r);
  for (let k = 0; k < 7; k++) dark[size - 1 - k][8] = format(14 - k);
  for (let k = 0; k < 8; k++) dark[8][size - 8 + k] = format(7 - k);

  return { size, modules: dark };
}

export function qrSvgDataUrl(text: string, margin = 3): string {
  const { size, modules } = encodeQr(text);
  const total = size + 2 * margin;
  const rects: string[] = [];
  modules.forEach((row, r) =>
    row.forEach((on, c) => {
      if (on) rects.push(`<rect x="${c + margin}" y="${r + margin}" width="1" height="1"/>`);
    }),
  );
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${total} ${total}" shape-rendering="crispEdges">` +
    `<rect width="${total}" height="${total}" fill="#ffffff"/>` +
    `<g fill="#0f172a">${rects.join("")}</g></svg>`;
  return `data:image/svg+xml;utf8,${encodeURIComponent(svg)}`;
}
