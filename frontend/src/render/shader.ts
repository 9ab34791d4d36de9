// The page's WebGL2 renderer for shader wallpapers: one full-screen triangle,
// the shared fragment header, the eight presets and a user's own fragment
// shader with the preset as its fall-back.
import type { ShaderConfig, ShaderPreset } from "../model/types";
import type { LiveFrame } from "./live";
import vertexSource from "./shaders/fullscreen.vert?raw";
import header from "./shaders/header.glsl?raw";
import aurora from "./shaders/presets/aurora.glsl?raw";
import clouds from "./shaders/presets/clouds.glsl?raw";
import cybergrid from "./shaders/presets/cybergrid.glsl?raw";
import nebula from "./shaders/presets/nebula.glsl?raw";
import ocean from "./shaders/presets/ocean.glsl?raw";
import rainwindow from "./shaders/presets/rainwindow.glsl?raw";
import silk from "./shaders/presets/silk.glsl?raw";
import spectrum from "./shaders/presets/spectrum.glsl?raw";

export const VERTEX_SOURCE = vertexSource;
export const FRAGMENT_HEADER = header;

const BODIES: Record<ShaderPreset, string> = { aurora, clouds, rainwindow, nebula, ocean, cybergrid, silk, spectrum };

export const SHADER_PRESETS = Object.keys(BODIES) as ShaderPreset[];

export const NO_WEBGL2 = "当前渲染环境不支持硬件着色器预览";
const COMPILE_FAILED = "编译失败";
const NO_SHADER = "无法创建着色器";
const NO_PROGRAM = "无法创建着色器程序";
const LINK_FAILED = "着色器链接失败";

/** Any name that is not a preset (also "custom", empty or missing) draws "aurora". */
export function presetName(preset: string | null | undefined): ShaderPreset {
  return preset && Object.prototype.hasOwnProperty.call(BODIES, preset) ? (preset as ShaderPreset) : "aurora";
}

export function presetFragmentSource(preset: string | null | undefined): string {
  return `${header}\n${BODIES[presetName(preset)]}`;
}

/** The custom fragment shader when it holds more than white space. */
export function customFragment(shader: Pick<ShaderConfig, "customGlsl"> | null | undefined): string | null {
  const text = shader?.customGlsl;
  return text && text.trim() !== "" ? text : null;
}

const FALLBACK_COLOR: [number, number, number] = [0.22, 0.74, 0.97];
const HEX_PAIR = /^[0-9a-fA-F]/;

/** "#rrggbb" as three numbers 0 to 1; anything unreadable gives (0.22, 0.74, 0.97). */
export function parseHexColor(text: string | null | undefined): [number, number, number] {
  const digits = (text || "#38bdf8").replace("#", "").trim();
  if (digits.length !== 6) return [...FALLBACK_COLOR];
  const out: number[] = [];
  for (let i = 0; i < 6; i += 2) {
    const pair = digits.slice(i, i + 2);
    if (!HEX_PAIR.test(pair)) return [...FALLBACK_COLOR];
    out.push(parseInt(pair, 16) / 255);
  }
  return out as [number, number, number];
}

/** Speed and intensity of 0 or missing count as 1. */
export const orOne = (v: number | null | undefined) => (v ? v : 1);

export type BuildResult = { program: WebGLProgram } | { error: string };

function compile(gl: WebGL2RenderingContext, type: number, source: string): WebGLShader | string {
  const shader = gl.createShader(type);
  if (!shader) return NO_SHADER;
  gl.shaderSource(shader, source);
  gl.compileShader(shader);
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) {
    const log = gl.getShaderInfoLog(shader)?.trim();
    gl.deleteShader(shader);
    return log || COMPILE_FAILED;
  }
  return shader;
}

/** Vertex stage plus `fragment`, linked; the shader objects are deleted either way. */
export function buildProgram(gl: WebGL2RenderingContext, fragment: string, checkLink = true): BuildResult {
  const vs = compile(gl, gl.VERTEX_SHADER, VERTEX_SOURCE);
  if (typeof vs === "string") return { error: vs };
  const fs = compile(gl, gl.FRAGMENT_SHADER, fragment);
  if (typeof fs === "string") {
    gl.deleteShader(vs);
    return { error: fs };
  }
  const program = gl.createProgram();
  if (!program) {
    gl.deleteShader(vs);
    gl.deleteShader(fs);
    return { error: NO_PROGRAM };
  }
  gl.attachShader(program, vs);
  gl.attachShader(program, fs);
  gl.linkProgram(program);
  gl.deleteShader(vs);
  gl.deleteShader(fs);
  if (checkLink && !gl.getProgramParameter(program, gl.LINK_STATUS)) {
    const log = gl.getProgramInfoLog(program)?.trim();
    gl.deleteProgram(program);
    return { error: log || LINK_FAILED };
  }
  return { program };
}

const UNIFORMS = [
  "u_time",
  "u_resolution",
  "u_mouse",
  "u_bass",
  "u_mid",
  "u_treble",
  "u_speed",
  "u_intensity",
  "u_colorA",
  "u_colorB",
  "u_colorC",
  "u_spectrum",
  "u_sceneMode",
] as const;
export type UniformName = (typeof UNIFORMS)[number];
export type UniformLocations = Record<UniformName, WebGLUniformLocation | null>;

export function uniformLocations(gl: WebGL2RenderingContext, program: WebGLProgram): UniformLocations {
  const out = {} as UniformLocations;
  for (const name of UNIFORMS) out[name] = gl.getUniformLocation(program, name);
  return out;
}

export interface UniformValues {
  time: number;
  width: number;
  height: number;
  mouse: [number, number];
  bass: number;
  mid: number;
  treble: number;
  speed: number;
  intensity: number;
  colors: [number, number, number][];
  spectrum: ArrayLike<number>;
  sceneMode?: number;
}

const SILENCE = new Float32Array(16);

/** Uploads the uniform set; a uniform the program lacks is simply skipped. */
export function uploadUniforms(gl: WebGL2RenderingContext, at: UniformLocations, v: UniformValues): void {
  gl.uniform1f(at.u_time, v.time);
  gl.uniform2f(at.u_resolution, v.width, v.height);
  gl.uniform2f(at.u_mouse, v.mouse[0], v.mouse[1]);
  gl.uniform1f(at.u_bass, v.bass);
  gl.uniform1f(at.u_mid, v.mid);
  gl.uniform1f(at.u_treble, v.treble);
  gl.uniform1f(at.u_speed, v.speed);
  gl.uniform1f(at.u_intensity, v.intensity);
  gl.uniform3fv(at.u_colorA, v.colors[0]);
  gl.uniform3fv(at.u_colorB, v.colors[1]);
  gl.uniform3fv(at.u_colorC, v.colors[2]);
  if (at.u_spectrum) {
    const bands = new Float32Array(16);
    for (let i = 0; i < 16; i++) bands[i] = Number(v.spectrum[i]) || 0;
    gl.uniform1fv(at.u_spectrum, bands);
  }
  if (v.sceneMode !== undefined) gl.uniform1f(at.u_sceneMode, v.sceneMode);
}

/** One draw of the full-screen triangle from an empty vertex-array object. */
export function drawTriangle(gl: WebGL2RenderingContext, vao: WebGLVertexArrayObject | null): void {
  gl.bindVertexArray(vao);
  gl.drawArrays(gl.TRIANGLES, 0, 3);
  gl.bindVertexArray(null);
}

/** Backing store of a canvas: its CSS size times the pixel ratio (at most 2), each at least 1. */
export function backingSize(cssWidth: number, cssHeight: number, devicePixelRatio = window.devicePixelRatio || 1) {
  const r = Math.min(2, devicePixelRatio);
  return { width: Math.max(1, Math.floor(cssWidth * r)), height: Math.max(1, Math.floor(cssHeight * r)), ratio: r };
}

export interface ShaderRenderer {
  /** Advances the renderer's time by `seconds` and draws one frame. */
  draw(seconds: number, live: LiveFrame): void;
  release(): void;
}

/**
 * The live program of a stage's canvas for one shader configuration. The
 * error callback hears the failure of the configured program (the preset is
 * drawn instead), or nothing when it built.
 */
export function createShaderRenderer(
  canvas: HTMLCanvasElement,
  shader: ShaderConfig | null | undefined,
  onError: (message?: string) => void,
): ShaderRenderer {
  const config = shader ?? ({} as Partial<ShaderConfig>);
  const colors = [parseHexColor(config.colorA), parseHexColor(config.colorB), parseHexColor(config.colorC)];
  let time = 0;
  let gl: WebGL2RenderingContext | null = null;
  let program: WebGLProgram | null = null;
  let vao: WebGLVertexArrayObject | null = null;
  let at: UniformLocations | null = null;
  let lost = false;

  const build = () => {
    gl = canvas.getContext("webgl2", {
      alpha: false,
      depth: false,
      stencil: false,
      antialias: false,
      preserveDrawingBuffer: false,
      powerPreference: "high-performance",
    });
    if (!gl) {
      onError(NO_WEBGL2);
      return;
    }
    const custom = customFragment(config);
    let built = buildProgram(gl, custom ?? presetFragmentSource(config.preset));
    if ("error" in built) {
      onError(built.error);
      built = buildProgram(gl, presetFragmentSource(config.preset), false);
    } else {
      onError(undefined);
    }
    if ("error" in built) return;
    program = built.program;
    at = uniformLocations(gl, program);
    vao = gl.createVertexArray();
  };

  // A lost context draws nothing until the browser gives it back.
  const onLost = (e: Event) => {
    e.preventDefault();
    lost = true;
    program = null;
    vao = null;
  };
  const onRestored = () => {
    lost = false;
    build();
  };
  canvas.addEventListener("webglcontextlost", onLost);
  canvas.addEventListener("webglcontextrestored", onRestored);
  build();

  return {
    draw(seconds, live) {
      time += seconds;
      if (!gl || !program || !at || lost) return;
      const size = backingSize(live.cssWidth, live.cssHeight, live.devicePixelRatio);
      if (canvas.width !== size.width) canvas.width = size.width;
      if (canvas.height !== size.height) canvas.height = size.height;
      const audio = live.audioReactive && config.audioReactive !== false;
      const pointer = live.mouseParallax && config.mouseParallax !== false;
      gl.viewport(0, 0, size.width, size.height);
      gl.useProgram(program);
      uploadUniforms(gl, at, {
        time,
        width: size.width,
        height: size.height,
        mouse: pointer ? [live.pointer.x, live.pointer.y] : [0.5, 0.5],
        bass: audio ? live.spectrum.bass : 0,
        mid: audio ? live.spectrum.mid : 0,
        treble: audio ? live.spectrum.treble : 0,
        speed: orOne(config.speed),
        intensity: orOne(config.intensity),
        colors,
        spectrum: audio ? live.spectrum.bands : SILENCE,
      });
      drawTriangle(gl, vao);
    },
    release() {
      canvas.removeEventListener("webglcontextlost", onLost);
      canvas.removeEventListener("webglcontextrestored", onRestored);
      if (gl && !lost) {
        if (vao) gl.deleteVertexArray(vao);
        if (program) gl.deleteProgram(program);
      }
      program = null;
      vao = null;
    },
  };
}
