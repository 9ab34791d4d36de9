#version 300 es
// Shared declarations and shading functions of every page shader.
precision highp float;
precision highp int;

in vec2 v_uv;
out vec4 fragColor;

uniform float u_time;
uniform vec2 u_resolution;
uniform vec2 u_mouse;
uniform float u_bass;
uniform float u_mid;
uniform float u_treble;
uniform float u_speed;
uniform float u_intensity;
uniform vec3 u_colorA;
uniform vec3 u_colorB;
uniform vec3 u_colorC;
uniform float u_spectrum[16];

// octave rotation; columns (0.80, 0.60) and (-0.60, 0.80)
const mat2 KR_OCTAVE = mat2(0.80, 0.60, -0.60, 0.80);

vec3 toLinear(vec3 c) {
  return pow(max(c, vec3(0.0)), vec3(2.2));
}

vec3 acesFilmic(vec3 x) {
  return clamp((x * (2.51 * x + 0.03)) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0);
}

// sine-free hashes, stable across drivers
float hash21(vec2 p) {
  vec3 q = fract(p.xyx * 0.1031);
  q += dot(q, q.yzx + 33.33);
  return fract((q.x + q.y) * q.z);
}

vec2 hash22(vec2 p) {
  vec3 q = fract(p.xyx * vec3(0.1031, 0.1030, 0.0973));
  q += dot(q, q.yzx + 33.33);
  return fract(vec2((q.x + q.y) * q.z, (q.x + q.z) * q.y));
}

float noise2(vec2 p) {
  vec2 i = floor(p);
  vec2 f = fract(p);
  vec2 u = f * f * f * (f * (f * 6.0 - 15.0) + 10.0);
  float a = hash21(i);
  float b = hash21(i + vec2(1.0, 0.0));
  float c = hash21(i + vec2(0.0, 1.0));
  float d = hash21(i + vec2(1.0, 1.0));
  return mix(mix(a, b, u.x), mix(c, d, u.x), u.y);
}

float fbm(vec2 p) {
  float sum = 0.0;
  float amp = 0.5;
  for (int i = 0; i < 5; ++i) {
    sum += amp * noise2(p);
    p = KR_OCTAVE * p * 2.03 + vec2(13.7, 7.3);
    amp *= 0.5;
  }
  return sum;
}

float fbm4(vec2 p) {
  float sum = 0.0;
  float amp = 0.5;
  for (int i = 0; i < 4; ++i) {
    sum += amp * noise2(p);
    p = KR_OCTAVE * p * 2.04 + vec2(9.2, 5.1);
    amp *= 0.5;
  }
  return sum;
}

float ridgedFbm(vec2 p) {
  float sum = 0.0;
  float amp = 0.54;
  float prev = 1.0;
  for (int i = 0; i < 5; ++i) {
    float n = 1.0 - abs(2.0 * noise2(p) - 1.0);
    n *= n;
    sum += n * amp * prev;
    prev = clamp(n * 1.45, 0.15, 1.0);
    p = KR_OCTAVE * p * 2.12 + vec2(11.3, 4.7);
    amp *= 0.48;
  }
  return sum;
}

float worleyBillow(vec2 p) {
  vec2 cell = floor(p);
  vec2 f = fract(p);
  float d = 8.0;
  for (int y = -1; y <= 1; ++y) {
    for (int x = -1; x <= 1; ++x) {
      vec2 o = vec2(float(x), float(y));
      vec2 r = o + hash22(cell + o) - f;
      d = min(d, dot(r, r));
    }
  }
  return 1.0 - clamp(sqrt(d) * 0.92, 0.0, 1.0);
}

vec3 starField(vec2 uv, float scale, float density, float t) {
  vec2 g = uv * scale;
  vec2 cell = floor(g);
  float pick = hash21(cell + vec2(41.7, 19.3));
  if (pick < density) return vec3(0.0);
  vec2 r = hash22(cell);
  vec2 d = fract(g) - (0.5 + (hash22(cell + vec2(17.31, 5.9)) - 0.5) * 0.72);
  float m = pow((pick - density) / max(1.0 - density, 0.0001), 2.4);
  float core = exp(-dot(d, d) * (420.0 - 230.0 * m));
  float halo = exp(-length(d) * (15.0 - 5.0 * m)) * 0.28 * m;
  float twinkle = 0.78 + 0.22 * sin(t * (1.8 + 3.8 * r.x) + 62.83 * r.y);
  vec3 tint = mix(vec3(0.68, 0.86, 1.00), vec3(1.00, 0.80, 0.58), r.x);
  return tint * (core + halo) * twinkle * (0.24 + 1.95 * m);
}

// Tone map, gamma, vignette and a dither that hides the banding of marched scenes.
vec3 finalizeFrame(vec3 hdr, vec2 uv) {
  vec3 c = acesFilmic(max(hdr * u_intensity, vec3(0.0)));
  c = pow(max(c, vec3(0.00001)), vec3(1.0 / 2.2));
  vec2 v = (uv - 0.5) * vec2(1.10, 1.0);
  c *= clamp(1.0 - 0.28 * dot(v, v), 0.66, 1.0);
  vec2 px = gl_FragCoord.xy;
  c += (hash21(px + fract(u_time) * 19.0) - hash21(px + vec2(17.3, 41.1))) / 255.0;
  return clamp(c, 0.0, 1.0);
}
