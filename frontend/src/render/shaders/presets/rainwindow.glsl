// A rainy night city seen through a wet window pane.
const float RAIN_K = 0.56;

// The city behind the glass; blur 0 is sharp, 1 fully out of focus.
vec3 city(vec2 q, float blur, float t, float aspect, vec3 A, vec3 B, vec3 C) {
  float soft = 0.004 + blur * 0.05;
  // an overcast sky lit from below by the city
  vec3 col = mix(C * 0.9 + vec3(0.05, 0.04, 0.07), C * 0.35 + vec3(0.01, 0.012, 0.025), clamp(q.y * 1.2, 0.0, 1.0));
  col += vec3(0.05, 0.03, 0.04) * fbm4(vec2(q.x * 2.0 + t * 0.02, q.y * 3.0)) * (1.0 - q.y);
  // skyscrapers with window grids
  float bx = q.x * aspect * 7.0;
  float cell = floor(bx);
  float hgt = 0.28 + 0.45 * hash21(vec2(cell, 3.0));
  float body = smoothstep(hgt + soft, hgt - soft, q.y) * smoothstep(0.04 + soft, 0.04, abs(fract(bx) - 0.5) - 0.42);
  vec2 win = vec2(fract(bx) * 7.0, q.y * 64.0);
  float lit = step(0.72, hash21(floor(win) + cell * 13.0)) * step(0.25, fract(win.x)) * step(0.3, fract(win.y));
  vec3 wcol = mix(A * 1.2 + vec3(0.3, 0.2, 0.05), vec3(0.7, 0.85, 1.0), hash21(floor(win) + 5.0));
  col = mix(col, vec3(0.012, 0.013, 0.025), body);
  col += wcol * body * mix(lit * 0.3, 0.05 * (0.6 + 0.4 * noise2(vec2(bx * 2.0, q.y * 12.0))), blur);
  // six vertical neon strips and their reflections on the street
  for (int i = 0; i < 6; ++i) {
    float fi = float(i);
    float x = 0.09 + fi * 0.165 + 0.03 * sin(fi * 5.3);
    float top = 0.3 + 0.22 * fract(fi * 0.618);
    vec2 d = abs((q - vec2(x, top - 0.07)) * vec2(aspect, 1.0)) - vec2(0.006, 0.07);
    float box = length(max(d, 0.0)) + min(max(d.x, d.y), 0.0);
    vec3 ncol = mod(fi, 2.0) < 1.0 ? B : mix(A, B, 0.35);
    float flick = 0.8 + 0.2 * step(0.1, fract(sin(fi * 17.0 + floor(t * 3.0)) * 43758.5));
    float glow = exp(-max(box, 0.0) / (0.002 + blur * 0.03)) * 0.9 + exp(-max(box, 0.0) * 18.0) * 0.25;
    float street = exp(-abs(q.x - x) * aspect * (60.0 - 40.0 * blur)) * smoothstep(0.1, 0.0, q.y) * 0.4;
    col += ncol * (glow + street) * flick * 1.4;
  }
  // 34 lights out of focus: street lamps, neon, tail lights and head lights
  for (int k = 0; k < 34; ++k) {
    float fk = float(k);
    vec2 h = hash22(vec2(fk, 7.0));
    float kind = hash21(vec2(fk, 11.0));
    vec2 c = vec2(h.x, 0.04 + h.y * 0.34);
    c.x = fract(c.x + t * 0.012 * (h.y - 0.5));
    float r = 0.012 + 0.03 * hash21(vec2(fk, 9.0)) * (0.4 + blur);
    float d = length((q - c) * vec2(aspect, 1.0));
    float disc = smoothstep(r, r * (0.7 - 0.2 * blur), d);
    vec3 bc = kind < 0.3 ? vec3(1.0, 0.62, 0.25) + A * 0.3
            : kind < 0.55 ? vec3(0.2, 0.9, 1.0) * 0.6 + B * 0.4
            : kind < 0.8 ? vec3(1.0, 0.08, 0.1)
            : vec3(1.0, 0.95, 0.85);
    // the traffic lights pulse with the bass
    float pulse = kind >= 0.55 ? 1.0 + u_bass * 0.18 * sin(t * 6.0 + fk) : 1.0;
    col += bc * disc * 0.35 * (0.6 + 0.4 * blur) * pulse;
  }
  return col;
}

// A layer of sliding drops: refraction offset (xy), wetness (z) and the track they wiped (w).
vec4 slidingDrops(vec2 q, float t, vec2 grid) {
  vec2 g = q * grid;
  float colSeed = hash21(vec2(floor(g.x), grid.x));
  g.y += colSeed * 7.0;
  vec2 id = floor(g);
  vec2 f = fract(g) - 0.5;
  float ph = hash21(id + 3.1);
  // stop and go: each drop waits, then slips further down
  float life = fract(t * (0.35 + 0.4 * colSeed) + ph);
  float slide = life + 0.12 * sin(life * 18.0) * (1.0 - life);
  float cx = (ph - 0.5) * 0.5 + sin(g.y * 9.0 + ph * 6.28) * 0.05;
  float cy = 0.32 - slide * 0.64;
  vec2 d = vec2((f.x - cx) * grid.y / grid.x * 2.0, f.y - cy);
  float drop = smoothstep(0.13, 0.07, length(d * vec2(1.0, 1.3)));
  float above = f.y - cy;
  float track = smoothstep(0.06, 0.02, abs(f.x - cx)) * smoothstep(0.0, 0.03, above) * smoothstep(0.55, 0.05, above);
  vec2 bd = vec2(f.x - cx, (fract(above * 9.0) - 0.5) * 0.3);
  float beads = smoothstep(0.04, 0.015, length(bd)) * track;
  return vec4(d * drop * 0.4 + bd * beads * 0.4, clamp(drop + beads, 0.0, 1.0), track);
}

vec3 clingingBeads(vec2 q, float t, float scale) {
  vec2 g = q * scale;
  vec2 id = floor(g);
  vec2 f = fract(g) - 0.5;
  vec2 h = hash22(id + scale);
  vec2 c = (h - 0.5) * 0.7;
  float r = (0.05 + 0.12 * hash21(id + 2.0)) * smoothstep(1.0, 0.8, fract(t * 0.05 + h.x)) * step(0.55, h.y);
  vec2 d = f - c;
  // a bead that has dried up (r = 0) leaves nothing
  float m = r > 0.001 ? 1.0 - smoothstep(r * 0.6, r, length(d)) : 0.0;
  return vec3(d * m * 1.5 / max(r, 0.01) * 0.04, m);
}

void main() {
  float aspect = u_resolution.x / max(u_resolution.y, 1.0);
  vec2 p = (v_uv - 0.5) * vec2(aspect, 1.0);
  float t = u_time * RAIN_K * u_speed;
  vec3 A = toLinear(u_colorA);
  vec3 B = toLinear(u_colorB);
  vec3 C = toLinear(u_colorC);
  vec2 q = vec2(p.x, v_uv.y);

  vec4 r1 = slidingDrops(q, t * 0.88, vec2(4.4, 2.0));
  vec4 r2 = slidingDrops(q + 3.7, t * 0.62, vec2(8.0, 3.4));
  vec3 b1 = clingingBeads(q, t, 13.5);
  vec3 b2 = clingingBeads(q + 1.3, t, 32.0);
  vec3 b3 = clingingBeads(q + 5.1, t, 58.0);
  vec2 offset = r1.xy + r2.xy * 0.7 + b1.xy + b2.xy + b3.xy;
  float wet = clamp(r1.z + r2.z + b1.z + b2.z * 0.7 + b3.z * 0.5, 0.0, 1.0);
  float wiped = clamp(r1.w + r2.w * 0.8, 0.0, 1.0);

  vec2 cq = v_uv + (u_mouse - 0.5) * 0.032;
  vec3 behind = city(cq, mix(0.88, 0.44, wiped), t, aspect, A, B, C);
  vec3 sharp = city(cq + offset * vec2(1.0 / aspect, 1.0) * 2.5, 0.07, t, aspect, A, B, C);
  // a fog film on the glass, thinner where drops have wiped it
  float fog = (smoothstep(0.3, 0.9, fbm4(q * 2.0 + 1.7)) * 0.5 + 0.35) * (1.0 - wiped * 0.6);
  vec3 glass = mix(behind, C * 0.5 + vec3(0.05, 0.06, 0.08) + behind * 0.6, fog);
  vec3 col = mix(glass, sharp * 1.3 + vec3(0.02, 0.025, 0.03), wet);
  // darker rims, pin highlights and a caustic below each drop
  float rim = smoothstep(0.0, 0.6, wet) * smoothstep(1.0, 0.6, wet);
  col *= 1.0 - rim * 0.2;
  col += vec3(0.9, 0.95, 1.0) * pow(clamp(offset.y * 6.0, 0.0, 1.0), 2.0) * 0.3 * wet;
  col += mix(A, B, 0.5 + 0.5 * sin(q.x * 4.0)) * pow(clamp(-offset.y * 5.0, 0.0, 1.0), 2.0) * 0.2 * wet;
  fragColor = vec4(finalizeFrame(col, v_uv), 1.0);
}
