// sRGB-encoded colour to linear light, for drawing into a linear scRGB
// (16-bit float) chain; values above 1 keep the curve's continuation.
float3 srgb_to_linear(float3 c)
{
    float3 lo = c / 12.92;
    float3 hi = pow((max(c, 0.0) + 0.055) / 1.055, 2.4);
    return lerp(lo, hi, step(0.04045, c));
}
