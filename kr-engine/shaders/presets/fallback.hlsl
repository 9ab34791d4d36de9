float4 main(float4 pos : SV_POSITION, float2 uv : TEXCOORD0) : SV_TARGET
{
    float3 top = u_color_a.rgb * 0.45 + u_color_b.rgb * 0.35;
    float3 col = lerp(u_color_c.rgb, top, saturate(1.0 - uv.y * 0.85));
    return float4(apply_grade(col, uv), 1.0);
}
