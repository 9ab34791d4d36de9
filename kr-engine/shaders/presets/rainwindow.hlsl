// Rain on a window in front of a blurred night city.
float3 city(float2 q, float blur, float t, float aspect)
{
    float soft = 0.004 + blur * 0.05;
    float3 col = lerp(float3(0.05, 0.04, 0.08), u_color_c.rgb * 0.8 + float3(0.02, 0.03, 0.06), saturate(q.y * 1.2));
    // Buildings with lit windows.
    float bx = q.x * aspect * 9.0;
    float cell = floor(bx);
    float hgt = 0.25 + 0.4 * hash21(float2(cell, 3.0));
    float body = smoothstep(hgt + soft, hgt - soft, q.y);
    float2 win = float2(frac(bx) * 6.0, q.y * 60.0);
    float lit = step(0.62, hash21(floor(win) + cell * 13.0)) * step(0.2, frac(win.x)) * step(0.3, frac(win.y));
    float3 wcol = lerp(float3(1.0, 0.75, 0.4), float3(0.7, 0.85, 1.0), hash21(floor(win) + 5.0));
    col = lerp(col, float3(0.015, 0.015, 0.03), body);
    col += wcol * body * lerp(lit * 0.5, 0.12 * (0.6 + 0.4 * noise2(float2(bx * 2.0, q.y * 12.0))), blur);
    // Six neon signs.
    [unroll] for (int i = 0; i < 6; ++i)
    {
        float fi = float(i);
        float2 c = float2(0.1 + fi * 0.16 + 0.04 * sin(fi * 5.3), 0.3 + 0.25 * frac(fi * 0.618));
        float2 d = abs((q - c) * float2(aspect, 1.0)) - float2(0.05, 0.012);
        float box = length(max(d, 0.0)) + min(max(d.x, d.y), 0.0);
        float3 ncol = i % 2 == 0 ? u_color_a.rgb : u_color_b.rgb;
        float flick = 0.8 + 0.2 * step(0.1, frac(sin(fi * 17.0 + floor(t * 3.0)) * 43758.5));
        col += ncol * (exp(-max(box, 0.0) / (0.002 + blur * 0.03)) * 0.9 + exp(-max(box, 0.0) * 18.0) * 0.25) * flick;
    }
    // Bokeh of the street lights.
    [loop] for (int k = 0; k < 34; ++k)
    {
        float fk = float(k);
        float2 h = hash22(float2(fk, 7.0));
        float2 c = float2(h.x, 0.05 + h.y * 0.35);
        c.x = frac(c.x + t * 0.01 * (h.y - 0.5));
        float r = 0.012 + 0.03 * hash21(float2(fk, 9.0)) * (0.4 + blur);
        float d = length((q - c) * float2(aspect, 1.0));
        float disc = smoothstep(r, r * (0.7 - 0.2 * blur), d);
        float3 bc = lerp(float3(1.0, 0.55, 0.2), lerp(u_color_a.rgb, float3(1.0, 0.9, 0.7), 0.5), hash21(float2(fk, 11.0)));
        col += bc * disc * 0.35 * (0.6 + 0.4 * blur);
    }
    return col * (1.0 + 0.3 * u_bass);
}

// A layer of drops running down: refraction offset (xy) and wetness (z).
float3 running_drops(float2 q, float t, float scale)
{
    // Cells four times taller than wide; each column slides at its own pace.
    float2 g = float2(q.x * scale, q.y * scale * 0.25);
    float n = hash21(float2(floor(g.x), scale));
    g.y += t * (0.35 + 0.5 * n) + n * 7.0;
    float2 id = floor(g);
    float2 f = frac(g) - 0.5;
    float ph = hash21(id + 3.1);
    float cx = (ph - 0.5) * 0.5 + sin(g.y * 9.0 + ph * 6.28) * 0.06;
    float cy = 0.3 - frac(t * 0.5 + ph) * 0.6;
    float2 d = float2(f.x - cx, (f.y - cy) * 4.0);
    float drop = smoothstep(0.16, 0.09, length(d * float2(1.0, 0.8)));
    float above = f.y - cy;
    float trail = smoothstep(0.05, 0.02, abs(f.x - cx)) * smoothstep(0.0, 0.02, above) * smoothstep(0.5, 0.1, above);
    float2 bd = float2(f.x - cx, (frac(above * 10.0) - 0.5) * 0.4);
    float beads = smoothstep(0.05, 0.02, length(bd)) * trail;
    return float3(d * drop * 0.35 + bd * beads * 0.4, saturate(drop + trail * 0.5 + beads));
}

float3 clinging_beads(float2 q, float t, float scale)
{
    float2 g = q * scale;
    float2 id = floor(g);
    float2 f = frac(g) - 0.5;
    float2 h = hash22(id + scale);
    float2 c = (h - 0.5) * 0.7;
    float r = 0.08 + 0.15 * hash21(id + 2.0);
    float life = frac(t * 0.05 + h.x);
    r *= smoothstep(1.0, 0.8, life);
    float2 d = f - c;
    float m = smoothstep(r, r * 0.6, length(d));
    return float3(d * m * 1.5 / max(r, 0.01) * 0.04, m);
}

float4 main(float4 pos : SV_POSITION, float2 uv : TEXCOORD0) : SV_TARGET
{
    float2 p = float2(uv.x, 1.0 - uv.y);
    float t = u_time * u_speed * 0.56;
    float aspect = u_resolution.x / max(u_resolution.y, 1.0);
    float2 q = float2(p.x * aspect, p.y);

    float3 r1 = running_drops(q, t, 9.0);
    float3 r2 = running_drops(q + 3.7, t * 1.2, 14.0);
    float3 b1 = clinging_beads(q, t, 18.0);
    float3 b2 = clinging_beads(q + 1.3, t, 32.0);
    float3 b3 = clinging_beads(q + 5.1, t, 55.0);
    float2 offset = r1.xy + r2.xy * 0.7 + b1.xy + b2.xy + b3.xy;
    float wet = saturate(r1.z + r2.z + b1.z + b2.z * 0.8 + b3.z * 0.6);

    float2 par = (u_mouse - 0.5) * float2(0.03, -0.02);
    float2 cq = p + par;
    float3 blurred = city(cq, 1.0, t, aspect);
    float3 sharp = city(cq + offset * float2(1.0 / aspect, 1.0) * 2.5, 0.15, t, aspect);
    float fog = smoothstep(0.3, 0.9, fbm(q * 2.0 + 1.7)) * 0.5 + 0.35;
    float3 glass = lerp(blurred, float3(0.07, 0.08, 0.1) + blurred * 0.6, fog);
    float3 col = lerp(glass, sharp * 1.15, wet);
    col += float3(0.9, 0.95, 1.0) * pow(saturate(offset.y * 6.0), 2.0) * 0.25 * wet;
    return finalize_frame(col, p, pos.xy);
}
