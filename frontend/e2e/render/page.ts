// The render modules on a bare page for the browser tests and benchmarks,
// reached through window.kr. Counts draw calls so the tests can watch the
// stage's frame loop from outside.
import { createElement } from "react";
import { createRoot, type Root } from "react-dom/client";
import { flushSync } from "react-dom";
import { defaultLiveFrame, type LiveFrame } from "../../src/render/live";
import { captureStageSnapshot, renderScenePreview, renderShaderPreview } from "../../src/render/previews";
import { mulberry32 } from "../../src/render/random";
import { createSceneRenderer } from "../../src/render/scene";
import { paintSceneBackground2d, renderSceneBackground } from "../../src/render/sceneBackground";
import { SHADER_PRESETS, buildProgram, createShaderRenderer, presetFragmentSource } from "../../src/render/shader";
import { requestThumbnail } from "../../src/render/thumbnails";
import { installPreviewRenderer } from "../../src/render/previews";
import { WallpaperStage, type WallpaperStageProps } from "../../src/render/WallpaperStage";

declare global {
  interface Window {
    kr: Record<string, unknown>;
  }
}

installPreviewRenderer();

const counts = { drawArrays: 0 };
const drawArrays = WebGL2RenderingContext.prototype.drawArrays;
WebGL2RenderingContext.prototype.drawArrays = function (this: WebGL2RenderingContext, ...args) {
  counts.drawArrays++;
  return drawArrays.apply(this, args);
};

// The page's visibility as the stage sees it, switched by the tests.
let hidden = false;
Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (hidden ? "hidden" : "visible") });
function setHidden(value: boolean) {
  hidden = value;
  document.dispatchEvent(new Event("visibilitychange"));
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
function stats(data: Uint8ClampedArray) {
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

function pixels(source: CanvasImageSource, width: number, height: number): Uint8ClampedArray {
  const copy = document.createElement("canvas");
  copy.width = width;
  copy.height = height;
  const ctx = copy.getContext("2d")!;
  ctx.drawImage(source, 0, 0, width, height);
  return ctx.getImageData(0, 0, width, height).data;
}

function picture(canvas: HTMLCanvasElement) {
  const data = pixels(canvas, canvas.width, canvas.height);
  return { png: canvas.toDataURL("image/png"), ...stats(data) };
}

/** Frames of a shader configuration at the given times: PNG, stats and the error it reported. */
function shaderFrames(shader: Record<string, unknown>, width: number, height: number, times: number[]) {
  const canvas = canvasOf(width, height);
  let error: string | undefined = "(never reported)";
  const renderer = createShaderRenderer(canvas, shader as never, (m) => (error = m));
  let clock = 0;
  const frames = times.map((t) => {
    renderer.draw(t - clock, defaultLiveFrame(width, height));
    clock = t;
    return picture(canvas);
  });
  renderer.release();
  canvas.remove();
  return { frames, error };
}

function sceneBackgroundFrame(scene: Record<string, unknown>, width: number, height: number, time: number, painter: boolean) {
  const canvas = canvasOf(width, height);
  const ctx = canvas.getContext("2d")!;
  let shader = false;
  if (painter) paintSceneBackground2d(ctx, width, height, scene as never, time, 0, 0, 0.2);
  else shader = renderSceneBackground(ctx, width, height, scene as never, time, 0.5, 0.5, 0.2);
  const out = { ...picture(canvas), shader };
  canvas.remove();
  return out;
}

/** A scene renderer's frame with seeded particles and a fixed clock; waits for a background picture. */
async function sceneFrame(scene: Record<string, unknown>, width: number, height: number, time: number, live: Partial<LiveFrame> = {}) {
  const canvas = canvasOf(width, height);
  const renderer = createSceneRenderer(canvas, scene as never, mulberry32(7));
  const frame: LiveFrame = { ...defaultLiveFrame(width, height), now: new Date(2026, 11, 24, 20, 48, 5), ...live };
  if (scene.backgroundImage) {
    const started = performance.now();
    while (performance.now() - started < 5000) {
      renderer.draw(0, frame);
      if (renderer.state.background === "image") break;
      await new Promise((ok) => setTimeout(ok, 20));
    }
  }
  renderer.draw(time, frame);
  const { particles, regionsDrawn: regions, background } = renderer.state;
  const out = { ...picture(canvas), particles: particles.length, regions, background };
  return { out, renderer, canvas, frame };
}

async function sceneFramePicture(...args: Parameters<typeof sceneFrame>) {
  const { out, renderer, canvas } = await sceneFrame(...args);
  renderer.release();
  canvas.remove();
  return out;
}

/** Milliseconds per frame of a scene renderer, after a warm-up. */
async function sceneFrameTime(scene: Record<string, unknown>, width: number, height: number, frames: number) {
  const { renderer, canvas, frame } = await sceneFrame(scene, width, height, 0);
  const ctx = canvas.getContext("2d")!;
  for (let i = 0; i < 3; i++) renderer.draw(1 / 60, frame);
  ctx.getImageData(0, 0, 1, 1);
  const start = performance.now();
  for (let i = 0; i < frames; i++) {
    renderer.draw(1 / 60, frame);
    ctx.getImageData(0, 0, 1, 1); // waits for the drawing to finish
  }
  const ms = (performance.now() - start) / frames;
  const regions = renderer.state.regionsDrawn;
  const particles = renderer.state.particles.length;
  renderer.release();
  canvas.remove();
  return { ms, regions, particles };
}

/** Milliseconds per frame of a fragment shader at a size, finished with a pixel read. */
function fragmentFrameTime(fragment: string, width: number, height: number, frames: number) {
  const canvas = canvasOf(width, height);
  const gl = canvas.getContext("webgl2", { preserveDrawingBuffer: false, antialias: false })!;
  const built = buildProgram(gl, fragment);
  if ("error" in built) throw new Error(built.error);
  const vao = gl.createVertexArray();
  gl.useProgram(built.program);
  gl.uniform2f(gl.getUniformLocation(built.program, "u_resolution"), width, height);
  gl.uniform1f(gl.getUniformLocation(built.program, "u_speed"), 1);
  gl.uniform1f(gl.getUniformLocation(built.program, "u_intensity"), 1);
  gl.uniform2f(gl.getUniformLocation(built.program, "u_mouse"), 0.5, 0.5);
  const time = gl.getUniformLocation(built.program, "u_time");
  const pixel = new Uint8Array(4);
  gl.viewport(0, 0, width, height);
  const one = (i: number) => {
    gl.uniform1f(time, 10 + i / 60);
    gl.bindVertexArray(vao);
    gl.drawArrays(gl.TRIANGLES, 0, 3);
    gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel);
  };
  for (let i = 0; i < 3; i++) one(i);
  const start = performance.now();
  for (let i = 0; i < frames; i++) one(i);
  const ms = (performance.now() - start) / frames;
  canvas.remove();
  return ms;
}

/** Milliseconds from asking the queue for `items` previews until the last arrives. */
function thumbnailQueueTime(items: Record<string, unknown>[]): Promise<{ ms: number; delivered: number }> {
  return new Promise((ok) => {
    const start = performance.now();
    let delivered = 0;
    for (const item of items) {
      requestThumbnail(item as never, () => {
        delivered++;
        if (delivered === items.length) ok({ ms: performance.now() - start, delivered });
      });
    }
    setTimeout(() => ok({ ms: performance.now() - start, delivered }), 60_000);
  });
}

// --- a mounted stage ----------------------------------------------------------

let root: Root | null = null;
let host: HTMLDivElement | null = null;
function mountStage(props: WallpaperStageProps, width = 160, height = 90) {
  if (!host) {
    host = document.createElement("div");
    document.body.appendChild(host);
  }
  host.style.cssText = `position: relative; width: ${width}px; height: ${height}px;`;
  root ??= createRoot(host);
  const r = root;
  flushSync(() => r.render(createElement(WallpaperStage, props)));
}
function unmountStage() {
  root?.unmount();
  root = null;
}
/** What the mounted stage's canvas shows now, drawn afresh without advancing time. */
function stagePixel(): number[] | null {
  const canvas = host?.querySelector("canvas");
  if (!canvas) return null;
  (canvas as HTMLCanvasElement & { __krRenderNow?: () => void }).__krRenderNow?.();
  return Array.from(pixels(canvas, 1, 1));
}
function stageSnapshot(maxWidth?: number) {
  return captureStageSnapshot(host, maxWidth);
}

window.kr = {
  SHADER_PRESETS,
  presetFragmentSource,
  counts,
  setHidden,
  shaderFrames,
  sceneBackgroundFrame,
  sceneFrame: sceneFramePicture,
  sceneFrameTime,
  fragmentFrameTime,
  thumbnailQueueTime,
  renderShaderPreview,
  renderScenePreview,
  mountStage,
  unmountStage,
  stagePixel,
  stageSnapshot,
  stageHost: () => host,
};
