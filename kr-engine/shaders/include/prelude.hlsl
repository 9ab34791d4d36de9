// Shared declarations of every shader and scene wallpaper.
cbuffer Uniforms : register(b0)
{
    float u_time;
    float u_delta;
    float2 u_resolution;
    float2 u_mouse;
    float u_speed;
    float u_intensity;
    float u_bass;
    float u_mid;
    float u_treble;
    float u_peak;
    float4 u_color_a;
    float4 u_color_b;
    float4 u_color_c;
    float4 u_spectrum[4];
    float4 u_extra;
    float4 u_extra2;
    float4 u_pcolor;
    float4 u_grade1;
    float4 u_grade2;
    float4 u_motion_meta;
    float4 u_motion_regions[16];
    float4 u_motion_params[16];
};

Texture2D bg_tex : register(t0);
SamplerState bg_samp : register(s0);

static const float2x2 kOctaveRot = float2x2(0.80, -0.60, 0.60, 0.80);

float3 to_linear(float3 c)
{
    return pow(max(c, 0.0), 2.2);
}

float3 aces_filmic(float3 x)
{
    return saturate((x * (2.51 * x + 0.03)) / (x * (2.43 * x + 0.59) + 0.14));
}

#include "grade_color.hlsli"

float get_band(int index)
{
    int i = clamp(index, 0, 15);
    float4 v = u_spectrum[i / 4];
    int c = i - (i / 4) * 4;
    return c == 0 ? v.x : (c == 1 ? v.y : (c == 2 ? v.z : v.w));
}

float hash21(float2 p)
{
    float3 p3 = frac(p.xyx * 0.1031);
    p3 += dot(p3, p3.yzx + 33.33);
    return frac((p3.x + p3.y) * p3.z);
}

float2 hash22(float2 p)
{
    float3 p3 = frac(p.xyx * float3(0.1031, 0.1030, 0.0973));
    p3 += dot(p3, p3.yzx + 33.33);
    return frac((p3.xx + p3.yz) * p3.zy);
}

float noise2(float2 p)
{
    float2 i = floor(p);
    float2 f = frac(p);
    float2 u = f * f * f * (f * (f * 6.0 - 15.0) + 10.0);
    float a = hash21(i);
    float b = hash21(i + float2(1.0, 0.0));
    float c = hash21(i + float2(0.0, 1.0));
    float d = hash21(i + float2(1.0, 1.0));
    return lerp(lerp(a, b, u.x), lerp(c, d, u.x), u.y);
}

float fbm(float2 p)
{
    float sum = 0.0;
    float amp = 0.5;
    [unroll] for (int i = 0; i < 5; ++i)
    {
        sum += amp * noise2(p);
        p = mul(kOctaveRot, p) * 2.03 + float2(13.7, 7.3);
        amp *= 0.5;
    }
    return sum;
}

float fbm4(float2 p)
{
    float sum = 0.0;
    float amp = 0.5;
    [unroll] for (int i = 0; i < 4; ++i)
    {
        sum += amp * noise2(p);
        p = mul(kOctaveRot, p) * 2.04 + float2(9.2, 5.1);
        amp *= 0.5;
    }
    return sum;
}

float ridged_fbm(float2 p)
{
    float sum = 0.0;
    float amp = 0.54;
    float weight = 1.0;
    [unroll] for (int i = 0; i < 5; ++i)
    {
        float n = 1.0 - abs(2.0 * noise2(p) - 1.0);
        n *= n;
        sum += n * amp * weight;
        weight = clamp(n * 1.45, 0.15, 1.0);
        p = mul(kOctaveRot, p) * 2.12 + float2(11.3, 4.7);
        amp *= 0.48;
    }
    return sum;
}

float worley_billow(float2 p)
{
    float2 cell = floor(p);
    float2 f = frac(p);
    float d = 8.0;
    [unroll] for (int y = -1; y <= 1; ++y)
    {
        [unroll] for (int x = -1; x <= 1; ++x)
        {
            float2 o = float2(x, y);
            float2 r = o + hash22(cell + o) - f;
            d = min(d, dot(r, r));
        }
    }
    return 1.0 - saturate(sqrt(d) * 0.92);
}

float3 star_field(float2 uv, float scale, float density, float time)
{
    float2 g = uv * scale;
    float2 cell = floor(g);
    float r = hash21(cell);
    if (r < density)
        return float3(0.0, 0.0, 0.0);
    float2 jitter = hash22(cell + 17.31);
    float2 d = frac(g) - (0.2 + 0.6 * jitter);
    float dist2 = dot(d, d);
    float mag = pow(saturate((r - density) / max(1.0 - density, 0.0001)), 2.0);
    float core = exp(-dist2 * 900.0);
    float halo = exp(-sqrt(dist2) * 28.0) * 0.22;
    float r2 = hash21(cell + 41.7);
    float twinkle = 0.76 + 0.24 * sin(time * (1.8 + 3.8 * r) + 62.83 * r2);
    float3 tint = lerp(float3(0.72, 0.86, 1.0), float3(1.0, 0.82, 0.62), r2);
    return tint * (core + halo) * (0.25 + 1.6 * mag) * twinkle;
}

// Tone map, gamma, soft vignette, dither, then the item's grade.
float4 finalize_frame(float3 col, float2 uv, float2 pixel)
{
    float3 c = aces_filmic(max(col * u_intensity, 0.0));
    c = pow(max(c, 0.00001), 1.0 / 2.2);
    float2 v = (uv - 0.5) * float2(1.12, 1.0);
    c *= clamp(1.0 - dot(v, v) * 0.32, 0.62, 1.0);
    float dither = hash21(pixel) - hash21(pixel + frac(u_time) * 19.0);
    c += dither / 255.0;
    c = apply_grade(c, float2(uv.x, 1.0 - uv.y));
    return float4(saturate(c), 1.0);
}
