import jsQR from "jsqr";
import { describe, expect, it } from "vitest";
import { QR_TOO_LONG, encodeQr, qrSvgDataUrl, type QrCode } from "./qr";

/** The symbol as a picture with a quiet zone, read back by an independent decoder. */
function decode(code: QrCode): { text: string; version: number } | null {
  const scale = 4;
  const quiet = 4;
  const side = (code.size + 2 * quiet) * scale;
  const pixels = new Uint8ClampedArray(side * side * 4).fill(255);
  code.modules.forEach((row, r) =>
    row.forEach((on, c) => {
      if (!on) return;
      for (let y = 0; y < scale; y++) {
        for (let x = 0; x < scale; x++) {
          const at = (((r + quiet) * scale + y) * side + (c + quiet) * scale + x) * 4;
          pixels[at] = pixels[at + 1] = pixels[at + 2] = 0;
        }
      }
    }),
  );
  const found = jsQR(pixels, side, side, { inversionAttempts: "dontInvert" });
  return found ? { text: new TextDecoder().decode(new Uint8Array(found.binaryData)), version: found.version } : null;
}

const SHARE = "http://192.168.1.23:41234/s/";
const url = (n: number) => (SHARE + "k".repeat(Math.max(0, n - SHARE.length))).slice(0, n);

describe("encodeQr", () => {
  // the longest text of each version and the first of the next one
  it.each([
    ["", 1],
    [url(17), 1],
    [url(18), 2],
    [url(32), 2],
    [url(33), 3],
    [url(53), 3],
    [url(54), 4],
    [url(78), 4],
    [url(79), 5],
    [url(106), 5],
    [url(107), 6],
    [url(134), 6],
    ["局域网分享 · 壁纸", 2],
  ])("%j is read back from a version %i symbol", (text, version) => {
    const code = encodeQr(text);
    expect(code.size).toBe(17 + 4 * version);
    expect(code.modules).toHaveLength(code.size);
    expect(decode(code)).toEqual({ text, version });
  });

  it("counts UTF-8 bytes: six Chinese characters fill version 1, seven do not", () => {
    expect(encodeQr("壁纸分享二维").size).toBe(25); // 18 bytes
    expect(encodeQr("壁纸分享二").size).toBe(21); // 15 bytes
  });

  it("refuses more than 134 bytes", () => {
    expect(() => encodeQr(url(135))).toThrow(QR_TOO_LONG);
    expect(() => encodeQr("码".repeat(45))).toThrow(QR_TOO_LONG); // 135 bytes
    expect(() => qrSvgDataUrl(url(135))).toThrow(QR_TOO_LONG);
  });
});

describe("qrSvgDataUrl", () => {
  it("draws the dark modules inside a 3-module margin on white", () => {
    const link = qrSvgDataUrl("");
    expect(link.startsWith("data:image/svg+xml;utf8,%3Csvg")).toBe(true);
    const svg = decodeURIComponent(link.slice("data:image/svg+xml;utf8,".length));
    expect(svg).toContain('xmlns="http://www.w3.org/2000/svg"');
    expect(svg).toContain('viewBox="0 0 27 27"');
    expect(svg).toContain('shape-rendering="crispEdges"');
    expect(svg).toContain('<rect width="27" height="27" fill="#ffffff"/><g fill="#0f172a">');
    const code = encodeQr("");
    const darkCount = code.modules.flat().filter(Boolean).length;
    expect(svg.match(/<rect x=/g)).toHaveLength(darkCount);
    // the top-left finder's corner sits at the margin
    expect(svg).toContain('<g fill="#0f172a"><rect x="3" y="3" width="1" height="1"/>');
    expect(qrSvgDataUrl("", 0)).toContain(encodeURIComponent('viewBox="0 0 21 21"'));
  });

  it("escapes everything but the unreserved marks", () => {
    const link = qrSvgDataUrl("x");
    const body = link.slice("data:image/svg+xml;utf8,".length);
    expect(body).toMatch(/^[A-Za-z0-9\-_.!~*'()%]+$/);
    expect(body).not.toContain("%2D"); // "-" of "shape-rendering" stays
  });
});
