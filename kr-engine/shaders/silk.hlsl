// Flowing silk lit by a light that follows the cursor.
float silk_height(float2 q, float t)
{
    float2 w = float2(fbm4(q * 1.3 + float2(t * 0.3, -t * 0.2)), fbm4(q * 1.3 + float2(5.2 - t * 0.25, 1.3 + t * 0.15)));
    float2 r = q + (w - 0.5) * 1.1;
    float h = sin(r.x * 2.2 + r.y * 1.3 + t * 0.9) * 0.45;
    h += sin(r.x * -1.1 + r.y * 3.1 - t * 0.6) * 0.3;
    h += sin(length(r - float2(1.0, 0.5)) * 4.0 - t * 0.8) * 0.15;
    return h;
}

float4 main(float4 pos : SV_POSITION, float2 uv : TEXCOORD0) : SV_TARGET
{
    float2 p = float2(uv.x, 1.0 - uv.y);
    float t = u_time * u_speed * 0.40;
    float aspect = u_resolution.x / max(u_resolution.y, 1.0);
    float2 q = float2(p.x * aspect, p.y) * 1.6;

    float e = 0.004;
    float h = silk_height(q, t);
    float hx = silk_height(q + float2(e, 0.0), t);
    float hy = silk_height(q + float2(0.0, e), t);
    float3 n = normalize(float3((h - hx) / e * 0.08, (h - hy) / e * 0.08, 1.0));

    float2 m = float2(u_mouse.x * aspect, 1.0 - u_mouse.y) * 1.6;
    float3 light = normalize(float3(m - q, 1.4));
    float3 view = float3(0.0, 0.0, 1.0);
    float3 half_v = normalize(light + view);

    float diff = saturate(dot(n, light));
    // Anisotropic highlight across the fold direction.
    float3 tangent = normalize(float3(1.0, 0.35, 0.0) - n * dot(n, float3(1.0, 0.35, 0.0)));
    float th = dot(tangent, half_v);
    float aniso = pow(sqrt(saturate(1.0 - th * th)), 90.0);
    float spec = pow(saturate(dot(n, half_v)), 60.0);
    float rim = pow(1.0 - saturate(n.z), 2.0);
    float sheen = pow(saturate(1.0 - dot(n, view)), 5.0);

    float irid = 0.5 + 0.5 * sin(h * 3.2 + n.x * 2.5 + t * 0.3);
    float3 base = lerp(u_color_a.rgb, u_color_b.rgb, irid);
    float fold = smoothstep(0.25, -0.6, h);
    base = lerp(base, u_color_c.rgb * 1.4 + base * 0.08, fold * 0.85);

    // Fine twill weave.
    float2 wv = pos.xy;
    float twill = 0.94 + 0.06 * sin((wv.x + wv.y) * 1.3) * sin((wv.x - wv.y) * 0.9 + h * 4.0);

    float3 col = to_linear(base) * (0.06 + 0.9 * diff * diff) * twill;
    col += lerp(base, float3(1.0, 1.0, 1.0), 0.5) * aniso * (0.55 + 0.9 * u_bass);
    col += float3(1.0, 0.96, 0.92) * spec * 0.35;
    col += u_color_b.rgb * rim * (0.25 + 0.8 * u_mid);
    col += lerp(u_color_a.rgb, float3(1.0, 1.0, 1.0), 0.6) * sheen * (0.15 + 0.8 * u_treble);

    // Sparse glints where threads catch the light.
    float2 gc = floor(pos.xy / 3.0);
    float g = step(0.997, hash21(gc + floor(t * 4.0)));
    col += float3(1.0, 1.0, 1.0) * g * spec * 6.0;

    return finalize_frame(col * 0.42, p, pos.xy);
}
