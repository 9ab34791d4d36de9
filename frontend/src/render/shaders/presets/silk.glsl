// Folded satin filling the screen, lit by a light that follows the pointer.
const float SILK_K = 0.40;

float silkHeight(vec2 q, float t, float sway) {
  float w = fbm4(q * 0.6 + vec2(t * 0.1, -t * 0.07)) - 0.5;
  float h = sin(q.x * 1.4 + sin(q.y * 1.1 + t * 0.8 + sway) * 1.3 + t * 0.6 + w * 0.7) * 0.55;
  h += sin(q.y * 2.1 + sin(q.x * 0.9 - t * 0.7 + sway) * 1.6 + w * 0.5) * 0.32;
  h += sin((q.x + q.y) * 3.3 + t * 1.1 + w * 0.8) * 0.1;
  return h;
}

void main() {
  float aspect = u_resolution.x / max(u_resolution.y, 1.0);
  vec2 p = (v_uv - 0.5) * vec2(aspect, 1.0);
  float t = u_time * SILK_K * u_speed;
  vec3 A = toLinear(u_colorA);
  vec3 B = toLinear(u_colorB);
  vec3 C = toLinear(u_colorC);
  vec2 q = p * 1.32 * 2.2 + (u_mouse - 0.5) * 0.18;
  float sway = u_bass * 0.18;

  float e = 0.004;
  float h = silkHeight(q, t, sway);
  float hx = silkHeight(q + vec2(e, 0.0), t, sway);
  float hy = silkHeight(q + vec2(0.0, e), t, sway);
  vec3 n = normalize(vec3((h - hx) / e * 0.45, (h - hy) / e * 0.45, 1.0));

  // a key light toward the pointer and a soft fill from the other side
  vec2 m = (u_mouse - 0.5) * vec2(aspect, 1.0) * 2.9;
  vec3 key = normalize(vec3((m - q) * 0.3, 1.0));
  vec3 fill = normalize(vec3(-0.6, -0.4, 0.8));
  vec3 view = vec3(0.0, 0.0, 1.0);
  vec3 halfV = normalize(key + view);
  float diff = clamp(dot(n, key), 0.0, 1.0);
  float diffFill = clamp(dot(n, fill), 0.0, 1.0);
  float ndh = clamp(dot(n, halfV), 0.0, 1.0);

  // the cloth's two tones, the folds' shadow in the hollows
  float irid = 0.5 + 0.5 * sin(h * 2.6 + n.x * 3.0 + t * 0.3);
  vec3 base = mix(A, B, irid);
  float fold = smoothstep(0.2, -0.7, h);
  base = mix(base, C * 2.0 + base * 0.05, fold * 0.8);

  vec3 col = base * (0.04 + 0.95 * diff * diff * diff + 0.12 * diffFill);
  // anisotropic highlight along the threads
  vec2 weave = normalize(vec2(1.0, 0.35));
  float stretch = abs(dot(normalize(n.xy + 0.0001), weave));
  col += mix(base, vec3(1.0), 0.3) * pow(ndh, 30.0 + 50.0 * stretch) * 0.55 * (0.82 + u_bass * 0.28);
  col += vec3(1.0, 0.97, 0.93) * pow(ndh, 220.0) * 0.5;
  // a rim where the cloth turns away, a grazing sheen on the slopes
  float rim = pow(1.0 - clamp(n.z, 0.0, 1.0), 3.0);
  col += B * rim * 0.55 * (0.72 + u_mid * 0.25);
  col += base * pow(1.0 - ndh, 4.0) * 0.12 * (0.62 + u_treble * 0.28);
  // a fine twill luster, faded where it would alias
  float arg = (gl_FragCoord.x + gl_FragCoord.y) * 1.3;
  float twill = sin(arg) * sin((gl_FragCoord.x - gl_FragCoord.y) * 0.9 + h * 4.0);
  float alias = clamp(length(vec2(dFdx(h), dFdy(h))) * 40.0, 0.0, 1.0);
  col *= 1.0 + 0.07 * twill * (1.0 - alias);

  fragColor = vec4(finalizeFrame(col * 1.3, v_uv), 1.0);
}
