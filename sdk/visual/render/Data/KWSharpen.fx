// The picture post-processing effect of the image shader and the blurred backgrounds of the
// display menu. GLSL ES 3.00 fragment code: the shared part, then one "#technique" per effect.
// OrigTex is sampled texel by texel: texInc is one texel (1/width, 1/height), texSize the size.
uniform sampler2D OrigTex;
uniform vec2 texInc;
uniform vec2 texSize;
uniform float boost;
uniform float sharpen_noise_threshold;
uniform float blurs;
uniform vec4 blurcolor;

vec4 At(vec2 d) { return kwSample(OrigTex, vTex + d * texInc); }
float Luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
// The mean of the four direct neighbours: what a soft picture would have here.
vec3 Neighbours() {
    return (At(vec2(-1.0, 0.0)).rgb + At(vec2(1.0, 0.0)).rgb + At(vec2(0.0, -1.0)).rgb + At(vec2(0.0, 1.0)).rgb) * 0.25;
}

#technique Sharpen
// Unsharp masking where the detail stands out of the noise: differences below the threshold
// (in 0..1 of luma) stay as they are.
vec4 PixelMain() {
    vec4 c = At(vec2(0.0));
    vec3 detail = c.rgb - Neighbours();
    if (abs(Luma(detail)) < abs(sharpen_noise_threshold)) return c;
    return vec4(clamp(c.rgb + boost * detail, 0.0, 1.0), c.a);
}

#technique SharpenNoThreshold
vec4 PixelMain() {
    vec4 c = At(vec2(0.0));
    return vec4(clamp(c.rgb + boost * (c.rgb - Neighbours()), 0.0, 1.0), c.a);
}

#technique EdgeDetect
// Sobel gradient magnitude of luma, as gray.
vec4 PixelMain() {
    float tl = Luma(At(vec2(-1.0, -1.0)).rgb), t = Luma(At(vec2(0.0, -1.0)).rgb), tr = Luma(At(vec2(1.0, -1.0)).rgb);
    float l = Luma(At(vec2(-1.0, 0.0)).rgb), r = Luma(At(vec2(1.0, 0.0)).rgb);
    float bl = Luma(At(vec2(-1.0, 1.0)).rgb), b = Luma(At(vec2(0.0, 1.0)).rgb), br = Luma(At(vec2(1.0, 1.0)).rgb);
    float gx = (tr + 2.0 * r + br) - (tl + 2.0 * l + bl);
    float gy = (bl + 2.0 * b + br) - (tl + 2.0 * t + tr);
    float m = clamp(sqrt(gx * gx + gy * gy), 0.0, 1.0);
    return vec4(m, m, m, At(vec2(0.0)).a);
}

#technique GrayBlur
// A 5x5 box blur in gray.
vec4 PixelMain() {
    vec3 sum = vec3(0.0);
    for (int y = -2; y <= 2; ++y)
        for (int x = -2; x <= 2; ++x) sum += At(vec2(float(x), float(y))).rgb;
    float g = Luma(sum / 25.0);
    return vec4(g, g, g, At(vec2(0.0)).a);
}

#technique Blur2
// The frosted background of an open drop-down: the picture under it (OrigTex, the saved copy of
// the menu's rectangle) through a Gaussian of sigma 2 texels, multiplied by the menu's tint.
// "blurs" is the fade: 0.1 for an opaque menu, falling towards 0 while the menu fades out (and
// the tint towards white), so that its last frames show the plain picture. Samples stay inside
// the copy, or the opposite edge would bleed in.
vec4 PixelMain() {
    vec2 lo = texInc * 0.5, hi = vec2(1.0) - lo;
    vec3 sum = vec3(0.0);
    float weights = 0.0;
    for (int y = -4; y <= 4; ++y)
        for (int x = -4; x <= 4; ++x) {
            float w = exp(-float(x * x + y * y) / 8.0);
            sum += w * kwSample(OrigTex, clamp(vTex + vec2(float(x), float(y)) * texInc, lo, hi)).rgb;
            weights += w;
        }
    vec3 plain = kwSample(OrigTex, clamp(vTex, lo, hi)).rgb;
    float k = clamp(blurs * 10.0, 0.0, 1.0);
    return vec4(mix(plain, sum / weights, k) * blurcolor.rgb, blurcolor.a);
}
