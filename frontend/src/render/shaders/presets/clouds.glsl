// Sunrise above a sea of clouds between alpine ranges.
const float CLOUDS_K = 0.52;

float range(float x, float seed, float scale, float amp) {
  return ridgedFbm(vec2(x * scale + seed, seed * 0.7)) * amp;
}

float cloudDensity(vec2 c, float t) {
  float base = fbm4(c * vec2(1.2, 2.4) + vec2(t * 0.08, 0.0));
  float detail = worleyBillow(c * 3.0 + vec2(t * 0.05, 0.0));
  return clamp((base * 0.75 + detail * 0.45) - 0.50, 0.0, 1.0) * 3.0;
}

// cheap density for the shadow samples toward the sun
float shadowDensity(vec2 c, float t) {
  vec2 s = c * vec2(1.2, 2.4) + vec2(t * 0.08, 0.0);
  return clamp(noise2(s) * 0.7 + noise2(s * 2.04 + vec2(9.2, 5.1)) * 0.35 - 0.45, 0.0, 1.0) * 3.0;
}

vec3 cloudsSky(vec2 q, float horizon, vec2 sunPos, vec3 A, vec3 B, vec3 C, float t) {
  float alt = clamp((q.y - horizon) / max(1.0 - horizon, 0.01), 0.0, 1.0);
  vec3 sky = mix(A * 1.3 + vec3(0.35, 0.12, 0.02), B, smoothstep(0.0, 0.45, alt));
  sky = mix(sky, C + vec3(0.005, 0.01, 0.03), smoothstep(0.35, 1.0, alt));
  vec2 sd = q - sunPos;
  float r = length(sd);
  vec3 sunCol = vec3(1.0, 0.62, 0.3);
  sky += sunCol * exp(-r * 4.0) * 0.6;
  sky += vec3(1.0, 0.85, 0.6) * exp(-r * 28.0) * 1.2;
  sky += vec3(1.0, 0.95, 0.85) * smoothstep(0.028, 0.022, r) * 6.0;
  sky += sunCol * exp(-abs(sd.y) * 160.0) * exp(-abs(sd.x) * 2.5) * 0.5;
  // sun rays fanning out over the sky
  float ang = atan(sd.y, sd.x);
  float rays = pow(noise2(vec2(ang * 7.0, t * 0.1)), 3.0) * exp(-r * 2.2) * step(0.0, sd.y + 0.02);
  sky += sunCol * rays * 0.25;
  // cirrus plumes high up
  float cir = fbm(vec2(q.x * 1.4 + t * 0.03, q.y * 9.0));
  sky += mix(sunCol, vec3(1.0, 0.8, 0.8), alt) * smoothstep(0.5, 0.8, cir) * smoothstep(horizon + 0.15, horizon + 0.45, q.y) * 0.35;
  return sky;
}

void main() {
  float aspect = u_resolution.x / max(u_resolution.y, 1.0);
  vec2 p = (v_uv - 0.5) * vec2(aspect, 1.0);
  float t = u_time * CLOUDS_K * u_speed;
  vec3 A = toLinear(u_colorA);
  vec3 B = toLinear(u_colorB);
  vec3 C = toLinear(u_colorC);
  vec2 par = (u_mouse - 0.5) * vec2(0.16, 0.07);
  vec2 q = vec2(p.x, v_uv.y) + par;
  float horizon = 0.40;
  vec2 sunPos = vec2(0.30 * aspect * 0.5, horizon + 0.09 + u_bass * 0.012);
  vec3 sunCol = vec3(1.0, 0.62, 0.3);
  vec3 col = cloudsSky(q, horizon, sunPos, A, B, C, t);

  // far misty range, then the near snowy range with alpenglow
  float farH = horizon + range(q.x * 0.9, 3.0, 1.3, 0.16);
  float farIn = smoothstep(farH + 0.002, farH - 0.002, q.y);
  vec3 farCol = mix(col * 0.55, vec3(0.12, 0.09, 0.14) + A * 0.05, 0.5);
  col = mix(col, farCol, farIn);
  col = mix(col, A * 0.35 + B * 0.2, exp(-max(q.y - horizon, 0.0) * 30.0) * 0.35 * farIn);

  float x2 = q.x + par.x * 0.5;
  float nearH = horizon - 0.06 + range(x2 + 0.7, 9.0, 0.9, 0.34);
  float nearIn = smoothstep(nearH + 0.002, nearH - 0.002, q.y);
  vec2 rq = vec2(x2 * 7.0, q.y * 11.0 - x2 * 3.0);
  float facet = clamp((noise2(rq) - noise2(rq + vec2(0.35, 0.2))) * 2.2 + 0.35, 0.0, 1.0) * exp(-(nearH - q.y) * 5.0);
  float rockN = fbm4(q * vec2(14.0, 26.0));
  vec3 rock = vec3(0.03, 0.025, 0.035) + sunCol * facet * facet * (0.3 + 0.3 * rockN);
  float snow = smoothstep(horizon + 0.02, horizon + 0.12, q.y) * smoothstep(0.35, 0.6, rockN + facet * 0.3);
  rock = mix(rock, (vec3(0.9, 0.7, 0.65) + A * 0.4) * (0.35 + facet), snow * 0.8);
  col = mix(col, rock, nearIn);
  col += A * exp(-max(nearH - q.y, 0.0) * 40.0) * nearIn * 0.08;

  // the sea of clouds below the horizon, marched front to back
  if (q.y < horizon + 0.02) {
    float jitter = hash21(gl_FragCoord.xy);
    vec2 toSun = normalize(vec2(sunPos.x - q.x, 0.6));
    vec3 acc = vec3(0.0);
    float trans = 1.0;
    vec3 fogCol = mix(A * 1.1 + vec3(0.2, 0.08, 0.02), B, 0.35);
    for (int i = 0; i < 44; ++i) {
      float fi = (float(i) + jitter) / 44.0;
      float layerY = horizon + 0.01 - fi * 0.5;
      float dy = q.y - layerY;
      float env = smoothstep(0.16, 0.0, abs(dy));
      if (env <= 0.0) continue;
      vec2 c = vec2(q.x * (1.6 - fi * 0.9) + fi * 3.0, dy * 6.0 + fi * 2.0 - t * 0.02);
      float dens = cloudDensity(c, t) * env * 0.32;
      if (dens <= 0.001) continue;
      // three shadow samples toward the sun
      float shade = 0.0;
      for (int k = 1; k <= 3; ++k) shade += shadowDensity(c + toSun * 0.09 * float(k), t);
      float direct = exp(-shade * 0.55);
      float multi = exp(-shade * 0.18) * 0.35;
      vec3 lit = B * 0.35 + C * 0.2 + vec3(1.0, 0.86, 0.74) * (direct * 1.6 + multi) + A * multi * 0.6;
      lit = mix(lit, fogCol, smoothstep(0.0, 0.9, 1.0 - fi) * 0.45);
      acc += lit * dens * trans;
      trans *= 1.0 - dens;
      if (trans < 0.012) break;
    }
    vec3 under = mix(C * 0.6 + B * 0.15, fogCol * 0.6, smoothstep(horizon - 0.5, horizon, q.y));
    vec3 sea = under * trans + acc;
    col = mix(col, sea, smoothstep(horizon + 0.02, horizon - 0.02, q.y) * (1.0 - nearIn * 0.85));
  }
  fragColor = vec4(finalizeFrame(col, v_uv), 1.0);
}
