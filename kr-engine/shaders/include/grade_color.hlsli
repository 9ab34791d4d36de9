// Brightness, contrast, saturation, hue and vignette of u_grade1 and
// u_grade2, shared by the video grade and every shader wallpaper. The build
// pastes it into the sources that include it, so each shipped source is whole.
float3 apply_grade(float3 col, float2 uv)
{
    col = (col * u_grade1.x - 0.5) * u_grade1.y + 0.5;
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
    return saturate(col);
}
