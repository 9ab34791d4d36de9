// Under water: the surface from below, light shafts, sand with caustics.
const float OCEAN_K = 0.66;

float caustic(vec2 c, float t) {
  vec2 a = c + vec2(t * 0.2, t * 0.13);
  float w = worleyBillow(a) * 0.6 + worleyBillow(a * 1.7 - vec2(t * 0.15, 0.0)) * 0.4;
  return pow(clamp(w, 0.0, 1.0), 6.0) * 2.2;
}

void main() {
  float aspect = u_resolution.x / max(u_resolution.y, 1.0);
  vec2 p = (v_uv - 0.5) * vec2(aspect, 1.0);
  float t = u_time * OCEAN_K * u_speed;
  vec3 A = toLinear(u_colorA);
  vec3 B = toLinear(u_colorB);
  vec3 C = toLinear(u_colorC);
  vec2 par = (u_mouse - 0.5) * vec2(0.24, 0.12);
  vec2 q = vec2(p.x, v_uv.y) + par;

  // from the middle water to the abyss by depth
  vec3 middle = mix(A, B, 0.35) * 0.9;
  vec3 abyss = C * 0.8 + vec3(0.0, 0.005, 0.012);
  vec3 col = mix(abyss, middle, pow(clamp(q.y, 0.0, 1.0), 1.6));

  // the surface from below: a bright window around the sun, total reflection outside it
  float surfY = 0.84 + 0.01 * sin(q.x * 6.0 + t);
  vec2 sun = vec2(par.x * 0.4, 1.05);
  float window = smoothstep(0.55, 0.2, length((q - sun) * vec2(0.8, 1.4)));
  if (q.y > surfY) {
    float waves = fbm(vec2(q.x * 5.0 + t * 0.4, (q.y - surfY) * 30.0 - t * 0.6));
    vec3 mirrored = middle * 0.7 + abyss * 0.3;
    vec3 surface = mix(mirrored, mix(B * 1.6, vec3(0.8, 0.95, 1.0), 0.6), window * smoothstep(0.3, 0.75, waves));
    surface += vec3(1.0, 0.97, 0.9) * exp(-length((q - sun) * vec2(1.0, 2.0)) * 6.0) * 1.5;
    float glint = pow(clamp(noise2(vec2(q.x * 60.0 + t, q.y * 90.0 - t * 2.0)), 0.0, 1.0), 12.0) * window;
    surface += vec3(1.0) * glint * 1.2;
    col = mix(col, surface, smoothstep(surfY, surfY + 0.02, q.y));
  }

  // eight light shafts from the window
  float shafts = 0.0;
  for (int i = 0; i < 8; ++i) {
    float fi = float(i);
    float ang = (q.x - sun.x) / max(sun.y - q.y, 0.05);
    float n = noise2(vec2(ang * (3.0 + fi * 1.3) + fi * 4.7, t * (0.15 + 0.04 * fi)));
    shafts += pow(max(n, 0.0), 5.0) * (1.0 - fi / 9.0);
  }
  float shaftFade = smoothstep(0.0, 0.9, q.y) * (0.4 + 0.6 * window);
  col += (B * 0.5 + vec3(0.3, 0.45, 0.5)) * shafts * shaftFade * 0.12 * (0.78 + u_mid * 0.48);

  // two reef silhouettes near the horizon
  for (int r = 0; r < 2; ++r) {
    float fr = float(r);
    float x = q.x * (1.0 + fr * 0.6) + fr * 2.3;
    float h = 0.3 + 0.06 * fr + 0.08 * ridgedFbm(vec2(x * 2.4, fr * 5.0)) + 0.03 * noise2(vec2(x * 14.0, fr));
    float inside = smoothstep(h + 0.004, h - 0.004, q.y);
    vec3 reef = mix(abyss, middle, 0.35 - 0.15 * fr) * (0.55 + 0.1 * fr);
    col = mix(col, reef, inside * (0.75 - 0.2 * fr));
  }

  // the sand bed with caustics split into red, green and blue
  float dune = 0.2 + 0.05 * sin(q.x * 2.3 + 1.0) + 0.03 * sin(q.x * 5.7 - 2.0) + 0.04 * fbm4(vec2(q.x * 3.0, 2.0));
  if (q.y < dune) {
    float depth = dune - q.y;
    vec2 sc = vec2(q.x * 3.0, depth * 14.0 + q.x * 0.4);
    float ripple = sin(sc.y * 9.0 + fbm4(sc * 2.0) * 6.0) * 0.5 + 0.5;
    vec3 sand = (vec3(0.55, 0.45, 0.3) + C * 0.3) * (0.65 + 0.25 * ripple);
    vec2 cc = sc * 1.6;
    vec3 caus = vec3(caustic(cc + 0.02, t), caustic(cc, t), caustic(cc - 0.02, t)) * (0.98 + u_bass * 0.45);
    float pathLen = 1.0 + (1.0 - depth) * 6.0;
    vec3 ground = sand * (0.25 + caus * 0.8) * exp(-pathLen * vec3(0.22, 0.088, 0.046));
    ground = mix(ground, col, clamp(0.35 - depth * 1.5, 0.0, 1.0));
    col = mix(col, ground + middle * 0.04, smoothstep(0.0, 0.01, depth));
  }

  // three layers of drifting particles out of focus
  for (int k = 0; k < 3; ++k) {
    float fk = float(k);
    float scale = 6.0 + fk * 5.0;
    vec2 g = q * scale + vec2(t * 0.2 * (1.0 + fk), t * (0.25 + 0.1 * fk));
    vec2 id = floor(g);
    vec2 h = hash22(id + fk * 31.0);
    vec2 d = fract(g) - h;
    float size = 0.05 + 0.1 * h.x;
    float m = smoothstep(size, size * 0.3, length(d)) * step(0.7, hash21(id + 5.0 + fk));
    col += (vec3(0.6, 0.8, 0.9) + B * 0.3) * m * (0.12 - 0.03 * fk);
  }
  fragColor = vec4(finalizeFrame(col, v_uv), 1.0);
}
