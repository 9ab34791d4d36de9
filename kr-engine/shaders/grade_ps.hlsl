// Colour grade of a decoded video frame: framing, then colour.
Texture2D src_tex : register(t0);
SamplerState src_samp : register(s0);

cbuffer GradeCB : register(b0)
{
    float4 u_grade1; // brightness, contrast, saturation, hue (radians)
    float4 u_grade2; // vignette
    float4 u_frame;  // zoom, offset x, offset y, flip code
};

float4 main(float4 pos : SV_POSITION, float2 uv : TEXCOORD0) : SV_TARGET
{
    float2 fuv = uv - 0.5;
    if ((u_frame.w > 0.5 && u_frame.w < 1.5) || u_frame.w > 2.5)
        fuv.x = -fuv.x;
    if (u_frame.w > 1.5)
        fuv.y = -fuv.y;
    fuv = fuv / max(u_frame.x, 1.0) - u_frame.yz + 0.5;
    float3 c = src_tex.SampleLevel(src_samp, saturate(fuv), 0).rgb;

    float3 col = (c * u_grade1.x - 0.5) * u_grade1.y + 0.5;
    float luma = dot(col, float3(0.2126, 0.7152, 0.0722));
    col = luma + (col - luma) * u_grade1.z;
    if (abs(u_grade1.w) > 0.005)
    {
        float3 k = float3(0.57735, 0.57735, 0.57735);
        float cs = cos(u_grade1.w);
        float sn = sin(u_grade1.w);
        col = col * cs + cross(k, col) * sn + k * dot(k, col) * (1.0 - cs);
    }
    if (u_grade2.x > 0.005)
    {
        float d = distance(uv, float2(0.5, 0.5));
        col *= saturate(1.0 - smoothstep(0.24, 0.78, d) * u_grade2.x);
    }
    return float4(saturate(col), 1.0);
}
