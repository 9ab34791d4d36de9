// Colour grade of a decoded video frame: framing, then colour.
Texture2D src_tex : register(t0);
SamplerState src_samp : register(s0);

cbuffer GradeCB : register(b0)
{
    float4 u_grade1; // brightness, contrast, saturation, hue (radians)
    float4 u_grade2; // vignette
    float4 u_frame;  // zoom, offset x, offset y, flip code
};

#include "grade_color.hlsli"

float4 main(float4 pos : SV_POSITION, float2 uv : TEXCOORD0) : SV_TARGET
{
    float2 fuv = uv - 0.5;
    if ((u_frame.w > 0.5 && u_frame.w < 1.5) || u_frame.w > 2.5)
        fuv.x = -fuv.x;
    if (u_frame.w > 1.5)
        fuv.y = -fuv.y;
    fuv = fuv / max(u_frame.x, 1.0) - u_frame.yz + 0.5;
    float3 c = src_tex.SampleLevel(src_samp, saturate(fuv), 0).rgb;

    return float4(apply_grade(c, uv), 1.0);
}
