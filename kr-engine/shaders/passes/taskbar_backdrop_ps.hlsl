// The tinted band behind a see-through taskbar, blended over the wallpaper.
cbuffer TaskbarBackdropCB : register(b0)
{
    float4 rect;   // left, top, width, height (read by the quad vertex shader)
    float4 color;  // tint red, green, blue and the band's alpha
    float4 params; // mode (1 solid, 2 acrylic, 3 blur, 4 transparent), rim strength
};

float4 main(float4 pos : SV_POSITION, float2 uv : TEXCOORD0) : SV_TARGET
{
    float3 rgb = color.rgb;
    float alpha = color.a;
    float mode = params.x;
    if (mode > 0.5 && mode < 1.5)
        return float4(rgb, 1.0);
    if (mode < 2.5)
    {
        // A rim fading out over the top 6 % of the bar (smoothstep(0.06, 0, y),
        // written with ascending edges, which every compiler defines).
        float topRim = (1.0 - smoothstep(0.0, 0.06, uv.y)) * params.y;
        float sheen = (1.0 - uv.y) * 0.07;
        return float4(saturate(rgb + sheen + topRim * 0.35), saturate(alpha + topRim * 0.22));
    }
    if (mode < 3.5)
        return float4(rgb, saturate(alpha * pow(saturate(uv.y), 0.72)));
    return float4(rgb, saturate(alpha * 0.78));
}
