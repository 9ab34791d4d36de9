// A still picture onto its surface: a textured draw rather than a byte copy,
// so an 8-bit picture lands on any back buffer format. On a linear scRGB
// chain its sRGB values are decoded first. The picture's premultiplied colour
// is its look over black; the surface itself is written opaque.
Texture2D src_tex : register(t0);
SamplerState src_samp : register(s0);

cbuffer ImageCB : register(b0)
{
    float4 u_image; // x: 1 = the target is linear scRGB
};

#include "srgb.hlsli"

float4 main(float4 pos : SV_POSITION, float2 uv : TEXCOORD0) : SV_TARGET
{
    float3 c = src_tex.SampleLevel(src_samp, uv, 0).rgb;
    if (u_image.x > 0.5)
        c = srgb_to_linear(c);
    return float4(c, 1.0);
}
