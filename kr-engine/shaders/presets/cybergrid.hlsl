// Neon road into a synthwave horizon.
float3 cyber_sky(float2 q, float horizon, float t, float aspect)
{
    float alt = saturate((q.y - horizon) / max(1.0 - horizon, 0.01));
    float3 col = lerp(u_color_b.rgb * 0.55 + float3(0.25, 0.04, 0.12), u_color_c.rgb * 0.5, pow(alt, 0.45));
    // Striped sun sinking into the horizon.
    float2 sp = float2((q.x - 0.5) * aspect, q.y - horizon - 0.14);
    float r = length(sp);
    float stripes = step(0.0, sin((q.y - horizon) * 140.0 - t * 2.0) + (q.y - horizon - 0.05) * 18.0);
    float disc = smoothstep(0.125, 0.12, r) * stripes;
    float3 sun = lerp(float3(1.0, 0.25, 0.45), float3(1.0, 0.85, 0.3), saturate(sp.y / 0.12 * 0.5 + 0.5));
    col = lerp(col, sun * 1.6, disc);
    col += sun * exp(-r * 9.0) * 0.25;
    col += star_field(float2(q.x * aspect, q.y), 90.0, 0.95, t * 2.0) * alt;
    // A distant skyline.
    float sky_line = horizon + 0.03 * noise2(float2(q.x * 40.0, 1.0)) + 0.02 * step(0.6, noise2(float2(q.x * 90.0, 3.0)));
    col = lerp(col, float3(0.02, 0.01, 0.04), smoothstep(sky_line + 0.002, sky_line - 0.002, q.y));
    return col;
}

float grid_line(float v, float width)
{
    float d = abs(frac(v) - 0.5);
    float w = max(fwidth(v), 0.0001);
    return saturate(1.0 - (0.5 - d) / (w * width)) ;
}

float4 main(float4 pos : SV_POSITION, float2 uv : TEXCOORD0) : SV_TARGET
{
    float2 p = float2(uv.x, 1.0 - uv.y);
    float t = u_time * u_speed * 0.75;
    float aspect = u_resolution.x / max(u_resolution.y, 1.0);
    float horizon = 0.48 + 0.04 * (0.5 - u_mouse.y);
    float sway = (u_mouse.x - 0.5) * 0.6;
    float3 col;
    if (p.y > horizon)
    {
        col = cyber_sky(p, horizon, t, aspect);
    }
    else
    {
        float dy = max(horizon - p.y, 0.0005);
        float z = 0.35 / dy;
        float x = ((p.x - 0.5) * aspect) * z + sway * z * 0.1;
        float scroll = z + t * 3.0;
        float3 grid_col = lerp(u_color_b.rgb, u_color_a.rgb, saturate(u_bass));
        float lines = max(grid_line(x, 1.5), grid_line(scroll, 1.5));
        float fog = exp(-z * 0.045);
        col = float3(0.01, 0.005, 0.02) + grid_col * lines * (0.9 + 1.2 * u_mid) * fog;
        col += grid_col * 0.06 * fog;

        // Puddles mirror the sky.
        float wet = smoothstep(0.55, 0.7, fbm(float2(x * 0.35, scroll * 0.35)));
        float3 mirror = cyber_sky(float2(p.x + 0.004 * sin(scroll * 8.0), horizon + dy * 0.8), horizon, t, aspect);
        col = lerp(col, mirror * 0.55 + col * 0.3, wet * (1.0 - fog * 0.3) * 0.85);

        // Centre lane and the lane lights.
        float lane = exp(-abs(x) * 6.0) * (0.5 + 0.5 * step(0.5, frac(scroll * 0.5)));
        col += float3(1.0, 0.75, 0.35) * lane * 0.6 * fog;
        float away = frac(scroll * 0.25 + 0.5 * hash21(float2(floor(scroll * 0.25), 1.0)));
        float red = exp(-abs(x + 1.6) * 5.0) * exp(-abs(away - 0.5) * 10.0);
        float toward = frac(scroll * 0.2 - t * 0.9);
        float warm = exp(-abs(x - 1.6) * 5.0) * exp(-abs(toward - 0.5) * 10.0);
        col += float3(1.0, 0.1, 0.15) * red * 1.6 * fog + float3(1.0, 0.8, 0.45) * warm * 1.6 * fog;
        col += lerp(col, float3(0.6, 0.15, 0.4), 0.5) * exp(-dy * 30.0) * 0.6;
    }
    return finalize_frame(col, p, pos.xy);
}
