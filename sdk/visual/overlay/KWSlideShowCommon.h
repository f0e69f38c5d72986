#pragma once
// The slide-show animator: one colour and one rectangle animated over successive frames. The
// colour fades linearly from a start to a destination colour; the rectangle moves and resizes
// from a start to a destination rectangle, speeding up at the beginning and slowing down at the
// end. The caller starts an animation, steps it once a frame with the elapsed milliseconds and
// reads the current colour or rectangle; both can wait for a start delay, measured on the tick
// clock (platform/WinClock.h). An animator is used by one drawing thread: no locks.

#include <array>
#include <cstdint>
#include <initializer_list>

#include "clientcommon/media/KWRect.h"
#include "platform/D3DX9Math.h"
#include "platform/WinCom.h"

namespace kw {

enum class TKWAnimationFlag : uint8_t {
    afForceGetImageAfterAnimation,
    afDeletAfterAnimation,
    afDeletAfterColorAnimation,
    afShowtFirstUpDate,
};

// A set of animation flags in one byte.
class TKWAnimationFlags {
public:
    constexpr TKWAnimationFlags() = default;
    constexpr TKWAnimationFlags(std::initializer_list<TKWAnimationFlag> AFlags) {
        for (TKWAnimationFlag f : AFlags) FBits = uint8_t(FBits | Bit(f));
    }
    constexpr bool Contains(TKWAnimationFlag A) const { return (FBits & Bit(A)) != 0; }
    constexpr uint8_t Bits() const { return FBits; }
    friend constexpr TKWAnimationFlags operator+(TKWAnimationFlags A, TKWAnimationFlags B) {
        TKWAnimationFlags r;
        r.FBits = uint8_t(A.FBits | B.FBits);
        return r;
    }
    friend constexpr bool operator==(TKWAnimationFlags, TKWAnimationFlags) = default;

private:
    static constexpr uint8_t Bit(TKWAnimationFlag A) { return uint8_t(1u << unsigned(A)); }
    uint8_t FBits = 0;
};

enum class TKWAnimationType : uint8_t { atRect, atColor };

// A colour as four singles 0 to 1.
struct TKWColorValue {
    float r = 0, g = 0, b = 0, a = 0;
};

class IKWSlideShowAnimator;
using IKWSlideShowAnimatorPtr = IPtr<IKWSlideShowAnimator>;

class IKWSlideShowAnimator : public virtual IInterface {
public:
    KW_IID("{60FA0645-18BF-482C-8FC1-869B975A4DE4}");
    virtual int32_t GetRef() = 0;
    virtual TKWAnimationFlags GetFlags() = 0;
    virtual void ProcessFlags(TKWAnimationType AType) = 0;
    virtual uint32_t GetColor() = 0;
    virtual double GetColorAnimTime() = 0;
    virtual bool NextColorAnim(uint32_t AElapsedTimeInMs) = 0;
    virtual bool StartColorAnim(uint32_t ASourceColor, uint32_t ADestColor, double ASpeed, uint32_t AStartDelayMs,
                                TKWAnimationFlags AFlags) = 0;
    virtual bool GetStarted() = 0;
    virtual bool GetAnimStarted() = 0;
    virtual uint32_t GetDestColor() = 0;
    virtual void EndColorAnim() = 0;
    virtual bool NextAnim(uint32_t AElapsedTimeInMs) = 0;
    virtual bool StartAnim(const TKWDXRect& AStartRect, const TKWDXRect& ADestRect, double ASpeed,
                           uint32_t AStartDelayInMs, TKWAnimationFlags AFlags) = 0;
    virtual void UpDateAnim(const TKWDXRect& ACurrentRect) = 0;
};

class TKWSlideShowAnimator : public TInterfacedObject, public IKWSlideShowAnimator {
    KW_INTERFACES(TInterfacedObject, IKWSlideShowAnimator)
public:
    struct TRectAnimData {
        double FTime = 0;  // progress 0 to 1
        double FSpeed = 1.0;
        bool FStarted = false;
        D3DXVECTOR2 FDimDiff;  // destination size minus start size
        bool FFinished = false;
        TKWDXRect FDestRect;
        TKWDXRect FStartRect;
        double FTimeDelta = 1.0;  // the easing factor
        uint32_t FStartTime = 0;
        D3DXVECTOR2 FMoveVector;  // destination centre minus start centre
        TKWDXRect FCurrentRect;
        D3DXVECTOR2 FStartCenter;
        uint32_t FStartDelayInMs = 0;
    };
    struct TColorAnimData {
        double FSpeed = 0;
        TKWColorValue FColor{0, 0, 0, 1};
        bool FStarted = false;
        uint32_t FAnimStart = 0;
        TKWColorValue FDestColor;
        uint32_t FStartDelay = 0;
        TKWColorValue FStartColor;
        double FColorAnimPhase = 1.0;
    };

    int32_t GetRef() override { return RefCount() & 0x7FFFFFFF; }
    TKWAnimationFlags GetFlags() override { return FFlags; }
    // A hook for descendants that act on the flags; nothing here.
    void ProcessFlags(TKWAnimationType) override {}
    // The current colour as ARGB.
    uint32_t GetColor() override;
    double GetColorAnimTime() override { return FColorAnimData.FColorAnimPhase; }
    // True when the fade has reached its destination. The colour trails the phase by one step.
    bool NextColorAnim(uint32_t AElapsedTimeInMs) override;
    // Always true; the current colour is the source from the call on; flags accumulate.
    bool StartColorAnim(uint32_t ASourceColor, uint32_t ADestColor, double ASpeed, uint32_t AStartDelayMs,
                        TKWAnimationFlags AFlags) override;
    bool GetStarted() override { return FColorAnimData.FStarted; }
    bool GetAnimStarted() override { return FAnimStarted; }
    uint32_t GetDestColor() override;
    void EndColorAnim() override;
    // True when the rectangle animation has finished: the step after the one that reaches the end
    // produces the destination rectangle and reports it.
    bool NextAnim(uint32_t AElapsedTimeInMs) override;
    // False when there is nothing to animate (same centre and size). A restart before the end
    // keeps the progress.
    bool StartAnim(const TKWDXRect& AStartRect, const TKWDXRect& ADestRect, double ASpeed, uint32_t AStartDelayInMs,
                   TKWAnimationFlags AFlags) override;
    // Receives every rectangle the animation produces; descendants move their object with it.
    void UpDateAnim(const TKWDXRect& ACurrentRect) override { FRectAnimData.FCurrentRect = ACurrentRect; }
    void EndAnim();

    bool GetVisible() const { return FVisible; }
    bool GetAnimFinished() const { return FRectAnimData.FFinished; }
    double GetAnimTime() const { return FRectAnimData.FTime; }
    void SetAnimTime(double ATime) { FRectAnimData.FTime = ATime; }
    TKWDXRect GetAnimDestination() const { return FRectAnimData.FDestRect; }
    TKWDXRect GetCurrentRect() const { return FRectAnimData.FCurrentRect; }

protected:
    TKWAnimationFlags FFlags;
    bool FVisible = true;
    bool FAnimStarted = false;
    TRectAnimData FRectAnimData;
    TColorAnimData FColorAnimData;
};

// Three-dimensional map drawing: a vertex with normal, diffuse and specular colour and a texture
// coordinate, and its four-component form.
struct TKWMapVertex {
    D3DXVECTOR3 Position;
    D3DXVECTOR3 Normal;
    uint32_t Color = 0;
    uint32_t Spec = 0;
    D3DXVECTOR2 Texture;
};
static_assert(sizeof(TKWMapVertex) == 40);

struct TKWMapVertexW {
    D3DXVECTOR4 Position;
    D3DXVECTOR3 Normal;
    uint32_t Color = 0;
    uint32_t Spec = 0;
    D3DXVECTOR2 Texture;
};
static_assert(sizeof(TKWMapVertexW) == 44);

// Six faces of four vertices.
using TKWMapCube = std::array<TKWMapVertex, 24>;

// Normal and specular colour zero.
TKWMapVertex CreateMapVertex(float AX, float AY, float AZ, float ATx, float ATy, uint32_t AColor);
// A cube of half edge ASize around APos, every vertex in AColor with its face's outward normal.
TKWMapCube CreateMapCube(const D3DXVECTOR3& APos, uint32_t AColor, double ASize);

extern const TKWMapCube MapRedCube;    // 0xFFFF0000, half-size 0.5, at the origin
extern const TKWMapCube MapGreenCube;  // 0xFF00FF00, half-size 0.5, at the origin
extern const D3DXVECTOR3 MapBaseBasePosition;

}  // namespace kw
