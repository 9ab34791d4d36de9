// An audio stage: 32 glass tubes over a mirroring floor.
const float SPECTRUM_K = 0.85;

float band(int i) {
  return u_spectrum[clamp(i, 0, 15)];
}

float tubeLevel(float n, float t) {
  float fb = n * 15.0;
  float i0 = floor(fb);
  float f = smoothstep(0.0, 1.0, fb - i0);
  float audio = mix(band(int(i0)), band(int(i0) + 1), f);
  float idle = 0.12 + 0.08 * sin(2.1 * t + 9.5 * n) * cos(0.9 * t - 4.2 * n) + 0.06 * exp(-pow((n - 0.5) * 3.4, 2.0));
  return max(audio, idle);
}

vec3 stage(vec2 q, float t, float aspect, float floorY, vec3 A, vec3 B) {
  vec3 col = vec3(0.0);
  float x = (q.x - 0.08) / 0.84;
  float b = clamp(floor(x * 32.0), 0.0, 31.0);
  float cx = fract(x * 32.0);
  float n = b / 31.0;
  float h = clamp(tubeLevel(n, t) * 0.44, 0.035, 0.48);
  vec3 tint = mix(A, B, n);
  float insideX = step(0.0, x) * step(x, 1.0);

  // the glass tube: bright rim, soft core, hot top, LED segments
  float u = (cx - 0.5) / 0.36;
  float body = clamp(1.0 - u * u, 0.0, 1.0);
  float edge = smoothstep(1.0, 0.78, abs(u));
  float yb = q.y - floorY;
  float insideY = smoothstep(-0.002, 0.002, yb) * smoothstep(h + 0.003, h - 0.003, yb);
  float fill = insideX * insideY * edge;
  float rim = pow(1.0 - body, 3.0) * 1.6 + 0.35 * body;
  float heat = smoothstep(h - 0.12, h, yb);
  float led = 0.55 + 0.45 * step(0.22, fract(yb * 74.0));
  col += tint * fill * (rim * 0.7 + 0.25 + heat * 0.8) * led;
  col += vec3(1.0) * fill * pow(body, 24.0) * 0.35;

  // the metal socket at the foot
  float socket = insideX * smoothstep(1.05, 0.9, abs(u)) * smoothstep(0.0, -0.002, yb) * smoothstep(-0.016, -0.012, yb);
  col += vec3(0.35, 0.37, 0.42) * socket * (0.6 + 0.4 * body);

  // a floating peak cap above each tube
  float capY = h + 0.018 + 0.01 * sin(t * 3.0 + b);
  float cap = insideX * edge * exp(-abs(yb - capY) * 420.0);
  col += mix(tint, vec3(1.0), 0.35) * cap;

  // glow around the tubes
  float dx = abs(cx - 0.5) / 32.0 * 0.84 * aspect;
  float dy = max(max(-yb, yb - h), 0.0);
  col += tint * insideX * exp(-length(vec2(dx, dy)) * 60.0) * 0.12 * step(0.0, yb);
  return col;
}

void main() {
  float aspect = u_resolution.x / max(u_resolution.y, 1.0);
  vec2 p = (v_uv - 0.5) * vec2(aspect, 1.0);
  float t = u_time * SPECTRUM_K * u_speed;
  vec3 A = toLinear(u_colorA);
  vec3 B = toLinear(u_colorB);
  vec3 C = toLinear(u_colorC);
  float floorY = 0.34 + (u_mouse.y - 0.5) * 0.03;
  vec2 q = v_uv + vec2((u_mouse.x - 0.5) * 0.02, 0.0);

  // the backdrop, a slow drift of stars and the stage halo
  vec3 col = mix(C * 0.6, C * 0.15 + vec3(0.01, 0.012, 0.02), clamp(q.y, 0.0, 1.0));
  col += starField(p + vec2(t * 0.01, 0.0), 80.0, 0.96, t * 2.0) * 0.5 * smoothstep(floorY, 1.0, q.y);
  vec2 g = (q - vec2(0.5, floorY + 0.14)) * vec2(aspect, 1.0);
  col += mix(A, B, 0.5) * exp(-dot(g, g) * 3.5) * (0.22 + u_bass * 0.34);

  if (q.y >= floorY) {
    col += stage(q, t, aspect, floorY, A, B);
  } else {
    // the floor: a blurred, rippled mirror of the tubes
    float d = floorY - q.y;
    vec2 fc = (q - vec2(0.5, floorY)) * vec2(aspect, 4.0);
    float r = length(fc);
    float ripple = sin(r * 40.0 - t * 6.0) * exp(-r * 0.8) * (0.04 + u_bass * 0.10) * 0.04;
    vec2 mq = vec2(q.x + ripple, floorY + d * 1.15 + ripple);
    float blur = 0.002 + d * 0.02;
    vec3 refl = stage(mq + vec2(-2.0 * blur, 0.0), t, aspect, floorY, A, B) * 0.1;
    refl += stage(mq + vec2(-blur, 0.0), t, aspect, floorY, A, B) * 0.2;
    refl += stage(mq, t, aspect, floorY, A, B) * 0.4;
    refl += stage(mq + vec2(blur, 0.0), t, aspect, floorY, A, B) * 0.2;
    refl += stage(mq + vec2(2.0 * blur, 0.0), t, aspect, floorY, A, B) * 0.1;
    float slate = fbm4(vec2(q.x * 30.0, d * 120.0)) * 0.04;
    col = col * 0.35 + C * 0.2 + vec3(0.012, 0.014, 0.02) + slate * vec3(0.6, 0.65, 0.8) + refl * exp(-d * 7.0) * 0.55;
    col += mix(A, B, q.x) * exp(-d * 260.0) * (0.58 + u_mid * 0.40) * 0.5;
  }
  fragColor = vec4(finalizeFrame(col, v_uv), 1.0);
}
