/*
 * Moves a rectangle and a colour from a start to a destination over time, and builds the coloured
 * cubes used as map geometry. The two animations keep separate state and may overlap: a Start
 * method records the end points and the tick count, the matching Next method is called with the
 * elapsed milliseconds until it returns true, and the End method jumps to the destination. A new
 * rectangle is handed to UpDateAnim, while the colour is read back through GetColor. FFlags and
 * FVisible are shared by the whole animator.
 */
#include "sdk/visual/overlay/KWSlideShowCommon.h"

#include <algorithm>
#include <cmath>

#include "platform/Rounding.h"
#include "platform/WinClock.h"

namespace kw {

namespace {

constexpr float kByteScale = 1.0f / 255.0f;

TKWColorValue ToColorValue(uint32_t AColor) {
    return {float((AColor >> 16) & 0xFF) * kByteScale, float((AColor >> 8) & 0xFF) * kByteScale,
            float(AColor & 0xFF) * kByteScale, float(AColor >> 24) * kByteScale};
}

// Clamps first, then rounds to the nearest byte: 0.5 becomes 127.5 + 0.5 = 128. A byte that went
// through ToColorValue comes back unchanged.
uint32_t ChannelByte(float AValue) {
    if (AValue > 1) return 255;
    if (AValue < 0) return 0;
    return uint32_t(Trunc32(double(AValue) * 255 + 0.5));
}

uint32_t ToARGB(const TKWColorValue& AColor) {
    return ChannelByte(AColor.a) << 24 | ChannelByte(AColor.r) << 16 | ChannelByte(AColor.g) << 8 | ChannelByte(AColor.b);
}

// The delay is measured as the ticks since the start, so it holds across the tick count's wrap.
bool StillWaiting(uint32_t AStart, uint32_t ADelay, bool AInclusive) {
    // Unsigned subtraction gives the right distance over the wrap: a start at 0xFFFFFFF0 and a
    // current count of 0x10 make 32 ms.
    const uint32_t since = GetTickCount() - AStart;
    // The two forms differ at a delay of 0: the inclusive one still waits until the tick count has
    // moved, the other lets the animation begin at once.
    return AInclusive ? since <= ADelay : since < ADelay;
}

}  // namespace

uint32_t TKWSlideShowAnimator::GetColor() { return ToARGB(FColorAnimData.FColor); }

uint32_t TKWSlideShowAnimator::GetDestColor() { return ToARGB(FColorAnimData.FDestColor); }

bool TKWSlideShowAnimator::StartColorAnim(uint32_t ASourceColor, uint32_t ADestColor, double ASpeed,
                                          uint32_t AStartDelayMs, TKWAnimationFlags AFlags) {
    TColorAnimData& c = FColorAnimData;
    c.FStartColor = ToColorValue(ASourceColor);
    // GetColor already reports the source colour while the start delay runs.
    c.FColor = c.FStartColor;
    c.FDestColor = ToColorValue(ADestColor);
    c.FSpeed = ASpeed;
    c.FStarted = true;
    c.FAnimStart = GetTickCount();
    c.FStartDelay = AStartDelayMs;
    c.FColorAnimPhase = 0;
    FAnimStarted = false;
    // Flags are added to those of earlier calls, for both kinds of animation; nothing here takes
    // one away.
    FFlags = FFlags + AFlags;
    return true;
}

// The colour is worked out from the phase before the phase advances, so the first call after the
// delay still shows the start colour. At speed 1 with 50 ms a call, the phases used are 0, 0.25,
// 0.5 and 0.75; the fourth call then reaches 1, sets the destination colour and returns true.
bool TKWSlideShowAnimator::NextColorAnim(uint32_t AElapsedTimeInMs) {
    TColorAnimData& c = FColorAnimData;
    if (StillWaiting(c.FAnimStart, c.FStartDelay, true)) return false;
    if (FFlags.Contains(TKWAnimationFlag::afShowtFirstUpDate)) FVisible = true;
    const float p = float(c.FColorAnimPhase);
    c.FColor.r = c.FStartColor.r + (c.FDestColor.r - c.FStartColor.r) * p;
    c.FColor.g = c.FStartColor.g + (c.FDestColor.g - c.FStartColor.g) * p;
    c.FColor.b = c.FStartColor.b + (c.FDestColor.b - c.FStartColor.b) * p;
    c.FColor.a = c.FStartColor.a + (c.FDestColor.a - c.FStartColor.a) * p;
    // A full run takes 200 / FSpeed milliseconds, so speed 2 needs 100 ms.
    c.FColorAnimPhase += AElapsedTimeInMs / (200 / c.FSpeed);
    if (c.FColorAnimPhase >= 1) {
        c.FStarted = false;
        c.FColor = c.FDestColor;
        c.FColorAnimPhase = 1;
    }
    FAnimStarted = true;
    return c.FColorAnimPhase >= 1;
}

void TKWSlideShowAnimator::EndColorAnim() {
    FVisible = true;
    TColorAnimData& c = FColorAnimData;
    if (!c.FStarted) return;
    c.FColor = c.FDestColor;
    // Counting the wait from tick 0 ends a pending delay, provided the tick count is already
    // beyond it. NextColorAnim then returns true and clears FStarted.
    c.FAnimStart = 0;
    c.FColorAnimPhase = 1;
}

bool TKWSlideShowAnimator::StartAnim(const TKWDXRect& AStartRect, const TKWDXRect& ADestRect, double ASpeed,
                                     uint32_t AStartDelayInMs, TKWAnimationFlags AFlags) {
    TRectAnimData& r = FRectAnimData;
    // Only a finished run is rewound. One still under way keeps FTime and its pace, so the new
    // rectangles are entered at the progress already reached.
    if (r.FFinished) {
        r.FTime = 0;
        r.FFinished = false;
        r.FTimeDelta = 1.0;
    }
    r.FSpeed = ASpeed;
    FFlags = FFlags + AFlags;
    r.FStarted = true;
    r.FDestRect = ADestRect;
    r.FStartRect = AStartRect;
    r.FStartTime = GetTickCount();
    r.FStartCenter = AStartRect.Center();
    r.FStartDelayInMs = AStartDelayInMs;
    r.FDimDiff = {ADestRect.Width() - AStartRect.Width(), ADestRect.Height() - AStartRect.Height()};
    r.FMoveVector = ADestRect.Center() - AStartRect.Center();
    // False means start and destination agree within 0.001 in centre and size, so there is nothing
    // to see; the run is set up all the same.
    return !(D3DXVec2Length(r.FMoveVector) <= 0.001f && std::fabs(r.FDimDiff.x) <= 0.001f &&
             std::fabs(r.FDimDiff.y) <= 0.001f);
}

bool TKWSlideShowAnimator::NextAnim(uint32_t AElapsedTimeInMs) {
    TRectAnimData& r = FRectAnimData;
    if (r.FFinished) return true;
    if (StillWaiting(r.FStartTime, r.FStartDelayInMs, false)) return false;
    const float t = float(r.FTime);
    const D3DXVECTOR2 centre = r.FStartCenter + r.FMoveVector * t;
    const float halfWidth = (r.FStartRect.Width() + r.FDimDiff.x * t) / 2;
    const float halfHeight = (r.FStartRect.Height() + r.FDimDiff.y * t) / 2;
    UpDateAnim(TKWDXRect(centre.x - halfWidth, centre.y - halfHeight, centre.x + halfWidth, centre.y + halfHeight));
    // Tested before FTime advances, so the run ends only after a call has drawn the destination at
    // t = 1. At speed 1 with 50 ms a call, t is 0, 0.25, 0.5025, 0.755 and 1, and the fifth call
    // returns true.
    r.FFinished = r.FTime >= 1;
    r.FTime += AElapsedTimeInMs / (200 / r.FSpeed) * r.FTimeDelta;
    // Eases in and out: the pace grows by 1% a call below 0.3 and drops by 1% a call above 0.7.
    // The floor of 0.001 keeps it above zero. Since the change is per call, the curve depends on
    // the frame rate.
    if (r.FTime < 0.3)
        r.FTimeDelta *= 1.01;
    else if (r.FTime > 0.7)
        r.FTimeDelta = std::max(r.FTimeDelta / 1.01, 0.001);
    if (r.FTime > 1) r.FTime = 1;
    return r.FFinished;
}

void TKWSlideShowAnimator::EndAnim() {
    TRectAnimData& r = FRectAnimData;
    if (!r.FStarted) return;
    r.FTime = 1;
    // Makes NextAnim return true without drawing again and lets the next StartAnim begin from
    // zero.
    r.FFinished = true;
    UpDateAnim(r.FDestRect);
}

TKWMapVertex CreateMapVertex(float AX, float AY, float AZ, float ATx, float ATy, uint32_t AColor) {
    TKWMapVertex v;
    v.Position = {AX, AY, AZ};
    v.Texture = {ATx, ATy};
    v.Color = AColor;
    return v;
}

// ASize is half the edge length, as the corners lie at plus and minus ASize from APos. The 8
// corners become 24 vertices because a corner needs its own normal and texture coordinates on each
// of its three faces.
TKWMapCube CreateMapCube(const D3DXVECTOR3& APos, uint32_t AColor, double ASize) {
    const float s = float(ASize);
    struct TCorner {
        float x, y, z, u, v;
    };
    // Face by face: z = -s, z = s, y = s, y = -s, x = s, x = -s.
    static const TCorner kUnit[24] = {
        {-1, 1, -1, 0, 0}, {1, 1, -1, 1, 0},  {-1, -1, -1, 0, 1}, {1, -1, -1, 1, 1},
        {-1, 1, 1, 1, 0},  {-1, -1, 1, 1, 1}, {1, 1, 1, 0, 0},    {1, -1, 1, 0, 1},
        {-1, 1, 1, 0, 0},  {1, 1, 1, 1, 0},   {-1, 1, -1, 0, 1},  {1, 1, -1, 1, 1},
        {-1, -1, 1, 0, 0}, {-1, -1, -1, 1, 0}, {1, -1, 1, 0, 1},  {1, -1, -1, 1, 1},
        {1, 1, -1, 0, 0},  {1, 1, 1, 1, 0},   {1, -1, -1, 0, 1},  {1, -1, 1, 1, 1},
        {-1, 1, -1, 1, 0}, {-1, -1, -1, 1, 1}, {-1, 1, 1, 0, 0},  {-1, -1, 1, 0, 1},
    };
    static const D3DXVECTOR3 kNormals[6] = {{0, 0, -1}, {0, 0, 1}, {0, 1, 0}, {0, -1, 0}, {1, 0, 0}, {-1, 0, 0}};
    TKWMapCube cube;
    for (size_t i = 0; i < cube.size(); ++i) {
        const TCorner& c = kUnit[i];
        cube[i] = CreateMapVertex(c.x * s + APos.x, c.y * s + APos.y, c.z * s + APos.z, c.u, c.v, AColor);
        // Four successive entries share a face, so i / 4 picks the normal; kUnit and kNormals must
        // keep the same face order.
        cube[i].Normal = kNormals[i / 4];
    }
    return cube;
}

// Filled at run time during static initialization, so initializers of globals in other source
// files cannot count on it. The half size of 0.5 gives an edge of 1.
const TKWMapCube MapRedCube = CreateMapCube({0, 0, 0}, 0xFFFF0000, 0.5);
const TKWMapCube MapGreenCube = CreateMapCube({0, 0, 0}, 0xFF00FF00, 0.5);
const D3DXVECTOR3 MapBaseBasePosition{0, 0, 0};

}  // namespace kw
