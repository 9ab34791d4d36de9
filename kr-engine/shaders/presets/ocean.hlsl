// Under water: the surface from below, light shafts, sand with caustics.
float caustic(float2 c, float t)
{
    float2 a = c + float2(t * 0.2, t * 0.13);
    float w = worley_billow(a) * 0.6 + worley_billow(a * 1.7 - float2(t * 0.15, 0.0)) * 0.4;
    return pow(saturate(w), 6.0) * 2.2;
}

float4 main(float4 pos : SV_POSITION, float2 uv : TEXCOORD0) : SV_TARGET
{
    float2 p = float2(uv.x, 1.0 - uv.y);
    float t = u_time * u_speed * 0.66;
    float aspect = u_resolution.x / max(u_resolution.y, 1.0);
    float2 par = (u_mouse - 0.5) * float2(1.0, -1.0);
    float2 q = float2(p.x * aspect, p.y);

    // Water colour by depth: shallow near the surface, abyss below.
    float3 shallow = lerp(to_linear(u_color_b.rgb), to_linear(u_color_a.rgb), 0.5) * 0.9;
    float3 abyss = to_linear(u_color_c.rgb) * 0.8 + float3(0.0, 0.005, 0.012);
    float3 col = lerp(abyss, shallow, pow(saturate(p.y), 1.6));

    // The surface seen from below, Snell's window around the sun.
    float surf_y = 0.86 + 0.01 * sin(q.x * 6.0 + t);
    float2 sun = float2(0.5 * aspect + par.x * 0.1, 1.05);
    float window = smoothstep(0.55, 0.2, length((q - sun) * float2(0.8, 1.4)));
    if (p.y > surf_y)
    {
        float waves = fbm(float2(q.x * 5.0 + t * 0.4, (p.y - surf_y) * 30.0 - t * 0.6));
        float3 surface = lerp(shallow * 1.4, float3(0.8, 0.95, 1.0), window * smoothstep(0.35, 0.75, waves));
        surface += float3(1.0, 0.97, 0.9) * exp(-length((q - sun) * float2(1.0, 2.0)) * 6.0) * 1.5;
        col = lerp(col, surface, smoothstep(surf_y, surf_y + 0.02, p.y));
    }

    // Eight layers of light shafts from the window.
    float shafts = 0.0;
    [unroll] for (int i = 0; i < 8; ++i)
    {
        float fi = float(i);
        float ang = (q.x - sun.x) / max(sun.y - p.y, 0.05);
        float n = noise2(float2(ang * (3.0 + fi * 1.3) + fi * 4.7, t * (0.15 + 0.04 * fi)));
        shafts += pow(max(n, 0.0), 5.0) * (1.0 - fi / 9.0);
    }
    float shaft_fade = smoothstep(0.0, 0.9, p.y) * (0.4 + 0.6 * window);
    col += float3(0.55, 0.85, 0.95) * shafts * shaft_fade * 0.09 * (1.0 + 1.3 * u_mid);

    // Sand dunes with chromatic caustics.
    float dune = 0.2 + 0.05 * sin(q.x * 2.3 + 1.0) + 0.03 * sin(q.x * 5.7 - 2.0) + 0.04 * fbm(float2(q.x * 3.0, 2.0)) + par.y * 0.01;
    if (p.y < dune)
    {
        float depth = dune - p.y;
        float2 sc = float2(q.x * 3.0, depth * 14.0 + q.x * 0.4);
        float ripple = sin(sc.y * 9.0 + fbm(sc * 2.0) * 6.0) * 0.5 + 0.5;
        float3 sand = float3(0.55, 0.45, 0.3) * (0.65 + 0.25 * ripple) * (0.6 + 0.4 * exp(-depth * 5.0));
        float2 cc = sc * 1.6;
        float strength = 0.5 + 1.2 * u_bass;
        float3 caus = float3(caustic(cc + 0.02, t), caustic(cc, t), caustic(cc - 0.02, t)) * strength;
        float3 ground = sand * (0.25 + caus * 0.8) + shallow * 0.05;
        ground = lerp(ground, col, saturate(0.35 - depth * 1.5));
        col = lerp(col, ground, smoothstep(0.0, 0.01, depth));
    }

    // Drifting bokeh particles.
    [unroll] for (int k = 0; k < 3; ++k)
    {
        float fk = float(k);
        float scale = 6.0 + fk * 5.0;
        float2 g = q * scale + float2(t * 0.2 * (1.0 + fk), t * (0.25 + 0.1 * fk));
        float2 id = floor(g);
        float2 h = hash22(id + fk * 31.0);
        float2 d = frac(g) - h;
        float size = 0.05 + 0.1 * h.x;
        float m = smoothstep(size, size * 0.3, length(d)) * step(0.7, hash21(id + 5.0 + fk));
        col += float3(0.7, 0.9, 1.0) * m * (0.12 - 0.03 * fk);
    }
    return finalize_frame(col, p, pos.xy);
}
