// The studio scene: the user's photo with its moving regions, or a night
// landscape over a lake in one of three moods, then the particles.

static const float kLanternX[4] = { -0.52, -0.46, 0.32, 0.37 };

float scene_ridge(float x, float layer, float seed)
{
    float scale = lerp(1.28, 2.55, layer / 2.0);
    float base = lerp(0.035, 0.008, layer / 2.0);
    float height = lerp(0.245, 0.095, layer / 2.0);
    return base + ridged_fbm(float2(x * scale + seed + layer * 5.3, seed * 0.7 + layer)) * height;
}

// mode: 0 moonlit, 1 dusk (sakura), 2 clear night (stars)
float2 moon_place(float mode, float m, float horizon)
{
    return mode > 1.5 ? float2(-0.46 - 0.05 * m, horizon + 0.31) : float2(0.40 - 0.06 * m, horizon + 0.26);
}

float3 scene_sky(float2 q, float t, float horizon, float mode, float2 pointer, float3 A, float3 B, float3 P)
{
    float alt = saturate((q.y - horizon) / max(1.0 - horizon, 0.01));
    float3 tint = mode > 0.5 && mode < 1.5 ? float3(0.05, 0.012, 0.04) : float3(0.004, 0.01, 0.02);
    float3 low = B * 0.96 + P * 0.065 + tint;
    float3 zenith = A * 0.40 + float3(0.003, 0.006, 0.03);
    float3 col = lerp(low, zenith, pow(alt, 0.60));
    float m = pointer.x - 0.5;

    if (mode > 0.5 && mode < 1.5)
    {
        // dusk: a warm rose band over the horizon
        col += float3(0.30, 0.09, 0.14) * exp(-max(q.y - horizon, 0.0) * 6.0) * 0.55;
    }
    if (mode > 1.5)
    {
        // the galactic arch with a dark rift, and airglow along the horizon
        float arch = q.y - horizon - (0.42 - 0.35 * q.x * q.x);
        float band = exp(-arch * arch * 120.0);
        float core = exp(-arch * arch * 900.0);
        float rift = smoothstep(0.45, 0.65, fbm4(q * float2(6.0, 14.0) + 2.0)) * exp(-arch * arch * 500.0);
        float dust = 0.5 + 0.7 * fbm(q * 5.0);
        col += (float3(0.045, 0.045, 0.07) * band + float3(0.09, 0.085, 0.1) * core + P * 0.01 * band) * dust * (1.0 - rift * 0.85);
        col += float3(0.02, 0.08, 0.06) * exp(-max(q.y - horizon, 0.0) * 18.0);
    }

    float2 mp = moon_place(mode, m, horizon);
    float cloud = 0.0;
    if (mode < 1.5)
    {
        cloud = smoothstep(0.5, 0.78, fbm4(float2(q.x * 1.6 + t * 0.018, q.y * 5.0)));
        cloud *= smoothstep(horizon + 0.05, horizon + 0.25, q.y);
    }
    float s1 = mode > 1.5 ? 1.18 : 0.92;
    float s2 = mode > 1.5 ? 0.85 : 0.52;
    float3 stars = star_field(q, 68.0, mode > 1.5 ? 0.920 : 0.950, t * 3.0) * s1;
    stars += star_field(q, 145.0, mode > 1.5 ? 0.952 : 0.972, t * 4.0) * s2;
    col += stars * (1.0 - 0.58 * cloud) * smoothstep(horizon, horizon + 0.08, q.y);

    // the moon: full, or a thin crescent in the clear night
    float radius = mode > 1.5 ? 0.032 : 0.048;
    float2 d = q - mp;
    float r = length(d);
    float disc = 1.0 - smoothstep(radius - 0.002, radius, r);
    if (mode > 1.5)
        disc *= smoothstep(radius * 0.78, radius * 0.86, length(d - float2(radius * 0.38, radius * 0.12)));
    if (disc > 0.0)
    {
        float limb = sqrt(max(0.0, 1.0 - (r / radius) * (r / radius)));
        float3 surface = float3(0.95, 0.94, 0.9) * (0.78 + 0.3 * fbm4(d * 60.0)) * (0.55 + 0.45 * limb);
        col = lerp(col, surface * 1.6, disc);
    }
    float corona = (exp(-r * 18.0) * 0.3 + exp(-r * 5.0) * 0.08) * (mode > 1.5 ? 0.24 : 1.0);
    float3 glow_tint = mode > 0.5 && mode < 1.5 ? float3(1.0, 0.78, 0.86) : float3(0.75, 0.82, 1.0);
    col += glow_tint * corona;
    col += float3(0.8, 0.85, 0.95) * cloud * exp(-r * 6.0) * 0.25;
    col = lerp(col, col * 0.55 + low * 0.3, cloud * 0.5);

    if (mode > 1.5)
    {
        // a meteor once per cycle of 1 / 0.11
        float cycle = frac(t * 0.11 + 0.12);
        float n = floor(t * 0.11 + 0.12);
        if (cycle < 0.24)
        {
            float x0 = -0.32 + 0.65 * hash21(float2(n, 3.7));
            float2 start = float2(x0, horizon + 0.38);
            float2 dir = normalize(float2(0.52, -0.26));
            float2 head = start + float2(0.52, -0.26) * (cycle / 0.24);
            float2 rel = q - head;
            float along = dot(rel, -dir);
            float across = abs(rel.x * dir.y - rel.y * dir.x);
            float trail = step(0.0, along) * exp(-along * 14.0) * exp(-across * 900.0);
            col += float3(0.85, 0.92, 1.0) * trail * sin(3.14159 * cycle / 0.24) * 1.6;
        }
    }
    if (mode < 0.5)
    {
        // soft shafts of moonlight falling into the valley
        float below = mp.y - q.y;
        float shaft = smoothstep(0.03, 0.16, below) * pow(noise2(float2((q.x - mp.x) / max(below, 0.05) * 3.0, t * 0.05)), 4.0);
        col += float3(0.12, 0.22, 0.2) * shaft * exp(-abs(q.x - mp.x) * 3.0) * 0.35;
    }
    return col;
}

float3 scene_land(float2 q, float3 sky, float t, float horizon, float mode, float2 pointer, float3 A)
{
    float3 col = sky;
    // no ridge reaches above its base plus its height
    if (q.y > horizon + 0.30)
        return col;
    float seed = mode > 1.5 ? 6.4 : (mode > 0.5 ? 3.8 : 1.9);
    float3 mist = mode > 1.5 ? float3(0.10, 0.14, 0.24) : (mode > 0.5 ? float3(0.26, 0.12, 0.22) : float3(0.08, 0.2, 0.18));
    [unroll] for (int l = 0; l < 3; ++l)
    {
        float layer = float(l);
        float x = q.x + (pointer.x - 0.5) * (0.02 + 0.03 * layer);
        float h = horizon + scene_ridge(x, layer, seed);
        if (l == 2 && mode < 1.5)
            h += abs(sin(x * 160.0)) * noise2(float2(x * 40.0, 1.0)) * 0.012; // tree canopies
        float inside = 1.0 - smoothstep(h - 0.002, h + 0.002, q.y);
        float3 rock = lerp(A * 0.55 + float3(0.02, 0.025, 0.045), float3(0.006, 0.008, 0.014), layer / 2.0);
        if (mode > 1.5)
        {
            float lit = saturate((scene_ridge(x - 0.01, layer, seed) - scene_ridge(x + 0.01, layer, seed)) * 30.0);
            rock += float3(0.3, 0.33, 0.4) * lit * (1.0 - smoothstep(0.0, 0.03, h - q.y)) * (1.0 - 0.4 * layer);
        }
        col = lerp(col, rock, inside);
        float fog = exp(-max(q.y - horizon, 0.0) * (26.0 - 6.0 * layer)) * (0.5 - 0.12 * layer);
        col += mist * fog * (1.0 - inside * 0.4);
    }
    if (mode > 0.5 && mode < 1.5)
    {
        // four lanterns on the shore
        [unroll] for (int k = 0; k < 4; ++k)
        {
            float fk = float(k);
            float2 lp = float2(kLanternX[k], horizon + 0.006);
            float d = length((q - lp) * float2(1.0, 1.4));
            float flicker = 0.90 + 0.10 * sin(2.2 * t + 1.9 * fk);
            col += float3(1.0, 0.62, 0.28) * (exp(-d * 700.0) * 1.4 + exp(-d * 70.0) * 0.12) * flicker;
        }
    }
    return col;
}

float3 scene_landscape(float2 v_uv, float aspect, float t, float mode, float2 m, float3 A, float3 B, float3 P)
{
    float horizon = 0.255 + 0.025 * (m.y - 0.5);
    float2 q = float2((v_uv.x - 0.5) * aspect, v_uv.y);
    if (q.y >= horizon)
        return scene_land(q, scene_sky(q, t, horizon, mode, m, A, B, P), t, horizon, mode, m, A);

    // the lake: a rippled mirror of sky and ridges
    float depth = horizon - q.y;
    float2 w = float2(q.x * 24.0, depth * 140.0 / (depth * 6.0 + 0.2) - t * 0.8);
    float2 normal = float2(fbm4(w) - 0.5, fbm4(w * 1.9 + float2(4.0, 1.0)) - 0.5);
    float2 rq = float2(q.x + normal.x * 0.01, horizon + depth * (1.0 + normal.y * 0.35));
    float3 mirrored = scene_land(rq, scene_sky(rq, t, horizon, mode, m, A, B, P), t, horizon, mode, m, A);
    float fres = 0.28 + 0.72 * pow(1.0 - saturate(3.0 * depth), 3.4);
    float3 col = lerp(A * 0.15, mirrored, fres);
    float2 mp = moon_place(mode, m.x - 0.5, horizon);
    float pillar = exp(-abs(q.x - mp.x + normal.x * 0.05) * 30.0) * (0.5 + 0.5 * noise2(w * 2.0));
    col += float3(0.7, 0.78, 0.9) * pillar * exp(-depth * 3.0) * (mode > 1.5 ? 0.12 : 0.3);
    float3 shore = mode > 0.5 && mode < 1.5 ? lerp(float3(1.0, 0.55, 0.65), P, 0.3) : lerp(A, P, 0.3);
    col += shore * exp(-depth * 40.0) * (0.36 + 0.16 * u_bass) * 0.3;
    return col;
}

// The photo, its sampling point moved and its light raised by the regions.
float3 scene_photo(float2 puv, float aspect, float t, float2 m)
{
    int count = (int)clamp(u_motion_meta.x, 0.0, 16.0);
    float mt = t * max(u_motion_meta.y, 0.1);
    float2 muv = puv;
    float glow = 0.0;
    [loop] for (int i = 0; i < 16; ++i)
    {
        if (i >= count)
            break;
        float4 region = u_motion_regions[i];
        float r = max(region.z, 0.02);
        float2 d = (puv - region.xy) * float2(aspect, 1.0);
        float w = exp(-dot(d, d) / (r * r * 0.55)) * u_motion_params[i].x * u_motion_meta.z;
        if (w <= 0.002)
            continue;
        float effect = region.w;
        if (effect < 0.5)
        {
            float wave = sin(puv.y * 54.0 - mt * 3.8 + puv.x * 14.0) + 0.5 * cos(puv.x * 38.0 + mt * 2.7 - puv.y * 22.0);
            muv += float2(wave * 0.0045, cos(puv.y * 42.0 - mt * 3.2) * 0.0032) * w;
            glow += max(wave, 0.0) * 0.06 * w;
        }
        else if (effect < 1.5)
        {
            muv.x += sin(mt * 2.1 + puv.y * 9.0 + region.x * 6.0) * cos(mt * 0.85 + puv.x * 5.0) * 0.011 * w;
            muv.y += sin(mt * 1.4 + puv.x * 7.0) * 0.0035 * w;
        }
        else if (effect < 2.5)
        {
            glow += (0.28 + 0.28 * sin(mt * 2.4 + region.x * 4.0)) * w;
        }
        else
        {
            muv -= ((m - 0.5) * 0.032 + float2(sin(mt * 1.1) * 0.004, cos(mt * 0.9) * 0.004)) * w;
        }
    }
    float3 col = to_linear(bg_tex.SampleLevel(bg_samp, saturate(muv), 0).rgb);
    if (glow > 0.001)
        col *= 1.0 + glow;
    return col;
}

// A soft round spot of radius r at distance d: a core and a wider halo.
float spot(float d, float r)
{
    float x = d / max(r, 1e-5);
    return exp(-x * x * 1.6) + 0.18 * exp(-x * 2.2);
}

// A cheap integer hash of n as two values in 0..1 (the same for every
// pixel of a particle).
float2 particle_hash2(uint n)
{
    uint x = n * 747796405u + 2891336453u;
    x = ((x >> ((x >> 28u) + 4u)) ^ x) * 277803737u;
    x = (x >> 22u) ^ x;
    return float2(float(x >> 16u), float(x & 65535u)) * (1.0 / 65536.0);
}

// What every kind needs of particle i: three hashes (position, speed,
// depth), its depth from far 0.35 to near 1.55, radius and cursor parallax.
struct Particle
{
    float2 pos;
    float speed;
    float depth;
    float r;
    float2 par;
    float phase;
};

struct ParticleSet
{
    int count;
    float size;
    float wind;
    float pulse;
    float aspect;
    float t;
    float2 m;
};

ParticleSet particle_set(float aspect, float t, float2 m)
{
    ParticleSet s;
    s.count = (int)clamp(round(u_extra.w), 0.0, 120.0);
    s.size = max(u_extra2.y, 0.25);
    s.wind = clamp(u_extra2.z, -4.0, 4.0);
    s.pulse = u_extra2.w > 0.5 ? 1.0 + 0.75 * u_bass : 1.0;
    s.aspect = aspect;
    s.t = t;
    s.m = m;
    return s;
}

Particle particle_at(int i, ParticleSet s)
{
    uint n = uint(i) * 2u;
    Particle q;
    q.pos = particle_hash2(n);
    float2 h = particle_hash2(n + 1u);
    q.speed = h.x;
    float h3 = h.y;
    q.depth = 0.35 + h3 * sqrt(h3) * 1.2;
    q.r = 0.0038 * s.size * q.depth * s.pulse;
    q.par = (s.m - 0.5) * 0.045 * q.depth;
    q.phase = q.speed * 6.2831;
    return q;
}

// Wraps x into -0.05 .. aspect + 0.05 so drifting particles come back.
float wrap_x(float x, float aspect)
{
    return frac(x / (aspect + 0.1)) * (aspect + 0.1) - 0.05;
}

// Snow drifts sideways with the wind and falls, soft bokeh when near.
float3 snow_light(float2 p, ParticleSet s, float3 P)
{
    float amount = 0.0;
    [loop] for (int i = 0; i < 120; ++i)
    {
        if (i >= s.count)
            break;
        Particle q = particle_at(i, s);
        float fall = s.t * (0.035 + 0.03 * q.speed) * q.depth;
        float x = q.pos.x * s.aspect + s.wind * s.t * 0.02 * q.depth + sin(s.t * 0.6 + q.phase) * 0.025;
        float2 c = float2(wrap_x(x, s.aspect), frac(q.pos.y - fall));
        float2 rel = p - c - q.par;
        [branch] if (dot(rel, rel) > q.r * q.r * 80.0)
            continue;
        amount += spot(length(rel), q.r * 1.4) * (0.35 + 0.25 * q.depth);
    }
    return P * amount;
}

// Rain falls as streaks slanted by the wind.
float3 rain_light(float2 p, ParticleSet s, float3 P)
{
    float2 dir = normalize(float2(s.wind * 0.35, -1.0));
    float amount = 0.0;
    [loop] for (int i = 0; i < 120; ++i)
    {
        if (i >= s.count)
            break;
        Particle q = particle_at(i, s);
        float fall = s.t * (0.55 + 0.35 * q.speed) * q.depth;
        float2 c = float2(wrap_x(q.pos.x * s.aspect - dir.x * fall * 0.3, s.aspect), frac(q.pos.y - fall));
        float len = 0.045 * q.depth;
        float2 rel = p - c - q.par;
        [branch] if (dot(rel, rel) > len * len + q.r * q.r * 16.0)
            continue;
        float along = clamp(dot(rel, dir), -len, 0.0);
        float2 off = rel - dir * along;
        amount += exp(-dot(off, off) / (q.r * q.r * 0.12)) * (1.0 + along / len * 0.6) * 0.35;
    }
    return lerp(P, float3(0.7, 0.8, 1.0), 0.5) * amount;
}

// Fireflies wander low over the shore and blink, a warm core in a halo.
float3 firefly_light(float2 p, ParticleSet s, float3 P)
{
    float amount = 0.0;
    [loop] for (int i = 0; i < 120; ++i)
    {
        if (i >= s.count)
            break;
        Particle q = particle_at(i, s);
        float2 base = float2(q.pos.x * s.aspect, 0.05 + 0.45 * q.pos.y);
        float2 c = base + 0.06 * float2(sin(s.t * (0.31 + 0.2 * q.speed) + q.phase),
                                        cos(s.t * (0.23 + 0.17 * q.speed) + q.phase * 1.3));
        float2 rel = p - c - q.par;
        [branch] if (dot(rel, rel) > q.r * q.r * 400.0)
            continue;
        float blink = 0.5 + 0.5 * sin(s.t * (1.1 + 1.4 * q.speed) + q.phase * 3.0);
        float x = length(rel) / max(q.r * 1.2, 1e-5);
        amount += (exp(-x * x * 2.0) * 1.6 + exp(-x * 0.45) * 0.2) * blink * blink * blink;
    }
    return lerp(P, float3(1.0, 0.86, 0.45), 0.35) * amount;
}

// Stars stay between 0.26 and 0.98 of the height and twinkle, with a glint.
float3 star_light(float2 p, ParticleSet s, float3 P)
{
    float amount = 0.0;
    [loop] for (int i = 0; i < 120; ++i)
    {
        if (i >= s.count)
            break;
        Particle q = particle_at(i, s);
        float2 c = float2(q.pos.x * s.aspect, 0.26 + 0.72 * q.pos.y);
        float2 rel = abs(p - c - q.par) / max(q.r, 1e-5);
        [branch] if (dot(rel, rel) > 900.0)
            continue;
        float twinkle = 0.55 + 0.45 * sin(s.t * (1.5 + 3.0 * q.speed) + q.phase);
        float x2 = dot(rel, rel) / 0.64;
        float glint = exp(-rel.x * 4.0 - rel.y * 0.33) + exp(-rel.y * 4.0 - rel.x * 0.33);
        amount += (exp(-x2 * 2.0) * 1.3 + glint * 0.25) * twinkle;
    }
    return P * amount;
}

// Sakura petals tumble and drift with the wind.
float3 petal_light(float2 p, ParticleSet s, float3 P)
{
    float amount = 0.0;
    [loop] for (int i = 0; i < 120; ++i)
    {
        if (i >= s.count)
            break;
        Particle q = particle_at(i, s);
        float fall = s.t * (0.05 + 0.04 * q.speed) * q.depth;
        float x = q.pos.x * s.aspect + s.wind * s.t * 0.05 * q.depth + sin(s.t * 0.9 + q.phase) * 0.03;
        float2 c = float2(wrap_x(x, s.aspect), frac(q.pos.y - fall));
        float2 rel = p - c - q.par;
        [branch] if (dot(rel, rel) > q.r * q.r * 64.0)
            continue;
        float angle = s.t * (1.0 + q.speed) * 2.0 + q.phase;
        float cs = cos(angle), sn = sin(angle);
        float2 e = float2(cs * rel.x + sn * rel.y, -sn * rel.x + cs * rel.y);
        e /= float2(q.r * 2.2, q.r * 1.1 * (0.35 + 0.65 * abs(sn)));
        amount += exp(-dot(e, e) * 1.4) * 0.9;
    }
    return lerp(P, float3(1.0, 0.62, 0.74), 0.55) * amount;
}

// Embers rise and fade from yellow-white to red with height.
float3 ember_light(float2 p, ParticleSet s, float3 P)
{
    float3 light = float3(0.0, 0.0, 0.0);
    [loop] for (int i = 0; i < 120; ++i)
    {
        if (i >= s.count)
            break;
        Particle q = particle_at(i, s);
        float y = frac(q.pos.y + s.t * (0.07 + 0.06 * q.speed) * q.depth);
        float2 c = float2(q.pos.x * s.aspect + sin(s.t * 1.3 + q.phase + y * 6.0) * 0.02 + s.wind * y * 0.05, y);
        float2 rel = p - c - q.par;
        [branch] if (dot(rel, rel) > q.r * q.r * 64.0)
            continue;
        float3 hot = lerp(float3(1.0, 0.92, 0.7), float3(1.0, 0.22, 0.04), saturate(y * 1.3));
        float glow = spot(length(rel), q.r) * (1.0 - smoothstep(0.55, 1.0, y)) *
                     (0.8 + 0.4 * sin(s.t * 7.0 + q.phase * 9.0));
        light += lerp(P, hot, 0.75) * glow;
    }
    return light;
}

// The light the particles add at point p (aspect-corrected, y up). The
// kind is the same for every pixel, so only its own loop runs.
float3 scene_particles(float2 p, float aspect, float t, float kind, float2 m, float3 P)
{
    ParticleSet s = particle_set(aspect, t, m);
    [branch] if (kind < 1.5)
        return snow_light(p, s, P);
    [branch] if (kind < 2.5)
        return rain_light(p, s, P);
    [branch] if (kind < 3.5)
        return firefly_light(p, s, P);
    [branch] if (kind < 4.5)
        return star_light(p, s, P);
    [branch] if (kind < 5.5)
        return petal_light(p, s, P);
    return ember_light(p, s, P);
}

float4 main(float4 pos : SV_POSITION, float2 uv : TEXCOORD0) : SV_TARGET
{
    float2 v_uv = float2(uv.x, 1.0 - uv.y);
    float2 m = float2(u_mouse.x, 1.0 - u_mouse.y);
    float t = u_time * clamp(u_extra2.x, 0.1, 1000.0);
    float p = clamp(u_extra.x, 0.0, 0.12);
    float2 puv = saturate((uv - 0.5) * (1.0 - 2.0 * p) + 0.5 + (u_mouse - 0.5) * p);
    float3 A = to_linear(u_color_a.rgb);
    float3 B = to_linear(u_color_b.rgb);
    float3 P = to_linear(u_pcolor.rgb);
    float aspect = u_resolution.x / max(u_resolution.y, 1.0);
    float kind = u_extra.z;

    float3 col;
    [branch] if (u_extra.y > 0.5)
    {
        col = scene_photo(puv, aspect, t, m);
    }
    else
    {
        float mode = kind > 4.5 && kind < 5.5 ? 1.0 : (kind > 3.5 && kind < 4.5 ? 2.0 : 0.0);
        col = scene_landscape(float2(puv.x, 1.0 - puv.y), aspect, t, mode, m, A, B, P);
    }
    [branch] if (kind > 0.5 && u_extra.w >= 0.5)
        col += scene_particles(float2(v_uv.x * aspect, v_uv.y), aspect, t, kind, m, P);
    return finalize_frame(col, v_uv, pos.xy);
}
