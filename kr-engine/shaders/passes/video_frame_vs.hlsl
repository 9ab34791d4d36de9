// The quad of a video frame's destination rectangle (fractions of the target,
// y downwards) with its uv already over the frame's source rectangle: the
// pixel shader only samples, a form the software rasteriser copies quickly.
cbuffer VideoFrameCB : register(b0)
{
    float4 rect;   // destination: left, top, width, height
    float4 source; // source: left, top, right, bottom as fractions of the frame
};

#include "quad_corners.hlsli"

VSOut main(uint id : SV_VertexID)
{
    VSOut o;
    float2 c = corners[id % 6];
    o.pos = float4((rect.x + c.x * rect.z) * 2.0 - 1.0, 1.0 - (rect.y + c.y * rect.w) * 2.0, 0.0, 1.0);
    o.uv = lerp(source.xy, source.zw, c);
    return o;
}
