// Deep space: slowly turning gas around a star nursery, a dust cliff, galaxies.
const float NEBULA_K = 0.072;

float galaxy(vec2 q, vec2 c, float r, float ang, float arms) {
  vec2 d = q - c;
  float cs = cos(ang);
  float sn = sin(ang);
  d = vec2(d.x * cs - d.y * sn, (d.x * sn + d.y * cs) * 2.8);
  float rr = length(d) / r;
  float a = atan(d.y, d.x);
  float spiral = 0.6 + 0.4 * sin(a * arms - log(rr + 0.05) * 4.0);
  return exp(-rr * 3.5) * spiral + exp(-rr * 18.0) * 1.5;
}

// a bright star with six diffraction spikes
vec3 spikeStar(vec2 q, vec2 c, float size, vec3 tint) {
  vec2 d = q - c;
  float r = length(d);
  float a = atan(d.y, d.x);
  float spikes = pow(abs(cos(a * 3.0)), 80.0) * exp(-r * 22.0 / size);
  return tint * (exp(-r * 260.0 / size) * 2.5 + exp(-r * 40.0 / size) * 0.25 + spikes * 0.9);
}

void main() {
  float aspect = u_resolution.x / max(u_resolution.y, 1.0);
  vec2 p = (v_uv - 0.5) * vec2(aspect, 1.0);
  float t = u_time * NEBULA_K * u_speed;
  vec3 A = toLinear(u_colorA);
  vec3 B = toLinear(u_colorB);
  vec3 C = toLinear(u_colorC);
  // every layer moves by its own share of the pointer offset
  vec2 par = (u_mouse - 0.5) * 0.14;
  vec2 nursery = vec2(-0.18, 0.24);

  vec2 gq = p + par * 0.35;
  float ang = t * 0.055;
  vec2 rq = gq - nursery;
  rq = vec2(rq.x * cos(ang) - rq.y * sin(ang), rq.x * sin(ang) + rq.y * cos(ang));
  vec2 w1 = vec2(fbm4(rq * 1.6 + vec2(0.0, t)), fbm4(rq * 1.6 + vec2(5.2, 1.3 - t)));
  vec2 w2 = vec2(fbm4(rq * 1.6 + w1 * 3.5 + vec2(1.7, 9.2)), fbm4(rq * 1.6 + w1 * 3.5 + vec2(8.3, 2.8)));
  float gas = fbm(rq * 1.8 + w2 * 3.0);
  float dist = length(rq);

  vec3 copper = vec3(1.0, 0.58, 0.24);
  vec3 ionised = vec3(0.22, 0.45, 1.0);
  vec3 tintA = mix(copper, A * 1.4, 0.45);
  vec3 tintB = mix(ionised, B * 1.4, 0.45);
  vec3 col = C * 0.10 + vec3(0.002, 0.002, 0.006);

  // background stars behind the gas
  float sparkle = 0.92 + u_treble * 0.45;
  col += starField(p + par * 0.16, 66.0, 0.942, u_time * 2.0) * sparkle;
  col += starField(p + par * 0.22, 145.0, 0.964, u_time * 3.0) * 0.55 * sparkle;
  col += vec3(0.8, 0.85, 1.0) * galaxy(p + par * 0.25, vec2(-0.62, 0.33), 0.05, 0.5, 2.0) * 0.32;
  col += vec3(1.0, 0.85, 0.7) * galaxy(p + par * 0.25, vec2(0.64, -0.3), 0.035, -0.9, 3.0) * 0.28;

  vec3 neb = mix(tintB, tintA, smoothstep(0.35, 0.75, w2.x));
  col += neb * pow(clamp(gas, 0.0, 1.0), 3.0) * 1.1 * exp(-dist * 1.4);
  float nurseryLight = (exp(-dist * 9.0) * 0.6 + exp(-dist * 30.0) * 1.6) * (1.15 + u_bass * 0.42);
  col += mix(vec3(1.0, 0.88, 0.7), tintA, 0.3) * nurseryLight;

  // a dark dust cliff across the lower half, back-lit by the nursery
  vec2 dq = p + par * 0.5;
  float edge = -0.08 + 0.16 * fbm4(vec2(dq.x * 2.2 + 3.0, 1.0)) + 0.05 * sin(dq.x * 4.0);
  float below = edge - dq.y;
  float density = smoothstep(-0.02, 0.12, below) * (0.7 + 0.6 * ridgedFbm(dq * 3.0 + vec2(3.0, 1.0)));
  // a small dark globule in front of the glow
  density += smoothstep(0.05, 0.0, length((dq - vec2(-0.05, 0.12)) * vec2(1.0, 1.3))) * 1.4;
  col *= exp(-density * 3.45);
  float rim = exp(-abs(below) * 60.0) * smoothstep(1.2, 0.1, length(dq - nursery));
  col += vec3(1.0, 0.72, 0.32) * rim * 0.55 * (0.8 + 0.4 * fbm4(dq * 12.0));

  // foreground stars and three bright stars with spikes
  vec2 fq = p + par * 0.85;
  col += starField(fq, 36.0, 0.976, u_time * 1.5) * 1.2;
  col += spikeStar(fq, vec2(-0.18, 0.22), 1.0, vec3(1.0, 0.92, 0.8));
  col += spikeStar(fq, vec2(0.32, 0.24), 0.7, vec3(0.75, 0.85, 1.0));
  col += spikeStar(fq, vec2(-0.46, -0.14), 0.8, vec3(1.0, 0.85, 0.7));
  fragColor = vec4(finalizeFrame(col, v_uv), 1.0);
}
