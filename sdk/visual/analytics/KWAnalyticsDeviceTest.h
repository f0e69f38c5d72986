#pragma once
// For tests: a display drawn on a real offscreen device (one monitor of the given size, cleared
// to opaque black) and read back, with pixel counts and the box of everything drawn.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "platform/Types.h"
#include "platform/d3d9/D3D9TestSupport.h"
#include "sdk/visual/analytics/KWDeviceCanvas.h"
#include "sdk/visual/analytics/KWRenderingData.h"
#include "sdk/visual/render/KWDirectX.h"
#include "sdk/visual/render/KWDirectXResourceMgr.h"
#include "sdk/visual/render/KWDirectXTestSupport.h"

namespace kw::visual::testing {

class TAnalyticsDeviceTest : public kw::testing::TDirectXTest {
protected:
    static constexpr uint32_t Clear = 0xFF000000;

    void StartDevice(int32_t AWidth, int32_t AHeight) {
        FWidth = AWidth, FHeight = AHeight;
        Monitors = {{"\\\\.\\DISPLAY1", uint32_t(AWidth), uint32_t(AHeight), true}};
        StartDirectX(&FMgr);
        Dx = MakeDevice();
        ASSERT_TRUE(Dx && Dx->D3DDevice());
        Dx->ClearTarget(Clear);
        Dx->D3DDevice()->BeginScene();
        Canvas = std::make_unique<TKWDeviceCanvas>(*Dx);
    }
    // The whole target as the panel.
    TKWMotionInfoRenderingData RenderData() const {
        return CreateRenderData(TKWDXRect{0, 0, float(FWidth), float(FHeight)}, TKWRotationType::rt0, false);
    }
    kw::testing::TPicture Picture() {
        Dx->D3DDevice()->EndScene();
        return kw::testing::ReadBack(Dx->D3DDevice(), Dx->BackBuffer());
    }
    TRect Whole() const { return {0, 0, FWidth, FHeight}; }
    static int Count(const kw::testing::TPicture& APicture, uint32_t AColor, TRect AIn) {
        int n = 0;
        for (int32_t y = AIn.Top; y < AIn.Bottom; ++y)
            for (int32_t x = AIn.Left; x < AIn.Right; ++x) n += APicture.At(uint32_t(x), uint32_t(y)) == AColor;
        return n;
    }
    int Count(const kw::testing::TPicture& APicture, uint32_t AColor) const { return Count(APicture, AColor, Whole()); }
    // The smallest rectangle holding every pixel not of the clear colour, (0,0,0,0) for none.
    static TRect Ink(const kw::testing::TPicture& APicture, TRect AIn) {
        TRect r{AIn.Right, AIn.Bottom, AIn.Left, AIn.Top};
        for (int32_t y = AIn.Top; y < AIn.Bottom; ++y)
            for (int32_t x = AIn.Left; x < AIn.Right; ++x)
                if (APicture.At(uint32_t(x), uint32_t(y)) != Clear)
                    r = {std::min(r.Left, x), std::min(r.Top, y), std::max(r.Right, x + 1), std::max(r.Bottom, y + 1)};
        return r.Left < r.Right ? r : TRect{};
    }
    TRect Ink(const kw::testing::TPicture& APicture) const { return Ink(APicture, Whole()); }
    // A colour blended over the opaque black clear colour, as the device stores it (within the
    // rounding of a level).
    static bool Near(uint32_t AGot, uint32_t AWant, int ATolerance = 2) {
        for (int shift : {0, 8, 16}) {
            const int a = int((AGot >> shift) & 0xFF), b = int((AWant >> shift) & 0xFF);
            if (std::abs(a - b) > ATolerance) return false;
        }
        return true;
    }
    static uint32_t OverBlack(uint32_t AARGB) {
        const uint32_t a = AARGB >> 24;
        auto ch = [&](int shift) { return ((((AARGB >> shift) & 0xFF) * a + 127) / 255) << shift; };
        return 0xFF000000 | ch(16) | ch(8) | ch(0);
    }

    TKWDirectXResourceMgr FMgr;
    TKWDirectX* Dx = nullptr;
    std::unique_ptr<TKWDeviceCanvas> Canvas;
    int32_t FWidth = 0, FHeight = 0;
};

}  // namespace kw::visual::testing
