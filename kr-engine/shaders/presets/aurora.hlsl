// Night fjord under an aurora, mirrored by a still lake.
float ridge_height(float x, float layer, float par)
{
    float2 s = float2(x * (1.1 + layer * 0.9) + par + layer * 7.3, layer * 3.1);
    float crest = 1.0 - abs(noise2(s) * 2.0 - 1.0);
    float n = crest * crest * 0.65 + fbm(s * 2.7) * 0.35;
    float amp = 0.17 - 0.05 * layer;
    return 0.01 - 0.008 * layer + n * amp;
}

float3 aurora_curtain(float2 q, float t)
{
    float3 acc = float3(0.0, 0.0, 0.0);
    float3 crimson = float3(0.85, 0.08, 0.22);
    [loop] for (int i = 0; i < 28; ++i)
    {
        float fi = float(i) / 28.0;
        float lift = fi * 0.20;
        float x = q.x;
        // Two folded ribbons drifting against each other.
        float c1 = 0.60 + 0.07 * sin(x * 2.3 + t * 0.7 + fi * 1.2) + 0.05 * sin(x * 5.1 - t * 0.45);
        float c2 = 0.71 + 0.05 * sin(x * 3.1 - t * 0.55 + 2.0) + 0.04 * sin(x * 7.3 + t * 0.3);
        float base1 = c1 + lift - 0.10;
        float base2 = c2 + lift - 0.08;
        float y = q.y;
        // Two ridged octaves are enough for the rays.
        float2 rp = float2(x * 5.5 + fi * 0.35, t * 0.25 + fi * 0.6);
        float r1 = 1.0 - abs(2.0 * noise2(rp) - 1.0);
        float r2 = 1.0 - abs(2.0 * noise2(rp * 2.12 + float2(11.3, 4.7)) - 1.0);
        float ray = pow(saturate((r1 * r1 * 0.6 + r2 * r2 * 0.4 * r1) * 1.1), 2.2);
        float band1 = exp(-abs(y - base1) * 55.0) * step(base1 - 0.01, y + 0.02);
        float band2 = exp(-abs(y - base2) * 70.0) * step(base2 - 0.01, y + 0.02);
        float fade = (1.0 - fi) * (1.0 - fi);
        float3 tint = lerp(u_color_a.rgb, u_color_b.rgb, smoothstep(0.0, 0.55, fi));
        tint = lerp(tint, crimson, smoothstep(0.55, 1.0, fi));
        acc += tint * (band1 * 1.0 + band2 * 0.75) * ray * fade * 0.16;
    }
    return acc;
}

float3 fjord_scene(float2 q, float t, float horizon, float2 par)
{
    float aspect = u_resolution.x / max(u_resolution.y, 1.0);
    float2 sq = float2(q.x * aspect, q.y);
    float alt = saturate((q.y - horizon) / max(1.0 - horizon, 0.01));
    float3 zenith = lerp(float3(0.004, 0.008, 0.03), u_color_c.rgb * 0.6, 0.5);
    float3 low = float3(0.03, 0.06, 0.11);
    float3 col = lerp(low, zenith, pow(alt, 0.6));

    // Stars and a faint galactic band.
    float bd = (sq.y - 0.25 * sq.x - 0.45) * 5.0;
    float band = exp(-bd * bd);
    float dust = fbm(sq * 3.0 + 4.1);
    col += float3(0.10, 0.11, 0.16) * band * dust * 0.55;
    col += star_field(sq + par * 0.02, 70.0, 0.93, t * 3.0) * (0.5 + band);
    col += star_field(sq + par * 0.01, 160.0, 0.96, t * 4.0) * 0.6;

    float boost = 1.08 + 0.42 * u_bass;
    col += aurora_curtain(float2(sq.x + par.x * 0.05, q.y), t) * boost;

    // Three ridges, far to near, with mist in front of each.
    [unroll] for (int l = 0; l < 3; ++l)
    {
        float layer = float(l);
        float shift = par.x * (0.02 + 0.05 * layer);
        float h = horizon + ridge_height(sq.x + shift, layer, 0.0);
        float3 rock = lerp(float3(0.07, 0.09, 0.14), float3(0.008, 0.011, 0.02), layer / 2.0);
        float below = h - q.y;
        float streak = fbm(float2(sq.x * 26.0, q.y * 14.0 + sq.x * 5.0));
        float snow = smoothstep(0.05 + 0.03 * layer, 0.0, below - streak * 0.04) * smoothstep(0.3, 0.55, streak);
        float3 ridge_col = rock + float3(0.17, 0.2, 0.27) * snow * (0.9 - 0.35 * layer);
        ridge_col += u_color_a.rgb * 0.04 * snow * (1.0 - 0.5 * layer);
        float inside = smoothstep(h + 0.002, h - 0.002, q.y);
        float mist = exp(-max(q.y - horizon, 0.0) * (30.0 - 7.0 * layer)) * 0.35;
        col = lerp(col, ridge_col, inside);
        col += float3(0.08, 0.1, 0.14) * mist * (0.4 - 0.1 * layer) * (1.0 - inside * 0.5);
    }

    // Warm cabin lights at the foot of the near ridge.
    [unroll] for (int k = 0; k < 5; ++k)
    {
        float fk = float(k);
        float2 lp = float2((0.18 + fk * 0.16 + 0.03 * sin(fk * 7.0)) * aspect + par.x * 0.12, horizon + 0.008 + 0.006 * frac(fk * 0.37));
        float d = length((sq - lp) * float2(1.0, 1.6));
        float flicker = 0.85 + 0.15 * sin(t * 7.0 + fk * 3.1);
        col += float3(1.0, 0.62, 0.25) * (exp(-d * 900.0) * 1.6 + exp(-d * 90.0) * 0.12) * flicker;
    }
    return col;
}

float4 main(float4 pos : SV_POSITION, float2 uv : TEXCOORD0) : SV_TARGET
{
    float2 p = float2(uv.x, 1.0 - uv.y);
    float t = u_time * u_speed * 0.52;
    float2 par = (u_mouse - 0.5) * float2(1.0, -1.0);
    float horizon = 0.355 + 0.035 * (u_mouse.y - 0.5);
    float3 col;
    if (p.y >= horizon)
    {
        col = fjord_scene(p, t, horizon, par);
    }
    else
    {
        float depth = horizon - p.y;
        float2 w = float2(p.x * 40.0, depth * 220.0 / (depth * 8.0 + 0.2) - t * 1.5);
        float ripple = (noise2(w) - 0.5) * 2.0;
        float2 rq = float2(p.x + ripple * 0.004, horizon + depth + ripple * depth * 0.06);
        float3 refl = fjord_scene(rq, t, horizon, par);
        float fres = 0.25 + 0.75 * pow(saturate(1.0 - depth / horizon), 4.0);
        col = refl * fres * 0.85 + float3(0.004, 0.008, 0.014);
        float glint = pow(saturate(noise2(w * 1.7 + 3.0)), 14.0);
        col += u_color_a.rgb * glint * 0.12 * fres;
    }
    return finalize_frame(col, p, pos.xy);
}
