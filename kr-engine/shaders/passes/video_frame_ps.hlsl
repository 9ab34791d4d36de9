// A decoded video frame over the quad of its destination rectangle; the
// vertex shader maps the quad onto the frame's source rectangle. Frames
// arrive opaque, and a bare sample is the form the software rasteriser
// turns into a copy (forcing alpha to 1 here made it swap red and blue).
Texture2D frame_tex : register(t0);
SamplerState frame_samp : register(s0);

float4 main(float4 pos : SV_POSITION, float2 uv : TEXCOORD0) : SV_TARGET
{
    return frame_tex.Sample(frame_samp, uv);
}
