// A stage of glass tubes that dance to the sound, over a reflective floor.
static const float kFloor = 0.34;

float band_level(float b, float t)
{
    float fb = b / 31.0 * 15.0;
    float i0 = floor(fb);
    float f = smoothstep(0.0, 1.0, fb - i0);
    float level = lerp(get_band(int(i0)), get_band(int(i0) + 1), f);
    float total = 0.0;
    [unroll] for (int i = 0; i < 16; i += 3)
        total += get_band(i);
    float idle = 0.28 + 0.16 * sin(t * 2.2 + b * 0.42) + 0.08 * sin(t * 3.7 - b * 0.9);
    return lerp(idle, level, smoothstep(0.0, 0.02, total));
}

float3 stage(float2 q, float t, float aspect)
{
    float3 col = float3(0.0, 0.0, 0.0);
    float x = (q.x - 0.08) / 0.84;
    float b = clamp(floor(x * 32.0), 0.0, 31.0);
    float cx = frac(x * 32.0);
    float level = band_level(b, t);
    float h = clamp(level * 0.44, 0.035, 0.48);
    float3 tint = lerp(u_color_a.rgb, u_color_b.rgb, b / 31.0);
    float inside_x = step(0.0, x) * step(x, 1.0);

    // Glass tube: bright rim, soft core, hot top.
    float u = (cx - 0.5) / 0.36;
    float body = saturate(1.0 - u * u);
    float edge = smoothstep(1.0, 0.78, abs(u));
    float yb = q.y - kFloor;
    float inside_y = smoothstep(-0.002, 0.002, yb) * smoothstep(h + 0.003, h - 0.003, yb);
    float fill = inside_x * inside_y * edge;
    float rim = pow(1.0 - body, 3.0) * 1.6 + 0.35 * body;
    float heat = smoothstep(h - 0.12, h, yb);
    col += to_linear(tint) * fill * (rim * 0.7 + 0.25 + heat * 0.8);
    col += float3(1.0, 1.0, 1.0) * fill * pow(body, 24.0) * 0.35;

    // Floating cap above each bar.
    float cap_y = h + 0.018 + 0.01 * sin(t * 3.0 + b);
    float cap = inside_x * edge * exp(-abs(yb - cap_y) * 420.0);
    col += lerp(to_linear(tint), float3(1.0, 1.0, 1.0), 0.35) * cap * 1.0;

    // Halo around the tubes.
    float dx = abs(cx - 0.5) / 32.0 * 0.84 * aspect;
    float dy = max(max(-yb, yb - h), 0.0);
    col += tint * inside_x * exp(-length(float2(dx, dy)) * 60.0) * 0.12 * step(0.0, yb);
    return col;
}

float4 main(float4 pos : SV_POSITION, float2 uv : TEXCOORD0) : SV_TARGET
{
    float2 p = float2(uv.x, 1.0 - uv.y);
    float t = u_time * u_speed * 0.85;
    float aspect = u_resolution.x / max(u_resolution.y, 1.0);
    float2 par = (u_mouse - 0.5) * float2(0.02, -0.01);
    float2 q = p + par;

    // Backdrop: deep stage with a glow that breathes with the bass.
    float3 col = lerp(u_color_c.rgb * 0.6, u_color_c.rgb * 0.15 + float3(0.01, 0.012, 0.02), saturate(q.y));
    float2 g = (q - float2(0.5, 0.48)) * float2(aspect, 1.0);
    float glow = exp(-dot(g, g) * 3.5);
    col += lerp(u_color_a.rgb, u_color_b.rgb, 0.5) * glow * (0.10 + 0.35 * u_bass);
    col += float3(0.03, 0.035, 0.05) * fbm(q * float2(3.0, 6.0) + t * 0.05) * (1.0 - saturate(q.y));

    if (q.y >= kFloor)
    {
        col += stage(q, t, aspect);
    }
    else
    {
        // Slate floor: a blurred, rippled mirror of the bars.
        float d = kFloor - q.y;
        float2 fc = (q - float2(0.5, kFloor)) * float2(aspect, 4.0);
        float r = length(fc);
        float ripple = sin(r * 40.0 - t * 6.0) * u_bass * 0.004 * exp(-r * 0.8);
        float2 m = float2(q.x + ripple, kFloor + d * 1.15 + ripple);
        float3 refl = float3(0.0, 0.0, 0.0);
        float blur = 0.002 + d * 0.02;
        refl += stage(m + float2(-2.0 * blur, 0.0), t, aspect) * 0.1;
        refl += stage(m + float2(-blur, 0.0), t, aspect) * 0.2;
        refl += stage(m, t, aspect) * 0.4;
        refl += stage(m + float2(blur, 0.0), t, aspect) * 0.2;
        refl += stage(m + float2(2.0 * blur, 0.0), t, aspect) * 0.1;
        float fade = exp(-d * 7.0);
        float slate = fbm(float2(q.x * 30.0, d * 120.0)) * 0.04;
        col = col * 0.35 + float3(0.015, 0.017, 0.022) + slate * float3(0.6, 0.65, 0.8) + refl * fade * 0.55;
        float floor_glow = exp(-d * 260.0);
        col += lerp(u_color_a.rgb, u_color_b.rgb, p.x) * floor_glow * (0.25 + 0.9 * u_mid);
    }
    return finalize_frame(col, p, pos.xy);
}
