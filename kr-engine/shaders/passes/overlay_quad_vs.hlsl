// A quad over a rectangle given as fractions of the target (left, top,
// width, height; y downwards), as two triangles from the vertex id alone.
cbuffer OverlayCB : register(b0)
{
    float4 rect; // left, top, width, height
    float4 tint; // red, green, blue, alpha (read by the pixel shaders)
};

#include "quad_corners.hlsli"

VSOut main(uint id : SV_VertexID)
{
    VSOut o;
    float2 c = corners[id % 6];
    o.pos = float4((rect.x + c.x * rect.z) * 2.0 - 1.0, 1.0 - (rect.y + c.y * rect.w) * 2.0, 0.0, 1.0);
    o.uv = c;
    return o;
}
