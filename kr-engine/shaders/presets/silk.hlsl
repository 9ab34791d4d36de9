// Flowing silk lit by a light that follows the cursor.
float silk_height(float2 q, float t)
{
    float w = fbm4(q * 0.6 + float2(t * 0.1, -t * 0.07)) - 0.5;
    float h = sin(q.x * 1.4 + sin(q.y * 1.1 + t * 0.8) * 1.3 + t * 0.6 + w * 0.7) * 0.55;
    h += sin(q.y * 2.1 + sin(q.x * 0.9 - t * 0.7) * 1.6 + w * 0.5) * 0.32;
    h += sin((q.x + q.y) * 3.3 + t * 1.1 + w * 0.8) * 0.1;
    return h;
}

float4 main(float4 pos : SV_POSITION, float2 uv : TEXCOORD0) : SV_TARGET
{
    float2 p = float2(uv.x, 1.0 - uv.y);
    float t = u_time * u_speed * 0.40;
    float aspect = u_resolution.x / max(u_resolution.y, 1.0);
    float2 q = float2(p.x * aspect, p.y) * 2.2;

    float e = 0.004;
    float h = silk_height(q, t);
    float hx = silk_height(q + float2(e, 0.0), t);
    float hy = silk_height(q + float2(0.0, e), t);
    float3 n = normalize(float3((h - hx) / e * 0.45, (h - hy) / e * 0.45, 1.0));

    float2 m = float2(u_mouse.x * aspect, 1.0 - u_mouse.y) * 2.2;
    float3 light = normalize(float3((m - q) * 0.3, 1.0));
    float3 view = float3(0.0, 0.0, 1.0);
    float3 half_v = normalize(light + view);
    float diff = saturate(dot(n, light));
    float ndh = saturate(dot(n, half_v));

    // Iridescent cloth: A and B shift with the fold angle, C fills the hollows.
    float irid = 0.5 + 0.5 * sin(h * 2.6 + n.x * 3.0 + t * 0.3);
    float3 base = to_linear(lerp(u_color_a.rgb, u_color_b.rgb, irid));
    float fold = smoothstep(0.2, -0.7, h);
    base = lerp(base, to_linear(u_color_c.rgb) * 2.0 + base * 0.05, fold * 0.8);

    // Fine twill weave.
    float twill = 0.93 + 0.07 * sin((pos.x + pos.y) * 1.3) * sin((pos.x - pos.y) * 0.9 + h * 4.0);

    float3 col = base * (0.04 + 0.95 * diff * diff * diff) * twill;
    // A broad sheen that stretches along the weave, and a tight highlight.
    float2 weave = normalize(float2(1.0, 0.35));
    float stretch = abs(dot(normalize(n.xy + 0.0001), weave));
    col += lerp(base, float3(1.0, 1.0, 1.0), 0.3) * pow(ndh, 30.0 + 50.0 * stretch) * (0.35 + 0.6 * u_bass);
    col += float3(1.0, 0.97, 0.93) * pow(ndh, 220.0) * 0.5;
    // Rim where the cloth turns away, and a faint sheen on the slopes.
    float rim = pow(1.0 - saturate(n.z), 3.0);
    col += to_linear(u_color_b.rgb) * rim * (0.4 + 1.0 * u_mid);
    col += base * pow(1.0 - ndh, 4.0) * 0.05 * (1.0 + 2.0 * u_treble);
    // Sparse glints where threads catch the light.
    float g = step(0.9995, hash21(floor(pos.xy / 2.0) + floor(t * 4.0)));
    col += float3(1.0, 1.0, 1.0) * g * pow(ndh, 40.0) * 1.5;

    return finalize_frame(col * 1.3, p, pos.xy);
}
