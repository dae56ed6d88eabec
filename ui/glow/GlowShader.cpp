/*
 * Colours each pixel of the glow rectangle from inputs that one function uploads per frame. The
 * shader maps the pixel into the rectangle, then into an aspect-corrected world frame, and returns
 * early outside an ellipse that ends short of the sides. Noise bends the coordinates and gives a
 * cloud density, which in turn scales the light from the orbs and their wakes. The layers are
 * composited premultiplied: cores over scattered light over cloud, each held under its own soft
 * alpha ceiling. The audio curves here are repeated in orbPositions, so the two must change
 * together or the orbs' motion and brightness drift apart.
 */
#include "GlowShader.h"

#include <juce_opengl/juce_opengl.h>

namespace nimbrel::ui
{

// A drifting, noise-textured vapour band lit by three moving orbs with fading wakes. No state
// between frames: all motion arrives through the uniforms, the orb paths computed on the CPU.
const char* const glowFragmentShader = R"GLSL(
#if defined (GL_ES)
precision highp float;
#endif

uniform vec4 screenBounds;
uniform vec4 uGlowRect;
uniform float uTime;
uniform float uSaturation;
uniform float uEnergy;
uniform float uTransient;
uniform float uEmber;
uniform float uFlux;
uniform float uVelvet;
uniform float uCobalt;
uniform vec2 uOrbA;
uniform vec2 uOrbB;
uniform vec2 uOrbC;
uniform vec2 uOrbATrail1;
uniform vec2 uOrbBTrail1;
uniform vec2 uOrbCTrail1;
uniform vec2 uOrbATrail2;
uniform vec2 uOrbBTrail2;
uniform vec2 uOrbCTrail2;
uniform vec2 uOrbATail;
uniform vec2 uOrbBTail;
uniform vec2 uOrbCTail;

float hash21 (vec2 p)
{
    vec3 q = fract (vec3 (p.x, p.y, p.x) * vec3 (0.1031, 0.1030, 0.0973));
    q += dot (q, vec3 (q.y, q.z, q.x) + 33.33);
    return fract ((q.x + q.y) * q.z);
}

float noise21 (vec2 p)
{
    vec2 i = floor (p);
    vec2 f = fract (p);
    vec2 u = f * f * f * (f * (6.0 * f - 15.0) + 10.0);
    return mix (mix (hash21 (i), hash21 (i + vec2 (1.0, 0.0)), u.x),
                mix (hash21 (i + vec2 (0.0, 1.0)), hash21 (i + vec2 (1.0, 1.0)), u.x), u.y);
}

vec2 fbmStep (vec2 p, vec2 offset)
{
    return vec2 (1.60 * p.x - 1.20 * p.y, 1.20 * p.x + 1.60 * p.y) + offset;
}

float fbm4 (vec2 p)
{
    float sum = 0.5333333 * noise21 (p);
    p = fbmStep (p, vec2 (17.1, 9.2));
    sum += 0.2666667 * noise21 (p);
    p = fbmStep (p, vec2 (8.3, 19.7));
    sum += 0.1333333 * noise21 (p);
    p = fbmStep (p, vec2 (23.4, 4.6));
    sum += 0.0666667 * noise21 (p);
    return sum;
}

float soft (float x, float ceiling)
{
    return ceiling * (1.0 - exp (-x / ceiling));
}

float fadingWakeSegment (vec2 point, vec2 head, vec2 tail, float scatterRadius, float ageStart, float ageEnd)
{
    vec2 segment = tail - head;
    float lengthSquared = max (dot (segment, segment), 1.0e-6);
    float position = clamp (dot (point - head, segment) / lengthSquared, 0.0, 1.0);
    vec2 offset = point - (head + position * segment);
    float distanceSquared = dot (offset, offset);
    float age = mix (ageStart, ageEnd, position);
    float temporalFade = 1.0 - smoothstep (0.0, 1.0, age);
    temporalFade *= temporalFade;
    float fade = temporalFade * smoothstep (0.05, 0.16, age) * smoothstep (0.000036, 0.001225, lengthSquared);
    float taper = mix (1.0, 0.52, age);
    float localRadius = scatterRadius * taper;
    return fade * exp (-1.30 * distanceSquared / (localRadius * localRadius));
}

float wake (vec2 point, vec2 head, vec2 trail1, vec2 trail2, vec2 tail, float radius)
{
    float w = fadingWakeSegment (point, head, trail1, radius, 0.0, 0.3333333);
    w = max (w, fadingWakeSegment (point, trail1, trail2, radius, 0.3333333, 0.6666667));
    return max (w, fadingWakeSegment (point, trail2, tail, radius, 0.6666667, 1.0));
}

// One orb's light at a squared distance: a Gaussian of the given strength, at most fully lit.
float orbLight (float strength, float falloff, float distanceSquared, float radiusSquared)
{
    return clamp (strength * exp (-falloff * distanceSquared / radiusSquared), 0.0, 1.0);
}

// Three lights combined as screens: 1 - (1 - a)(1 - b)(1 - c).
float screenOfThree (float a, float b, float c)
{
    return 1.0 - (1.0 - a) * (1.0 - b) * (1.0 - c);
}

void main()
{
    const vec3 ultraviolet = vec3 (0.5451, 0.4863, 1.0000);
    const vec3 lime = vec3 (0.7804, 0.9529, 0.4196);
    const vec3 amber = vec3 (1.0000, 0.7216, 0.4196);
    const vec3 surface = vec3 (0.0902, 0.1020, 0.1882);
    const vec3 fluxAccent = vec3 (0.7216, 0.5804, 1.0000);
    const vec3 fluxSecondary = vec3 (0.4549, 0.3765, 0.7804);
    const vec3 velvetAccent = vec3 (0.9412, 0.6510, 0.7216);
    const vec3 velvetSecondary = vec3 (0.6902, 0.3725, 0.4745);
    const vec3 cobaltAccent = vec3 (0.4353, 0.7176, 1.0000);
    const vec3 cobaltSecondary = vec3 (0.2353, 0.4392, 0.7451);

    // 1. Frames.
    vec2 viewportSize = max (2.0 * screenBounds.zw, vec2 (1.0, 1.0));
    vec2 screenUV = pixelPos / viewportSize;
    vec2 glowSize = max (uGlowRect.zw, vec2 (0.0001, 0.0001));
    vec2 uv = (screenUV - uGlowRect.xy) / glowSize;
    vec2 stageP = (uv - 0.5) * 2.0;

    // 2. Safety envelope: every side of the rectangle is exactly transparent.
    float stageRadius = length (vec2 (stageP.x / 0.99, stageP.y / 0.94));
    float edgeFade = 1.0 - smoothstep (0.72, 0.995, stageRadius);
    if (edgeFade <= 0.0)
    {
        gl_FragColor = vec4 (0.0, 0.0, 0.0, 0.0);
        return;
    }

    // 3. Inputs.
    float saturation = clamp (uSaturation, 0.0, 1.0);
    float ember = clamp (uEmber, 0.0, 1.0);
    float flux = clamp (uFlux, 0.0, 1.0);
    float velvet = clamp (uVelvet, 0.0, 1.0);
    float cobalt = clamp (uCobalt, 0.0, 1.0);
    float audioGate = 0.20 + 0.80 * saturation;
    float energy = smoothstep (0.03, 0.78, clamp (uEnergy, 0.0, 1.0)) * audioGate;
    float transient = smoothstep (0.008, 0.38, clamp (uTransient, 0.0, 1.0)) * audioGate;
    float hit = transient * transient * (3.0 - 2.0 * transient);

    // 4. Clock: every periodic term is an integer multiple of the loop phase.
    float time = max (uTime, 0.0);
    float loopPhase = 6.2831853 * time / 909.090909;

    // 5. World frame.
    float aspect = clamp ((glowSize.x * viewportSize.x) / max (glowSize.y * viewportSize.y, 1.0), 0.5, 4.0);
    vec2 heroLocal = stageP + vec2 (0.0, 0.0227273);
    vec2 world = vec2 (heroLocal.x * aspect, heroLocal.y);

    // 6. Transport.
    vec2 transport = 0.28 * vec2 (cos (37.0 * loopPhase), sin (37.0 * loopPhase))
                   + 0.10 * vec2 (cos (61.0 * loopPhase + 1.2), sin (53.0 * loopPhase + 0.6));
    vec2 back = world - transport;
    vec2 flowCoord = back * 0.48 + 0.15 * vec2 (cos (29.0 * loopPhase + 0.7), sin (29.0 * loopPhase + 0.7));
    float flowX = noise21 (flowCoord + vec2 (3.7, 11.2));
    float flowY = noise21 (flowCoord + vec2 (19.3, -5.8));
    vec2 flow = vec2 (flowX, flowY) * 2.0 - 1.0;

    // 7. Warp and texture.
    float warpDepth = 0.20 + 0.055 * saturation + 0.045 * energy + 0.030 * hit;
    vec2 advected = back - warpDepth * vec2 (flow.x, 0.72 * flow.y);
    float macro = fbm4 (advected * 0.86 + vec2 (4.1, 1.7));
    float detail = noise21 (advected * 3.05 + vec2 (11.3, -2.4));

    // 8. Cloud shape.
    float cloudWidth = 0.67 + 0.06 * energy + 0.025 * hit;
    float cloudY = world.y + 0.105 * flow.y - 0.045 * sin (43.0 * loopPhase);
    float carrier = exp (-1.35 * cloudY * cloudY / max (cloudWidth * cloudWidth, 0.0001));
    float densitySignal = 0.82 * macro + 0.18 * detail + 0.035 * energy;
    float cloudBody = smoothstep (0.29 - 0.030 * saturation, 0.73, densitySignal);
    cloudBody = (0.11 + 0.89 * cloudBody) * (0.78 + 0.22 * smoothstep (0.18, 0.82, macro));
    float cloudDensity = edgeFade * carrier * cloudBody;

    // 9. Cloud alpha.
    float breath = 0.5 + 0.5 * sin (6.2831853 * 0.11 * time);
    float cloudLevel = 0.012 + 0.092 * saturation + (0.004 + 0.018 * saturation) * breath + 0.034 * energy + 0.012 * hit;
    float rawCloud = 1.62 * mix (1.08, 1.00, ember) * cloudDensity * cloudLevel;
    float cloudAlpha = soft (rawCloud, 0.34);
    cloudAlpha += (hash21 (floor (pixelPos)) - 0.5) * (1.0 / 255.0) * edgeFade * smoothstep (0.02, 0.30, cloudDensity);
    cloudAlpha = clamp (cloudAlpha, 0.0, 0.34);

    // 10. Model colours.
    vec3 mutedViolet = mix (ultraviolet, surface, 0.34);
    vec3 cloudPrimary = mix (mix (mix (mix (ultraviolet, amber, ember), fluxAccent, flux), velvetAccent, velvet), cobaltAccent, cobalt);
    vec3 cloudSecondary = mix (mix (mix (mix (lime, mutedViolet, ember), fluxSecondary, flux), velvetSecondary, velvet), cobaltSecondary, cobalt);
    vec3 modelAccent = mix (mix (mix (mix (lime, amber, ember), fluxAccent, flux), velvetAccent, velvet), cobaltAccent, cobalt);
    float colourField = smoothstep (0.16, 0.84, 0.68 * macro + 0.32 * detail);
    float secondaryLow = mix (0.16, 0.10, ember);
    float secondaryHigh = mix (0.42, 0.30, ember);
    float secondaryMix = mix (secondaryLow, secondaryHigh, colourField);
    vec3 cloudColour = mix (cloudPrimary, cloudSecondary, secondaryMix);

    // 11. Light sample point and orb distances.
    vec2 lightPosition = world + (0.055 + 0.025 * energy) * vec2 (flow.x, 0.80 * flow.y);
    vec2 deltaA = lightPosition - uOrbA;
    vec2 deltaB = lightPosition - uOrbB;
    vec2 deltaC = lightPosition - uOrbC;
    float distanceA2 = dot (deltaA, deltaA);
    float distanceB2 = dot (deltaB, deltaB);
    float distanceC2 = dot (deltaC, deltaC);
    float thirdWeight = 0.04 + 0.96 * hit;

    // 12. Wakes.
    float wakeScatterRadius = 0.245 + 0.030 * energy + 0.025 * hit;
    float wakeA = wake (lightPosition, uOrbA, uOrbATrail1, uOrbATrail2, uOrbATail, wakeScatterRadius);
    float wakeB = wake (lightPosition, uOrbB, uOrbBTrail1, uOrbBTrail2, uOrbBTail, wakeScatterRadius);
    float wakeC = wake (lightPosition, uOrbC, uOrbCTrail1, uOrbCTrail2, uOrbCTail, wakeScatterRadius);
    float trailWake = screenOfThree (0.90 * wakeA, 0.85 * wakeB, thirdWeight * wakeC);

    // 13. Cores.
    float coreRadius = 0.125 + 0.012 * energy + 0.018 * hit;
    float r2 = coreRadius * coreRadius;
    float orbCore = screenOfThree (orbLight (0.94, 2.35, distanceA2, r2), orbLight (0.88, 2.45, distanceB2, r2),
                                   orbLight (thirdWeight, 2.30, distanceC2, r2));

    // 14. Scatter.
    float scatterRadius = 0.50 + 0.04 * energy + 0.04 * hit;
    float R2 = scatterRadius * scatterRadius;
    float orbScatter = screenOfThree (orbLight (0.90, 1.55, distanceA2, R2), orbLight (0.86, 1.62, distanceB2, R2),
                                      orbLight (thirdWeight, 1.50, distanceC2, R2));

    // 15. Drive.
    float orbDrive = clamp (0.07 + 0.46 * saturation + 0.22 * energy + 0.62 * hit, 0.0, 1.25);

    // 16. Lit cloud.
    float scatteringDensity = cloudDensity * mix (0.60, 1.0, smoothstep (0.20, 0.78, macro));
    float rawScatter = 0.48 * orbDrive * orbScatter * scatteringDensity + 0.24 * orbDrive * trailWake * scatteringDensity;
    float scatterAlpha = soft (rawScatter, 0.25);
    vec3 scatterColour = mix (cloudColour, modelAccent, 0.76 + 0.08 * hit);
    vec3 litCloudPremultiplied = scatterColour * scatterAlpha + cloudColour * cloudAlpha * (1.0 - scatterAlpha);
    float litCloudAlpha = scatterAlpha + cloudAlpha * (1.0 - scatterAlpha);

    // 17. Cores on top.
    float rawCore = 1.16 * orbDrive * orbCore * edgeFade * edgeFade * (0.40 + 0.60 * smoothstep (0.05, 0.58, cloudDensity));
    float coreAlpha = soft (rawCore, 0.84);
    vec3 outputPremultiplied = modelAccent * coreAlpha + litCloudPremultiplied * (1.0 - coreAlpha);
    float outputAlpha = coreAlpha + litCloudAlpha * (1.0 - coreAlpha);

    // 18. Premultiplied output, times the fill's coverage.
    gl_FragColor = vec4 (outputPremultiplied * pixelAlpha, outputAlpha * pixelAlpha);
}
)GLSL";

// Uniform writes go to the program in use, so this must run after activation; PulseFieldComponent
// calls it from onShaderActivated, before the quad is filled. The names are matched as strings at
// run time, so a rename has to be made both here and in the shader text. The state should already
// be cleaned: the shader clamps its levels to 0..1, but GLSL does not define what clamp does with
// NaN. screenBounds is not set here; the shader reads its zw as half the viewport's size.
void setGlowUniforms (juce::OpenGLShaderProgram& program, const GlowUniforms& u)
{
    // The shader subtracts the first pair and divides by the second to get 0..1 across the glow.
    // With { 0.25, 0.1, 0.5, 0.4 }, the pixel at viewport fraction (0.5, 0.3) becomes uv (0.5,
    // 0.5), the middle. Width and height also set the aspect: in a 1000 by 500 viewport that is
    // 500 / 200 = 2.5, which stretches world x so that the orbs stay round. The aspect is held to
    // 0.5..4, and orb positions are in these stretched units.
    program.setUniform ("uGlowRect", u.rect[0], u.rect[1], u.rect[2], u.rect[3]);
    // Narrowing to float is acceptable because the clock is wrapped below about 909 s, where a
    // float still resolves about 0.06 ms; an unwrapped clock would grow coarser and make the
    // motion step. The wrap does not show, since the drift terms use whole multiples of the loop
    // phase and the 0.11 Hz breath completes 0.11 * 909.09 = 100 cycles per loop.
    program.setUniform ("uTime", (float) u.state.timeSeconds);
    // Besides brightening the cloud and orbs, this gates the audio: energy and transient are
    // multiplied by 0.20 + 0.80 * saturation, so a fifth of their effect remains at zero. The
    // cloud level and orb drive also keep small constant terms, so zero saturation gives a faint
    // glow and not an empty one.
    program.setUniform ("uSaturation", u.state.saturation);
    // Sent unshaped; the shader applies smoothstep from 0.03 to 0.78 and then the saturation gate.
    // An input of 0.405 is halfway and gives 0.5, which at saturation 0.5 becomes 0.5 * 0.6 = 0.3.
    // Shaping it before this call would apply the curve twice.
    program.setUniform ("uEnergy", u.state.energy);
    // Shaped from 0.008 to 0.38, gated, then put through a second smooth curve to give the hit. An
    // input of 0.194 is halfway: at full saturation the hit is 0.5, at zero saturation the gated
    // value is 0.1 and the hit only 0.028. The hit also weights orb C as 0.04 + 0.96 * hit, so
    // that orb barely shows between transients.
    program.setUniform ("uTransient", u.state.transient);
    // First of four colour blends applied in a fixed order, moving the accent from lime to amber.
    // It also lowers the share of the secondary colour and the cloud's density factor from 1.08 to
    // 1.00, and those two effects remain even when a later blend replaces the colours completely.
    program.setUniform ("uEmber", u.state.ember);
    // Blends over the ember result, so at 1 it hides ember's colours. Halfway over full ember, the
    // accent's red is (1.0 + 0.7216) / 2 = 0.8608.
    program.setUniform ("uFlux", u.state.flux);
    program.setUniform ("uVelvet", u.state.velvet);
    // Applied last, so a value of 1 hides the three colours before it. The weights are therefore
    // not symmetric: with flux 1, velvet 0.5 and cobalt 0.5, the accent is a quarter flux, a
    // quarter velvet and half cobalt.
    program.setUniform ("uCobalt", u.state.cobalt);

    // The order must match orbPositions, which stores sample by sample with A, B, C inside each:
    // index 3 * sample + orb. Index 7 is sample 2, orb 1, hence uOrbBTrail2. The loop below takes
    // its length from the orbs array, so the two sizes must stay equal.
    static constexpr const char* orbNames[12] = { "uOrbA",       "uOrbB",       "uOrbC",       "uOrbATrail1", "uOrbBTrail1", "uOrbCTrail1",
                                                  "uOrbATrail2", "uOrbBTrail2", "uOrbCTrail2", "uOrbATail",   "uOrbBTail",   "uOrbCTail" };
    // The shader joins each orb's four points into three wake segments whose age runs from 0 at
    // the orb to 1 at the tail. A point sent under another orb's name would draw a streak between
    // orbs. Segments shorter than 0.006 world units contribute nothing and reach full strength at
    // 0.035, so a nearly still orb leaves no wake.
    for (size_t i = 0; i < u.orbs.size(); ++i)
        program.setUniform (orbNames[i], u.orbs[i].x, u.orbs[i].y);
}

} // namespace nimbrel::ui
