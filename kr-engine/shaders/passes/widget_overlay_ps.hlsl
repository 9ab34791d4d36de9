// The widget layer over the scene: its texels, faded by the overlay's opacity.
cbuffer OverlayCB : register(b0)
{
    float4 rect; // read by the quad vertex shader
    float4 tint; // alpha is the opacity
};

Texture2D layer_tex : register(t0);
SamplerState layer_samp : register(s0);

float4 main(float4 pos : SV_POSITION, float2 uv : TEXCOORD0) : SV_TARGET
{
    float4 c = layer_tex.SampleLevel(layer_samp, uv, 0);
    return float4(c.rgb, c.a * tint.a);
}
