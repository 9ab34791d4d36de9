// Exposes the render modules to the browser tests.
import {
  SHADER_PRESETS,
  buildProgram,
  createShaderRenderer,
  presetFragmentSource,
} from "../../src/render/shader";
import { defaultLiveFrame } from "../../src/render/live";

declare global {
  interface Window {
    kr: Record<string, unknown>;
  }
}

function canvasOf(width: number, height: number): HTMLCanvasElement {
  const c = document.createElement("canvas");
  c.width = width;
  c.height = height;
  c.style.width = `${width}px`;
  c.style.height = `${height}px`;
  document.body.appendChild(c);
  return c;
}

/** Mean, spread and distinct colours of an RGBA picture. */
function stats(data: Uint8ClampedArray | Uint8Array) {
  let sum = 0;
  let sq = 0;
  const colours = new Set<number>();
  const n = data.length / 4;
  for (let i = 0; i < data.length; i += 4) {
    const l = (data[i] + data[i + 1] + data[i + 2]) / 3;
    sum += l;
    sq += l * l;
    colours.add((data[i] << 16) | (data[i + 1] << 8) | data[i + 2]);
  }
  const mean = sum / n;
  return { mean, spread: Math.sqrt(Math.max(0, sq / n - mean * mean)), colours: colours.size };
}

function readCanvas(canvas: HTMLCanvasElement): Uint8ClampedArray {
  const copy = document.createElement("canvas");
  copy.width = canvas.width;
  copy.height = canvas.height;
  const ctx = copy.getContext("2d")!;
  ctx.drawImage(canvas, 0, 0);
  return ctx.getImageData(0, 0, copy.width, copy.height).data;
}

/** One frame of a shader configuration at a fixed time: its PNG, its stats and the error it reported. */
function shaderFrame(shader: Record<string, unknown>, width: number, height: number, time: number) {
  const canvas = canvasOf(width, height);
  let error: string | undefined = "(never reported)";
  const renderer = createShaderRenderer(canvas, shader as never, (m) => (error = m));
  renderer.draw(time, defaultLiveFrame(width, height));
  const png = canvas.toDataURL("image/png");
  const s = stats(readCanvas(canvas));
  renderer.release();
  canvas.remove();
  return { png, error, ...s };
}

window.kr = { SHADER_PRESETS, presetFragmentSource, buildProgram, shaderFrame, stats, canvasOf, readCanvas };
