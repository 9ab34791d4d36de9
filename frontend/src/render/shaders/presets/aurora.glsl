// Night fjord under an aurora, mirrored by a rippled lake.
const float AURORA_K = 0.52;
const float LIGHT_X[5] = float[5](-0.64, -0.59, -0.55, 0.50, 0.55);

float fjordRidge(float x, float layer) {
  vec2 s = vec2(x * (1.1 + layer * 0.9) + layer * 7.3, layer * 3.1);
  float crest = 1.0 - abs(noise2(s) * 2.0 - 1.0);
  float n = crest * crest * 0.65 + fbm4(s * 2.7) * 0.35;
  return 0.01 - 0.008 * layer + n * (0.17 - 0.05 * layer);
}

vec3 auroraCurtain(vec2 q, float t, float jitter, vec3 A, vec3 B) {
  vec3 acc = vec3(0.0);
  vec3 violet = mix(B, vec3(0.85, 0.08, 0.42), 0.62);
  // the rays hang straight down, so they depend on x alone
  float rays = ridgedFbm(vec2(q.x * 5.5, t * 0.25));
  float raysHigh = ridgedFbm(vec2(q.x * 9.0 + 3.1, t * 0.31 + 1.7));
  for (int i = 0; i < 28; ++i) {
    float fi = (float(i) + jitter) / 28.0;
    float lift = fi * 0.20;
    float x = q.x;
    // a primary ribbon and a weaker arc, folded against each other
    float c1 = 0.60 + 0.07 * sin(x * 2.3 + t * 0.7 + fi * 1.2) + 0.05 * sin(x * 5.1 - t * 0.45);
    float c2 = 0.71 + 0.05 * sin(x * 3.1 - t * 0.55 + 2.0) + 0.04 * sin(x * 7.3 + t * 0.3);
    float base1 = c1 + lift - 0.10;
    float base2 = c2 + lift - 0.08;
    float ray = pow(clamp(mix(rays, raysHigh, fi) * 1.25, 0.0, 1.0), 2.2);
    float band1 = exp(-abs(q.y - base1) * 55.0) * step(base1 - 0.01, q.y + 0.02);
    float band2 = exp(-abs(q.y - base2) * 70.0) * step(base2 - 0.01, q.y + 0.02);
    float fade = (1.0 - fi) * (1.0 - fi);
    vec3 tint = mix(A * 1.72, B * 1.15, smoothstep(0.0, 0.55, fi));
    tint = mix(tint, violet, smoothstep(0.55, 1.0, fi));
    acc += tint * (band1 + band2 * 0.52) * ray * fade * 0.16;
  }
  return acc;
}

// q: x centred and aspect-corrected, y from 0 at the bottom to 1 at the top.
vec3 fjordScene(vec2 q, float t, float horizon, vec2 par, float jitter, vec3 A, vec3 B, vec3 C) {
  float alt = clamp((q.y - horizon) / max(1.0 - horizon, 0.01), 0.0, 1.0);
  vec3 low = vec3(0.03, 0.05, 0.09) + C * 0.45;
  vec3 zenith = vec3(0.004, 0.008, 0.026);
  vec3 col = mix(low, zenith, pow(alt, 0.6));

  vec2 sq = vec2(q.x + par.x * 0.08, q.y);
  float bd = (sq.y - 0.25 * sq.x - 0.62) * 5.0;
  float band = exp(-bd * bd);
  col += vec3(0.10, 0.11, 0.16) * band * fbm4(sq * 3.0 + 4.1) * 0.55;
  col += starField(sq, 66.0, 0.944, t * 3.0) * (0.5 + band);
  col += starField(sq, 138.0, 0.970, t * 4.0) * 0.6;

  col += auroraCurtain(sq + vec2(0.0, 0.0), t, jitter, A, B) * (1.08 + u_bass * 0.42);

  for (int l = 0; l < 3; ++l) {
    float layer = float(l);
    float x = q.x + par.x * (0.04 + 0.035 * layer);
    float h = horizon + fjordRidge(x, layer);
    vec3 rock = mix(C * 0.35 + vec3(0.05, 0.065, 0.10), vec3(0.008, 0.011, 0.02), layer / 2.0);
    float below = h - q.y;
    float streak = fbm4(vec2(x * 26.0, q.y * 14.0 + x * 5.0));
    float snow = smoothstep(0.05 + 0.03 * layer, 0.0, below - streak * 0.04) * smoothstep(0.3, 0.55, streak);
    vec3 ridgeCol = rock + vec3(0.17, 0.2, 0.27) * snow * (0.9 - 0.35 * layer) + A * 0.04 * snow * (1.0 - 0.5 * layer);
    float inside = smoothstep(h + 0.002, h - 0.002, q.y);
    float mist = exp(-max(q.y - horizon, 0.0) * (30.0 - 7.0 * layer)) * 0.35;
    col = mix(col, ridgeCol, inside);
    col += vec3(0.08, 0.1, 0.14) * mist * (0.4 - 0.1 * layer) * (1.0 - inside * 0.5);
  }

  // village lights at the water's edge
  for (int k = 0; k < 5; ++k) {
    float fk = float(k);
    vec2 lp = vec2(LIGHT_X[k] + par.x * 0.11, horizon + 0.007 + 0.004 * fract(fk * 0.37));
    float d = length((q - lp) * vec2(1.0, 1.6));
    float flicker = 0.85 + 0.15 * sin(t * 7.0 + fk * 3.1);
    col += vec3(1.0, 0.62, 0.25) * (exp(-d * 900.0) * 1.6 + exp(-d * 90.0) * 0.12) * flicker;
  }
  return col;
}

void main() {
  float aspect = u_resolution.x / max(u_resolution.y, 1.0);
  vec2 p = (v_uv - 0.5) * vec2(aspect, 1.0);
  float t = u_time * AURORA_K * u_speed;
  vec3 A = toLinear(u_colorA);
  vec3 B = toLinear(u_colorB);
  vec3 C = toLinear(u_colorC);
  vec2 par = u_mouse - 0.5;
  float horizon = 0.355 + (u_mouse.y - 0.5) * 0.035;
  float jitter = hash21(gl_FragCoord.xy);
  vec2 q = vec2(p.x, v_uv.y);
  vec3 col;
  if (q.y >= horizon) {
    col = fjordScene(q, t, horizon, par, jitter, A, B, C);
  } else {
    float depth = horizon - q.y;
    vec2 w = vec2(q.x * 40.0, depth * 220.0 / (depth * 8.0 + 0.2) - t * 1.5);
    float ripple = (noise2(w) - 0.5) * 2.0;
    vec2 rq = vec2(q.x + ripple * 0.004, horizon + depth + ripple * depth * 0.06);
    float fres = 0.26 + 0.74 * pow(1.0 - clamp(depth * 2.4, 0.0, 1.0), 3.6);
    col = fjordScene(rq, t, horizon, par, jitter, A, B, C) * fres * 0.85 + C * 0.03 + vec3(0.004, 0.008, 0.014);
    // streaks under the village lights
    for (int k = 0; k < 5; ++k) {
      float dx = abs(q.x - (LIGHT_X[k] + par.x * 0.11) - ripple * 0.01);
      col += vec3(1.0, 0.6, 0.25) * exp(-dx * 120.0) * exp(-depth * 9.0) * (0.5 + 0.5 * noise2(w * 0.7)) * 0.35;
    }
    float crest = pow(clamp(noise2(w * 1.7 + 3.0), 0.0, 1.0), 14.0);
    col += mix(A, B, 0.5 + 0.5 * sin(q.x * 3.0)) * crest * (0.07 + u_bass * 0.07) * (0.4 + fres);
  }
  fragColor = vec4(finalizeFrame(col, v_uv), 1.0);
}
