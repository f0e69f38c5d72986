#pragma once
// For tests that draw with the library's device: the device of one offscreen monitor of a given
// size with the library's own resource manager, a frame drawn and read back from the back buffer
// (GetRenderTargetData), and the device calls a piece of drawing makes.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "platform/d3d9/D3D9TestSupport.h"
#include "sdk/visual/render/KWDirectXResourceMgr.h"
#include "sdk/visual/render/KWDirectXTestSupport.h"

namespace kw::testing {

class TDrawTest : public TDirectXTest {
protected:
    void StartDevice(uint32_t AWidth, uint32_t AHeight) {
        Monitors = {{"\\\\.\\DISPLAY1", AWidth, AHeight, true}};
        StartDirectX(nullptr);
        Dx = MakeDevice();
        ASSERT_TRUE(Dx && Dx->D3DDevice());
        Mgr = KWDirectXResourceMgr();
        ASSERT_TRUE(Mgr);
    }
    void SetUp() override { StartDevice(64, 64); }

    // One frame on black: the back buffer after ADraw.
    TPicture Frame(const std::function<void()>& ADraw, D3DCOLOR ABackground = 0xFF000000) {
        IDirect3DDevice9* dev = Dx->D3DDevice();
        Dx->ClearTarget(ABackground);
        dev->BeginScene();
        ADraw();
        dev->EndScene();
        return ReadBack(dev, Dx->BackBuffer());
    }
    // The calls ADraw makes.
    std::vector<TKWD3D9Call> Calls(const std::function<void()>& ADraw) {
        ComPtr<IKWDirect3DDevice9Ext> ext;
        Dx->D3DDevice()->QueryInterface(IKWDirect3DDevice9Ext::IID, reinterpret_cast<void**>(ext.ReleaseAndGetAddressOf()));
        ext->SetRecording(true);
        ADraw();
        ext->SetRecording(false);
        return ext->TakeRecorded();
    }
    static std::vector<TKWD3D9Call> Draws(const std::vector<TKWD3D9Call>& ACalls) {
        std::vector<TKWD3D9Call> d;
        for (const TKWD3D9Call& c : ACalls)
            if (c.Name.rfind("Draw", 0) == 0) d.push_back(c);
        return d;
    }
    // The pixels of a colour, as (x, y).
    static std::vector<TPoint> Lit(const TPicture& APicture, uint32_t AColor) {
        std::vector<TPoint> p;
        for (uint32_t y = 0; y < APicture.Height; ++y)
            for (uint32_t x = 0; x < APicture.Width; ++x)
                if (APicture.At(x, y) == AColor) p.push_back({int32_t(x), int32_t(y)});
        return p;
    }
    uint32_t RenderState(D3DRENDERSTATETYPE AState) {
        uint32_t v = 0;
        Dx->D3DDevice()->GetRenderState(AState, &v);
        return v;
    }
    // A managed A8R8G8B8 texture of the given texels, rows top first.
    int32_t MakeTexture(uint32_t AWidth, uint32_t AHeight, const std::vector<uint32_t>& ATexels) {
        int32_t id = -1;
        EXPECT_EQ(Mgr->CreateTexture(Dx, AWidth, AHeight, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, id), D3D_OK);
        D3DLOCKED_RECT lr;
        IDirect3DTexture9* t = Mgr->GetTexture(id)->Texture.Get();
        EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
        for (uint32_t y = 0; y < AHeight; ++y)
            memcpy(static_cast<uint8_t*>(lr.pBits) + size_t(y) * uint32_t(lr.Pitch), &ATexels[size_t(y) * AWidth], AWidth * 4);
        t->UnlockRect(0);
        return id;
    }

    TKWDirectX* Dx = nullptr;
    TKWDirectXResourceMgr* Mgr = nullptr;
};

}  // namespace kw::testing
