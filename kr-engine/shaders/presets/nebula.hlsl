// Deep space: domain-warped gas around a bright core, dust cliffs, galaxies.
float galaxy(float2 q, float2 c, float r, float ang, float arms)
{
    float2 d = q - c;
    float cs = cos(ang);
    float sn = sin(ang);
    d = float2(d.x * cs - d.y * sn, (d.x * sn + d.y * cs) * 2.8);
    float rr = length(d) / r;
    float a = atan2(d.y, d.x);
    float spiral = 0.6 + 0.4 * sin(a * arms - log(rr + 0.05) * 4.0);
    return exp(-rr * 3.5) * spiral + exp(-rr * 18.0) * 1.5;
}

float4 main(float4 pos : SV_POSITION, float2 uv : TEXCOORD0) : SV_TARGET
{
    float2 p = float2(uv.x, 1.0 - uv.y);
    float t = u_time * u_speed * 0.072;
    float aspect = u_resolution.x / max(u_resolution.y, 1.0);
    float2 par = (u_mouse - 0.5) * float2(1.0, -1.0);
    float2 core = float2(0.56 * aspect, 0.52);
    float2 q = float2(p.x * aspect, p.y) + par * 0.02;

    float ang = t * 0.6;
    float cs = cos(ang);
    float sn = sin(ang);
    float2 rq = q - core;
    rq = float2(rq.x * cs - rq.y * sn, rq.x * sn + rq.y * cs);

    // Domain warp: gas folds into itself.
    float2 w1 = float2(fbm(rq * 1.6 + float2(0.0, t)), fbm(rq * 1.6 + float2(5.2, 1.3 - t)));
    float2 w2 = float2(fbm(rq * 1.6 + w1 * 3.5 + float2(1.7, 9.2)), fbm(rq * 1.6 + w1 * 3.5 + float2(8.3, 2.8)));
    float gas = fbm(rq * 1.8 + w2 * 3.0);
    float dist = length(rq);

    float3 copper = float3(1.0, 0.55, 0.25);
    float3 blue = float3(0.25, 0.45, 1.0);
    float3 tint_a = lerp(copper, to_linear(u_color_a.rgb) * 1.4, 0.45);
    float3 tint_b = lerp(blue, to_linear(u_color_b.rgb) * 1.4, 0.45);
    float3 col = to_linear(u_color_c.rgb) * 0.5 + float3(0.002, 0.002, 0.006);
    float3 neb = lerp(tint_b, tint_a, smoothstep(0.35, 0.75, w2.x));
    col += neb * pow(saturate(gas), 3.2) * 0.9 * exp(-dist * 1.6);

    // Bright core.
    float core_light = exp(-dist * 9.0) * 0.6 + exp(-dist * 30.0) * 1.6;
    col += lerp(float3(1.0, 0.85, 0.65), tint_a, 0.3) * core_light * (0.8 + 0.7 * u_bass);

    // Dark dust cliffs with a rim lit from the core.
    float dust = ridged_fbm(rq * 2.2 + w1 * 1.2 + float2(3.0, 1.0));
    float cliff = smoothstep(0.55, 0.75, dust) * smoothstep(0.15, 0.45, dist);
    float rim = smoothstep(0.5, 0.58, dust) * (1.0 - smoothstep(0.58, 0.7, dust));
    col *= 1.0 - cliff * 0.85;
    col += copper * rim * exp(-dist * 2.5) * 0.9;

    // Two distant galaxies.
    col += float3(0.8, 0.85, 1.0) * galaxy(q, float2(0.16 * aspect, 0.78), 0.05, 0.5, 2.0) * 0.35;
    col += float3(1.0, 0.85, 0.7) * galaxy(q, float2(0.86 * aspect, 0.2), 0.035, -0.9, 3.0) * 0.3;

    // Two star fields; the treble makes them sparkle.
    float sparkle = 1.0 + 1.2 * u_treble;
    col += star_field(q + par * 0.01, 55.0, 0.92, u_time * 2.0) * sparkle * (1.0 - cliff);
    col += star_field(q + par * 0.005, 140.0, 0.9, u_time * 3.0) * 0.45 * sparkle * (1.0 - cliff);
    return finalize_frame(col, p, pos.xy);
}
