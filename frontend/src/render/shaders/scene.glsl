// The night landscape behind a scene without a background image: sky, moon
// and stars over three ridges and a mirroring lake, in three moods.
uniform float u_sceneMode;

const float LANTERN_X[4] = float[4](-0.52, -0.46, 0.32, 0.37);

float sceneRidge(float x, float layer, float seed) {
  float scale = mix(1.28, 2.55, layer / 2.0);
  float base = mix(0.035, 0.008, layer / 2.0);
  float height = mix(0.245, 0.095, layer / 2.0);
  return base + ridgedFbm(vec2(x * scale + seed + layer * 5.3, seed * 0.7 + layer)) * height;
}

vec2 moonPlace(float mode, float m, float horizon) {
  return mode > 1.5 ? vec2(-0.46 - 0.05 * m, horizon + 0.31) : vec2(0.40 - 0.06 * m, horizon + 0.26);
}

// Sky, moon, stars and clouds at a point above the horizon.
vec3 sceneSky(vec2 q, float t, float horizon, float mode, vec2 pointer, vec3 A, vec3 B, vec3 P) {
  float alt = clamp((q.y - horizon) / max(1.0 - horizon, 0.01), 0.0, 1.0);
  vec3 tint = mode > 0.5 && mode < 1.5 ? vec3(0.035, 0.012, 0.045) : vec3(0.004, 0.01, 0.02);
  vec3 low = B * 0.96 + P * 0.065 + tint;
  vec3 zenith = A * 0.40 + vec3(0.003, 0.006, 0.03);
  vec3 col = mix(low, zenith, pow(alt, 0.60));
  float m = pointer.x - 0.5;

  if (mode > 1.5) {
    // the Milky Way arch with a dark rift, and airglow along the horizon
    float arch = q.y - horizon - (0.42 - 0.35 * q.x * q.x);
    float band = exp(-arch * arch * 120.0);
    float core = exp(-arch * arch * 900.0);
    float rift = smoothstep(0.45, 0.65, fbm4(q * vec2(6.0, 14.0) + 2.0)) * exp(-arch * arch * 500.0);
    float dust = 0.5 + 0.7 * fbm(q * 5.0);
    col += (vec3(0.045, 0.045, 0.07) * band + vec3(0.09, 0.085, 0.1) * core + P * 0.01 * band) * dust * (1.0 - rift * 0.85);
    col += vec3(0.02, 0.08, 0.06) * exp(-max(q.y - horizon, 0.0) * 18.0);
  }

  // clouds drifting slowly, silver near the moon, hiding part of the stars
  vec2 mp = moonPlace(mode, m, horizon);
  float cloud = 0.0;
  if (mode < 1.5) {
    cloud = smoothstep(0.5, 0.78, fbm4(vec2(q.x * 1.6 + t * 0.018, q.y * 5.0)));
    cloud *= smoothstep(horizon + 0.05, horizon + 0.25, q.y);
  }
  float starScale = mode > 1.5 ? 1.18 : 0.92;
  float starScale2 = mode > 1.5 ? 0.85 : 0.52;
  vec3 stars = starField(q, 68.0, mode > 1.5 ? 0.920 : 0.950, t * 3.0) * starScale;
  stars += starField(q, 145.0, mode > 1.5 ? 0.952 : 0.972, t * 4.0) * starScale2;
  col += stars * (1.0 - 0.58 * cloud) * smoothstep(horizon, horizon + 0.08, q.y);

  // the moon: full, or a thin crescent with the stars' sky
  float radius = mode > 1.5 ? 0.032 : 0.048;
  vec2 d = q - mp;
  float r = length(d);
  float disc = smoothstep(radius, radius - 0.002, r);
  if (mode > 1.5) disc *= smoothstep(radius * 0.78, radius * 0.86, length(d - vec2(radius * 0.38, radius * 0.12)));
  if (disc > 0.0) {
    float limb = sqrt(max(0.0, 1.0 - (r / radius) * (r / radius)));
    vec3 surface = vec3(0.95, 0.94, 0.9) * (0.78 + 0.3 * fbm4(d * 60.0)) * (0.55 + 0.45 * limb);
    col = mix(col, surface * 1.6, disc);
  }
  float corona = (exp(-r * 18.0) * 0.3 + exp(-r * 5.0) * 0.08) * (mode > 1.5 ? 0.24 : 1.0);
  col += vec3(0.75, 0.82, 1.0) * corona;
  col += vec3(0.8, 0.85, 0.95) * cloud * exp(-r * 6.0) * 0.25;
  col = mix(col, col * 0.55 + low * 0.3, cloud * 0.5);

  if (mode > 1.5) {
    // a meteor about every nine seconds
    float cycle = fract(u_time * 0.11 + 0.12);
    float n = floor(u_time * 0.11 + 0.12);
    if (cycle < 0.24) {
      float x0 = -0.32 + 0.65 * hash21(vec2(n, 3.7));
      vec2 start = vec2(x0, horizon + 0.38);
      vec2 dir = normalize(vec2(0.52, -0.26));
      vec2 head = start + vec2(0.52, -0.26) * (cycle / 0.24);
      vec2 rel = q - head;
      float along = dot(rel, -dir);
      float across = abs(rel.x * dir.y - rel.y * dir.x);
      float trail = step(0.0, along) * exp(-along * 14.0) * exp(-across * 900.0);
      col += vec3(0.85, 0.92, 1.0) * trail * sin(3.14159 * cycle / 0.24) * 1.6;
    }
  }
  if (mode < 0.5) {
    // soft moonlight shafts falling into the valley
    float below = mp.y - q.y;
    float shaft = step(0.0, below) * pow(noise2(vec2((q.x - mp.x) / max(below, 0.05) * 3.0, t * 0.05)), 4.0);
    col += vec3(0.12, 0.22, 0.2) * shaft * exp(-abs(q.x - mp.x) * 3.0) * 0.35;
  }
  return col;
}

// Ridges and mist over the sky at a point above the horizon.
vec3 sceneLand(vec2 q, vec3 sky, float t, float horizon, float mode, vec2 pointer, vec3 A, vec3 P) {
  vec3 col = sky;
  // no ridge reaches higher than its base plus its height
  if (q.y > horizon + 0.30) return col;
  float seed = mode > 1.5 ? 6.4 : (mode > 0.5 ? 3.8 : 1.9);
  vec3 mist = mode > 1.5 ? vec3(0.10, 0.14, 0.24) : (mode > 0.5 ? vec3(0.22, 0.12, 0.22) : vec3(0.08, 0.2, 0.18));
  for (int l = 0; l < 3; ++l) {
    float layer = float(l);
    float x = q.x + (pointer.x - 0.5) * (0.02 + 0.03 * layer);
    float h = horizon + sceneRidge(x, layer, seed);
    if (l == 2 && mode < 1.5) {
      // a fringe of tree canopies on the nearest ridge
      h += abs(sin(x * 160.0)) * noise2(vec2(x * 40.0, 1.0)) * 0.012;
    }
    float inside = smoothstep(h + 0.002, h - 0.002, q.y);
    vec3 rock = mix(A * 0.55 + vec3(0.02, 0.025, 0.045), vec3(0.006, 0.008, 0.014), layer / 2.0);
    if (mode > 1.5) {
      float lit = clamp((sceneRidge(x - 0.01, layer, seed) - sceneRidge(x + 0.01, layer, seed)) * 30.0, 0.0, 1.0);
      rock += vec3(0.3, 0.33, 0.4) * lit * smoothstep(0.03, 0.0, h - q.y) * (1.0 - 0.4 * layer);
    }
    col = mix(col, rock, inside);
    float fog = exp(-max(q.y - horizon, 0.0) * (26.0 - 6.0 * layer)) * (0.5 - 0.12 * layer);
    col += mist * fog * (1.0 - inside * 0.4);
  }
  if (mode > 0.5 && mode < 1.5) {
    for (int k = 0; k < 4; ++k) {
      float fk = float(k);
      vec2 lp = vec2(LANTERN_X[k], horizon + 0.006);
      float d = length((q - lp) * vec2(1.0, 1.4));
      float pulse = 0.90 + 0.10 * sin(2.2 * t + 1.9 * fk);
      col += vec3(1.0, 0.62, 0.28) * (exp(-d * 700.0) * 1.4 + exp(-d * 70.0) * 0.12) * pulse;
    }
  }
  return col;
}

void main() {
  float aspect = u_resolution.x / max(u_resolution.y, 1.0);
  float mode = u_sceneMode;
  float t = u_time * 0.55 * max(u_speed, 0.2);
  vec3 A = toLinear(u_colorA);
  vec3 B = toLinear(u_colorB);
  vec3 P = toLinear(u_colorC);
  float horizon = 0.255 + (u_mouse.y - 0.5) * 0.025;
  vec2 q = vec2((v_uv.x - 0.5) * aspect, v_uv.y);
  vec3 col;
  if (q.y >= horizon) {
    col = sceneLand(q, sceneSky(q, t, horizon, mode, u_mouse, A, B, P), t, horizon, mode, u_mouse, A, P);
  } else {
    float depth = horizon - q.y;
    vec2 w = vec2(q.x * 24.0, depth * 140.0 / (depth * 6.0 + 0.2) - t * 0.8);
    vec2 normal = vec2(fbm4(w) - 0.5, fbm4(w * 1.9 + vec2(4.0, 1.0)) - 0.5);
    vec2 rq = vec2(q.x + normal.x * 0.01, horizon + depth * (1.0 + normal.y * 0.35));
    vec3 mirrored = sceneLand(rq, sceneSky(rq, t, horizon, mode, u_mouse, A, B, P), t, horizon, mode, u_mouse, A, P);
    float fres = 0.28 + 0.72 * pow(1.0 - clamp(3.0 * depth, 0.0, 1.0), 3.4);
    col = mix(A * 0.15, mirrored, fres);
    // the moon's pillar on the water
    vec2 mp = moonPlace(mode, u_mouse.x - 0.5, horizon);
    float pillar = exp(-abs(q.x - mp.x + normal.x * 0.05) * 30.0) * (0.5 + 0.5 * noise2(w * 2.0));
    col += vec3(0.7, 0.78, 0.9) * pillar * exp(-depth * 3.0) * (mode > 1.5 ? 0.12 : 0.3);
    col += mix(A, P, 0.3) * exp(-depth * 40.0) * (0.36 + u_bass * 0.16) * 0.3;
  }
  fragColor = vec4(finalizeFrame(col, v_uv), 1.0);
}
