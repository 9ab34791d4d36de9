// A neon city at night over a wet road with a perspective grid.
const float CYBER_K = 0.75;

float skyline(float x, float layer, float seed) {
  float w = 6.0 + layer * 5.0;
  float cell = floor(x * w + seed);
  float h = 0.02 + (0.06 + 0.05 * (2.0 - layer)) * hash21(vec2(cell, seed));
  return h;
}

// centred coordinates; horizon in the same units
vec3 cyberSky(vec2 p, float horizon, float t, vec2 pointer, vec3 A, vec3 B, vec3 C) {
  float alt = clamp((p.y - horizon) / 0.6, 0.0, 1.0);
  vec3 col = mix(B * 0.35 + A * 0.18 + vec3(0.10, 0.01, 0.06), C * 0.55 + vec3(0.004, 0.003, 0.012), pow(alt, 0.45));
  col += starField(p, 90.0, 0.95, t * 2.0) * alt;

  // three sweeping searchlights
  for (int i = 0; i < 3; ++i) {
    float fi = float(i);
    vec2 base = vec2(-0.6 + fi * 0.6, horizon);
    float a = 1.5708 + 0.55 * sin(t * (0.35 + 0.12 * fi) + fi * 2.1);
    vec2 dir = vec2(cos(a), sin(a));
    vec2 d = p - base;
    float along = dot(d, dir);
    float across = abs(d.x * dir.y - d.y * dir.x);
    float ahead = max(along, 0.0);
    float beam = exp(-across * 70.0 / (0.2 + ahead)) * step(0.0, along) * exp(-ahead * 1.6);
    col += mix(B, vec3(0.8, 0.9, 1.0), 0.4) * beam * (0.28 + u_mid * 0.24);
  }

  // the striped retro sun
  vec2 sc = vec2(horizon * 0.0 + (pointer.x - 0.5) * 0.08, horizon + 0.12);
  vec2 sp = p - sc;
  float r = length(sp);
  float edge = 1.0 - smoothstep(0.176, 0.184 + u_bass * 0.010, r);
  float band = (p.y - horizon) / 0.3;
  float stripes = step(0.0, sin((p.y - horizon) * 120.0 - t * 2.0) + 1.6 - (1.0 - band) * 3.2);
  vec3 sunCol = mix(vec3(1.0, 0.2, 0.45) + A * 0.3, A + vec3(1.0, 0.8, 0.2) * 0.6, clamp(sp.y / 0.18 * 0.5 + 0.5, 0.0, 1.0));
  col = mix(col, sunCol * 1.6, edge * stripes);
  col += sunCol * exp(-r * 7.0) * 0.35 * (0.50 + u_bass * 0.36);

  // misty mountains, then three layers of skylines
  float m = horizon + 0.05 + 0.06 * ridgedFbm(vec2(p.x * 1.6 + 3.0, 1.0));
  col = mix(col, mix(C * 0.6, B * 0.25, 0.5) + vec3(0.03, 0.01, 0.05), smoothstep(m + 0.003, m - 0.003, p.y) * 0.85);
  for (int l = 0; l < 3; ++l) {
    float layer = float(l);
    float x = p.x + (pointer.x - 0.5) * 0.03 * (layer + 1.0);
    float w = 6.0 + layer * 5.0;
    float cellX = fract(x * w + layer * 3.7);
    float h = horizon + skyline(x, layer, layer * 3.7);
    float antenna = step(abs(cellX - 0.5), 0.02) * step(0.8, hash21(vec2(floor(x * w + layer * 3.7), 9.0))) * 0.05;
    float inside = smoothstep(h + 0.002, h - 0.002, p.y) + smoothstep(h + antenna + 0.001, h + antenna - 0.001, p.y) * step(h, p.y) * step(0.001, antenna);
    inside = clamp(inside, 0.0, 1.0);
    vec3 body = vec3(0.01, 0.006, 0.02) + C * 0.1 * (2.0 - layer);
    // lit window strips
    float strip = step(0.5, fract((p.y - horizon) * (180.0 - layer * 40.0))) * step(0.62, hash21(vec2(floor(x * w * 6.0), floor((p.y - horizon) * 90.0) + layer)));
    body += mix(A, B, hash21(vec2(floor(x * w), layer))) * strip * 0.35 * (1.0 - layer * 0.25);
    // a neon sign on some roofs
    float sign = step(0.7, hash21(vec2(floor(x * w + layer * 3.7), 4.0))) * exp(-abs(p.y - h + 0.012) * 300.0) * step(abs(cellX - 0.5), 0.3);
    body += mix(B, A, mod(floor(x * w), 2.0)) * sign * 1.4;
    col = mix(col, body, inside);
  }
  col += mix(A, B, 0.4) * exp(-abs(p.y - horizon) * 24.0) * (0.45 + u_bass * 0.34) * 0.5;
  return col;
}

float gridLine(float v, float width) {
  float d = abs(fract(v) - 0.5);
  float w = max(fwidth(v), 0.0001);
  return clamp(1.0 - (0.5 - d) / (w * width), 0.0, 1.0);
}

void main() {
  float aspect = u_resolution.x / max(u_resolution.y, 1.0);
  vec2 p = (v_uv - 0.5) * vec2(aspect, 1.0);
  float t = u_time * CYBER_K * u_speed;
  vec3 A = toLinear(u_colorA);
  vec3 B = toLinear(u_colorB);
  vec3 C = toLinear(u_colorC);
  float horizon = -0.02 + (u_mouse.y - 0.5) * 0.05;
  vec3 col;
  if (p.y > horizon) {
    col = cyberSky(p, horizon, t, u_mouse, A, B, C);
  } else {
    float dy = max(horizon - p.y, 0.0005);
    float z = 0.35 / dy;
    float x = p.x * z + (u_mouse.x - 0.5) * z * 0.06;
    float scroll = z + t * 3.0;
    vec3 gridCol = mix(B, A, clamp(u_bass * 1.15, 0.0, 1.0));
    float lines = max(gridLine(x, 1.5), gridLine(scroll, 1.5));
    float fog = exp(-z * 0.045);
    float centre = 1.0 + exp(-abs(p.x) * 3.0) * 0.5;
    col = C * 0.08 + vec3(0.01, 0.005, 0.02) + gridCol * lines * (1.05 + u_mid * 0.50) * fog * centre;
    col += gridCol * 0.05 * fog;

    // the wet road mirrors the sky
    float wet = smoothstep(0.45, 0.7, fbm4(vec2(x * 0.35, scroll * 0.35)));
    vec3 mirrored = cyberSky(vec2(p.x + 0.004 * sin(scroll * 8.0), horizon + dy * 0.8), horizon, t, u_mouse, A, B, C);
    col = mix(col, mirrored * 0.55 + col * 0.3, (0.35 + wet * 0.5) * (1.0 - fog * 0.3));

    // streaks of tail lights going away and head lights coming near
    float away = fract(scroll * 0.25 + 0.5 * hash21(vec2(floor(scroll * 0.25), 1.0)));
    float red = exp(-abs(x + 1.6) * 5.0) * exp(-abs(away - 0.5) * 10.0);
    float toward = fract(scroll * 0.2 - t * 0.9);
    float head = exp(-abs(x - 1.6) * 5.0) * exp(-abs(toward - 0.5) * 10.0);
    col += vec3(1.0, 0.08, 0.12) * red * 1.6 * fog + vec3(1.0, 0.9, 0.7) * head * 1.6 * fog;
    col += mix(A, B, 0.5) * exp(-dy * 30.0) * (0.45 + u_bass * 0.34) * 0.4;
  }
  fragColor = vec4(finalizeFrame(col, v_uv), 1.0);
}
