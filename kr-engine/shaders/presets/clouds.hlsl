// Sunset over alpine peaks with a layer of cumulus.
float mountain(float x, float seed, float scale, float amp)
{
    return ridged_fbm(float2(x * scale + seed, seed * 0.7)) * amp;
}

float cloud_density(float2 c, float t)
{
    float base = fbm(c * float2(1.2, 2.4) + float2(t * 0.08, 0.0));
    float detail = worley_billow(c * 3.0 + float2(t * 0.05, 0.0));
    return saturate((base * 0.75 + detail * 0.45) - 0.52) * 3.0;
}

float4 main(float4 pos : SV_POSITION, float2 uv : TEXCOORD0) : SV_TARGET
{
    float2 p = float2(uv.x, 1.0 - uv.y);
    float t = u_time * u_speed * 0.52;
    float aspect = u_resolution.x / max(u_resolution.y, 1.0);
    float2 par = (u_mouse - 0.5) * float2(1.0, -1.0);
    float2 q = float2(p.x * aspect, p.y);
    float horizon = 0.30;

    // Sky: warm horizon, colour B above, deep zenith.
    float alt = saturate((p.y - horizon) / (1.0 - horizon));
    float3 sky = lerp(to_linear(u_color_a.rgb) * 1.3 + float3(0.35, 0.12, 0.02), to_linear(u_color_b.rgb), smoothstep(0.0, 0.45, alt));
    sky = lerp(sky, to_linear(u_color_c.rgb) + float3(0.005, 0.01, 0.03), smoothstep(0.35, 1.0, alt));

    float2 sun = float2(0.66 * aspect + par.x * 0.02, horizon + 0.07 + 0.02 * u_bass);
    float2 sd = q - sun;
    float r = length(sd);
    float3 sun_col = float3(1.0, 0.62, 0.3);
    sky += sun_col * exp(-r * 4.0) * 0.6;                          // wide glare
    sky += float3(1.0, 0.85, 0.6) * exp(-r * 28.0) * 1.2;          // tight glare
    sky += float3(1.0, 0.95, 0.85) * smoothstep(0.028, 0.022, r) * 6.0;
    sky += sun_col * exp(-abs(sd.y) * 160.0) * exp(-abs(sd.x) * 2.5) * 0.5; // anamorphic streak

    // Cirrus high up.
    float cir = fbm(float2(q.x * 1.4 + t * 0.03, q.y * 9.0));
    sky += lerp(sun_col, float3(1.0, 0.8, 0.8), alt) * smoothstep(0.5, 0.8, cir) * smoothstep(0.45, 0.75, p.y) * 0.35;

    // Cumulus layer marched from front to back.
    float3 cloud_acc = float3(0.0, 0.0, 0.0);
    float trans = 1.0;
    [loop] for (int i = 0; i < 44; ++i)
    {
        float fi = float(i) / 44.0;
        float layer_y = horizon + 0.12 + fi * 0.16;
        float2 c = float2(q.x * (1.0 + fi * 1.5) + fi * 3.0 + par.x * 0.05 * (1.0 - fi), (p.y - layer_y) * 6.0 + fi * 2.0);
        float dens = cloud_density(c, t) * smoothstep(0.22, 0.0, abs(p.y - layer_y)) * 0.35;
        if (dens > 0.001)
        {
            float2 sc = c + normalize(float2(sd.x, -sd.y) + 0.0001) * 0.15;
            float shadow = saturate(fbm4(sc * float2(1.2, 2.4) + float2(t * 0.08, 0.0)) * 1.2 - 0.45) * 3.0;
            float light = exp(-shadow * 1.2);
            float3 lit = lerp(to_linear(u_color_b.rgb) * 0.35 + float3(0.05, 0.03, 0.06), sun_col * 1.5, light);
            lit += sun_col * exp(-r * 6.0) * 0.8;
            cloud_acc += lit * dens * trans;
            trans *= 1.0 - dens;
            if (trans < 0.03) break;
        }
    }
    float3 col = sky * trans + cloud_acc;

    // Far range, then near range with lit facets and snow.
    float far_h = horizon + mountain(q.x + par.x * 0.03, 3.0, 1.3, 0.16);
    float far_in = smoothstep(far_h + 0.002, far_h - 0.002, p.y);
    float3 far_col = lerp(sky * 0.55, float3(0.12, 0.09, 0.14), 0.5);
    col = lerp(col, far_col, far_in);

    float x2 = q.x + par.x * 0.08;
    float near_h = horizon - 0.08 + mountain(x2, 9.0, 0.9, 0.34);
    float near_in = smoothstep(near_h + 0.002, near_h - 0.002, p.y);
    float2 rq = float2(x2 * 7.0, p.y * 11.0 - x2 * 3.0);
    float facet = saturate((noise2(rq) - noise2(rq + float2(0.35, 0.2))) * 2.2 + 0.35) * exp(-(near_h - p.y) * 5.0);
    float rock_n = fbm(q * float2(14.0, 26.0));
    float3 rock = float3(0.03, 0.025, 0.035) + sun_col * facet * facet * (0.3 + 0.3 * rock_n);
    float snow = smoothstep(horizon + 0.06, horizon + 0.16, p.y) * smoothstep(0.35, 0.6, rock_n + facet * 0.3);
    rock = lerp(rock, float3(0.9, 0.7, 0.65) * (0.35 + facet), snow * 0.8);
    col = lerp(col, rock, near_in);
    col += sun_col * exp(-max(near_h - p.y, 0.0) * 40.0) * near_in * 0.05;

    return finalize_frame(col, p, pos.xy);
}
