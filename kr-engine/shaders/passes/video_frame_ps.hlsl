// A decoded video frame over the quad of its destination rectangle: the
// quad's uv runs over the frame's source rectangle.
Texture2D frame_tex : register(t0);
SamplerState frame_samp : register(s0);

cbuffer VideoFrameCB : register(b0)
{
    float4 rect;   // destination: left, top, width, height (read by the quad vertex shader)
    float4 source; // source: left, top, right, bottom as fractions of the frame
};

float4 main(float4 pos : SV_POSITION, float2 uv : TEXCOORD0) : SV_TARGET
{
    float2 fuv = lerp(source.xy, source.zw, uv);
    return float4(frame_tex.SampleLevel(frame_samp, fuv, 0).rgb, 1.0);
}
