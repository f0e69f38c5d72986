/*
 * Exercises the text layer by drawing into the back buffer of a small test device and reading the
 * pixels back, so the checks concern what appears on screen. A fixture starts the device and lends
 * each test a pixel reader and a bounding-box helper; the text tests clear to opaque black, draw,
 * then measure what changed. The texture tests build layers of their own with different load
 * flags, branding data or image links, and look up the resulting textures by ID in the fixture's
 * resource manager. The last test checks the files written from the font caches.
 */
#include "sdk/visual/overlay/KWDirectXText.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <cairo.h>

#include "clientcommon/media/KWVCLImageLink.h"
#include "common/KWProcess.h"
#include "platform/d3d9/D3D9TestSupport.h"
#include "sdk/visual/overlay/KWClientOEM.h"
#include "sdk/visual/render/KWDirectXResourceMgr.h"
#include "sdk/visual/render/KWDirectXTestSupport.h"

namespace kw {
namespace {

using testing::ReadBack;
using testing::TPicture;

// The data folder is set before the device starts. TearDown lets the base class take the device
// down first and resets the folder afterwards, so the setting does not outlive the test.
class DirectXText : public testing::TDirectXTest {
protected:
    void SetUp() override {
        // no branding file in this data folder: the OEM pictures are missing
        SetApplicationDatasPath(std::string(KW_SOURCE_ROOT) + "/sdk/visual/render/");
        // The rectangles used by the tests below all lie within these 320 x 240 pixels.
        Monitors = {{"\\\\.\\DISPLAY1", 320, 240, true}};
        StartDirectX(&Mgr);
        Dx = MakeDevice();
        // A fatal failure in SetUp makes gtest skip the test body, which is why the tests use Dx
        // without checking it.
        ASSERT_TRUE(Dx && Dx->D3DDevice());
    }
    void TearDown() override {
        testing::TDirectXTest::TearDown();
        SetApplicationDatasPath("");
    }
    TPicture Shown() { return ReadBack(Dx->D3DDevice(), Dx->BackBuffer()); }
    // The smallest rectangle holding the pixels that pass the test, (0, 0, 0, 0) for none.
    static TRect Bound(const TPicture& APicture, const std::function<bool(uint32_t)>& ATest) {
        // The start value is inside out, so the first matching pixel sets all four edges. Right
        // and Bottom are exclusive: a single hit at (5, 7) gives {5, 7, 6, 8}.
        TRect r{INT32_MAX, INT32_MAX, -1, -1};
        for (uint32_t y = 0; y < APicture.Height; ++y)
            for (uint32_t x = 0; x < APicture.Width; ++x)
                if (ATest(APicture.At(x, y)))
                    r = TRect{std::min(r.Left, int32_t(x)), std::min(r.Top, int32_t(y)),
                              std::max(r.Right, int32_t(x) + 1), std::max(r.Bottom, int32_t(y) + 1)};
        // After one hit Right is at least 1, so a negative value means that no pixel matched.
        return r.Right < 0 ? TRect{0, 0, 0, 0} : r;
    }
    // StartDirectX receives its address, so the manager has to stay alive while the device does;
    // as a member it still exists when the base TearDown runs.
    TKWDirectXResourceMgr Mgr;
    TKWDirectX* Dx = nullptr;
};

// Compares the box and its outline pixel by pixel with a position worked out from the measured
// text. The three cases are a rectangle wide enough for the word, one that is too narrow, and the
// narrow one with cropping.
TEST_F(DirectXText, RenderTextDrawsItsBoxWhereTheTextIs) {
    TKWDirectXText* text = KWDirectXText(*Dx);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->WriteFont(), text->DefaultFont());
    struct TCase {
        TRect Rect;
        bool Crop;
    } cases[] = {{TRect{20, 30, 300, 60}, false}, {TRect{20, 30, 40, 60}, false}, {TRect{20, 30, 40, 60}, true}};
    for (const TCase& c : cases) {
        Dx->ClearTarget(0xFF000000);
        TKWDXRect measured = text->GetTextRect(u"Hello", TKWDXRect(c.Rect), 0);
        // The narrow rectangles are 20 pixels wide, so a text of more than 30 is certain to
        // overflow them; without this the last two cases would prove nothing.
        ASSERT_GT(measured.Width(), 30);
        const TRect m = measured;
        text->RenderText(u"Hello", c.Rect, 0, true, c.Crop);
        TPicture p = Shown();
        // The box ends 3 pixels past the text or past the rectangle, whichever comes first. In the
        // narrow cases the text runs beyond 40, so R = 40 + 3 = 43.
        const int32_t L = m.Left, T = m.Top, B = m.Bottom, R = std::min(m.Right, c.Rect.Right) + 3;
        // The box colour follows from blending: 0x20 * 0xA0 / 0xFF is 32 * 160 / 255, about 20,
        // which is 0x14 in each channel.
        const uint32_t border = 0xFF606060, box = 0xFF141414;  // 0xA0202020 over black
        // text wider than TextRect runs on past its box
        const bool textInside = m.Right <= c.Rect.Right;
        for (int32_t y = T; y <= B; ++y) {
            EXPECT_EQ(p.At(uint32_t(L), uint32_t(y)), border) << y;
            EXPECT_EQ(p.At(uint32_t(L - 1), uint32_t(y)), 0xFF000000u);
            // Glyphs may cover the right-hand outline when the text overflows, so for those cases
            // just the bottom row, y == B, is compared there.
            if (!textInside && y != B) continue;
            EXPECT_EQ(p.At(uint32_t(R), uint32_t(y)), border) << y;
            EXPECT_EQ(p.At(uint32_t(R + 1), uint32_t(y)), 0xFF000000u);
        }
        for (int32_t x = L; x <= R; ++x) {
            EXPECT_EQ(p.At(uint32_t(x), uint32_t(B)), border) << x;
            EXPECT_EQ(p.At(uint32_t(x), uint32_t(B + 1)), 0xFF000000u) << x;
        }
        // the column between the outline and the text is the box's own colour
        for (int32_t y = T + 1; y < B; ++y) EXPECT_EQ(p.At(uint32_t(L + 1), uint32_t(y)), box) << y;
        // white glyphs from 2 pixels inside the left edge on
        TRect white = Bound(p, [](uint32_t v) { return (v & 0xFFFFFF) > 0xC0C0C0 && (v & 0xFF) > 0xC0; });
        // Neither the outline 0x606060 nor the box 0x141414 passes the brightness test, so these
        // bounds belong to the glyphs. The small tolerance leaves room for the blank margin of the
        // first letter.
        EXPECT_GE(white.Left, L + 2);
        EXPECT_LE(white.Left, L + 4);
        EXPECT_LE(white.Right, m.Right + 2);
    }
}

TEST_F(DirectXText, ShadowSitsAtTheRectangleAndTheTextAtTheOffset) {
    TKWDirectXText* text = KWDirectXText(*Dx);
    const TRect r{40, 50, 300, 100};
    // Both kinds of font take part, since the placement has to come out the same for each.
    for (bool d3dx : {false, true}) {
        text->SetWriteFont(d3dx ? text->DirectXFont() : text->DefaultFont());
        Dx->ClearTarget(0xFF000000);
        // A text colour with zero alpha leaves just the red shadow visible, which gives the
        // reference position for the second drawing.
        text->RenderTextColorShadow(u"Shade", r, 0, 0x00000000, 0xFFFF0000, TPoint{0, 0}, nullptr, false);
        TRect shadowOnly = Bound(Shown(), [](uint32_t v) { return (v >> 16 & 0xFF) > 0x80; });
        ASSERT_GT(shadowOnly.Right - shadowOnly.Left, 20);
        Dx->ClearTarget(0xFF000000);
        text->RenderTextColorShadow(u"Shade", r, 0, 0xFF00FF00, 0xFFFF0000, TPoint{1, 1}, nullptr, false);
        TPicture p = Shown();
        TRect green = Bound(p, [](uint32_t v) { return (v >> 8 & 0xFF) > 0x80; });
        TRect red = Bound(p, [](uint32_t v) { return (v >> 16 & 0xFF) > 0x80; });
        // The offset {1, 1} moves the green text one pixel right and down from where the shadow
        // stood alone.
        EXPECT_EQ(green, (TRect{shadowOnly.Left + 1, shadowOnly.Top + 1, shadowOnly.Right + 1, shadowOnly.Bottom + 1}))
            << d3dx;
        // Only the left and top edges of the shadow are compared, because the shifted green text
        // may cover its right and bottom edges.
        EXPECT_EQ(red.Left, shadowOnly.Left) << d3dx;
        EXPECT_EQ(red.Top, shadowOnly.Top) << d3dx;
    }
}

TEST_F(DirectXText, MeasuringAndNoFont) {
    TKWDirectXText* text = KWDirectXText(*Dx);
    // character by character with the D3DX font: a character of no width counts FontHeight
    text->SetWriteFont(text->DirectXFont());
    std::vector<TRect> chars;
    // U+200B is a zero-width space, so the middle one of the three characters has no advance of
    // its own.
    TRect all = text->GetTextRectW(u"A\u200BB", chars);
    ASSERT_EQ(chars.size(), 3u);
    EXPECT_EQ(chars[1].Right - chars[1].Left, Dx->FontHeight());
    // The total width is the sum of the characters, with the font height standing in for the
    // middle one.
    EXPECT_EQ(all.Right, (chars[0].Right - chars[0].Left) + Dx->FontHeight() + (chars[2].Right - chars[2].Left));
    EXPECT_GT(all.Bottom, 0);
    // the float form reports the occupied rectangle
    TKWDXRect r(10, 10, 200, 100);
    text->SetWriteFont(text->DefaultFont());
    Dx->ClearTarget(0xFF000000);
    // The rectangle is passed in as 10 to 200 and comes back narrowed to the text, so its right
    // edge drops below 100 while the left edge stays at 10.
    text->RenderTextColorCalc(u"Calc", r, 0, true, 0xFFFFFFFF, KWTextBackColor, KWTextBackBorder);
    EXPECT_EQ(r.Left(), 10);
    EXPECT_LT(r.Right(), 100);
    EXPECT_FLOAT_EQ(r.Width(), text->GetTextRect(u"Calc", TKWDXRect(10, 10, 200, 100), 0).Width());
    // an identifier that names no font: nothing at all
    text->SetWriteFont(12345);
    EXPECT_EQ(text->GetTextRect(u"x", TKWDXRect(0, 0, 100, 100), 0), TKWDXRect(0, 0, 0, 0));
    Dx->ClearTarget(0xFF000000);
    text->RenderText(u"x", TRect{0, 0, 100, 100}, 0, true);
    TPicture p = Shown();
    // The box was asked for as well, so an untouched black picture shows that an unknown font
    // suppresses the box along with the text.
    EXPECT_TRUE(std::all_of(p.Pixels.begin(), p.Pixels.end(), [](uint32_t v) { return v == 0xFF000000; }));
    // malformed text with the glyph-cache font draws no glyph
    text->SetWriteFont(text->DefaultFont());
    Dx->ClearTarget(0xFF000000);
    // 0xD801 is the first half of a surrogate pair with no second half, so the UTF-16 is
    // ill-formed. The valid letters in front of it are not drawn either, and no box is asked for
    // that could hide this.
    text->RenderText(std::u16string(u"ab") + char16_t(0xD801), TRect{0, 0, 100, 100}, 0, false);
    p = Shown();
    EXPECT_TRUE(std::all_of(p.Pixels.begin(), p.Pixels.end(), [](uint32_t v) { return v == 0xFF000000; }));
}

// The level sizes of a texture and whether any texel passes a test.
struct TTextureFacts {
    // Zeros mean that the ID led to no texture.
    uint32_t Width = 0, Height = 0, Levels = 0;
    bool Any = false;
};
// The sizes are filled in before the lock, so a texture that cannot be locked still reports them,
// with Any left false. A false Any is therefore no proof on its own that the texels were read.
TTextureFacts Facts(TKWDirectXResourceMgr& AMgr, int32_t AID, const std::function<bool(uint32_t)>& ATest) {
    TTextureFacts f;
    TKWDirectXTexture* t = AMgr.GetTexture(AID);
    if (!t || !t->Texture) return f;
    D3DSURFACE_DESC d;
    t->Texture->GetLevelDesc(0, &d);
    f.Width = d.Width, f.Height = d.Height, f.Levels = t->Texture->GetLevelCount();
    D3DLOCKED_RECT lr;
    if (t->Texture->LockRect(0, &lr, nullptr, D3DLOCK_READONLY) != D3D_OK) return f;
    // Rows are stepped by Pitch, which may exceed Width * 4. The loops end through their condition
    // rather than a return, so the unlock below is reached after a hit too.
    for (uint32_t y = 0; y < d.Height && !f.Any; ++y)
        for (uint32_t x = 0; x < d.Width && !f.Any; ++x)
            f.Any = ATest(reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(lr.pBits) +
                                                            size_t(y) * size_t(lr.Pitch))[x]);
    t->Texture->UnlockRect(0);
    return f;
}

TEST_F(DirectXText, BuiltInTexturesFollowTheLoadFlag) {
    // With the flag off, the privacy and obsolete pictures are still made, while the camera,
    // server and branding ones stay at -1.
    TKWDirectXText always(*Dx, false);
    EXPECT_GE(always.PrivacyZoneTextureID(), 0);
    EXPECT_GE(always.ObsoleteTextureID(), 0);
    EXPECT_GE(always.PrevHObsoleteTextureID(), 0);
    EXPECT_GE(always.PrevVObsoleteTextureID(), 0);
    for (int32_t id : {always.CameraWaitForTextureID(), always.CameraNoDataTextureID(), always.CameraNoImageTextureID(),
                       always.CameraLostTextureID(), always.ServerLostTextureID(), always.BralvinoTextureID(),
                       always.EPTZStatusID(), always.QDTPanelLogoID()})
        EXPECT_EQ(id, -1);

    TKWDirectXText all(*Dx, true);
    EXPECT_GE(all.CameraWaitForTextureID(), 0);
    EXPECT_GE(all.CameraNoDataTextureID(), 0);
    EXPECT_GE(all.CameraNoImageTextureID(), 0);
    EXPECT_GE(all.CameraLostTextureID(), 0);
    EXPECT_GE(all.ServerLostTextureID(), 0);
    // no branding data here: every OEM picture is missing
    for (int32_t id : {all.BralvinoTextureID(), all.EPTZStatusID(), all.DPTZStatusID(), all.RunningManID(),
                       all.PeopleID(), all.TrashID(), all.TrafficStripeTextureID(), all.QDTPanelLogoID()})
        EXPECT_EQ(id, -1);
    EXPECT_EQ(all.QDTPanelLogoSize(), (TSize{0, 0}));

    // "Privacy Zone": 256 x 256 with 3 levels, red text on its dark ground
    TTextureFacts privacy =
        Facts(Mgr, all.PrivacyZoneTextureID(), [](uint32_t v) { return (v >> 16 & 0xFF) > 0x90 && (v & 0xFF) < 0x40; });
    // Three levels here mean 256, 128 and 64, not a chain down to 1.
    EXPECT_EQ(privacy.Width, 256u);
    EXPECT_EQ(privacy.Levels, 3u);
    EXPECT_TRUE(privacy.Any);
    EXPECT_EQ(Facts(Mgr, all.CameraWaitForTextureID(), [](uint32_t) { return true; }).Width, 512u);
    // "Camera lost": the keyed ground keeps alpha 225, the red text is opaque
    auto lost = [&](const std::function<bool(uint32_t)>& t) { return Facts(Mgr, all.CameraLostTextureID(), t); };
    EXPECT_EQ(lost([](uint32_t) { return true; }).Width, 512u);
    EXPECT_TRUE(lost([](uint32_t v) { return v >> 24 == 225 && (v & 0xFFFFFF) == 0x202020; }).Any);
    EXPECT_TRUE(lost([](uint32_t v) { return v >> 24 == 255 && (v >> 16 & 0xFF) > 0xC0; }).Any);
    // No texel may have an alpha between the two expected values, which would show a half-keyed
    // edge around the letters.
    EXPECT_FALSE(lost([](uint32_t v) { return v >> 24 != 225 && v >> 24 != 255; }).Any);
}

// A PNG of a size, opaque blue.
std::vector<uint8_t> Png(int32_t AWidth, int32_t AHeight) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, AWidth, AHeight);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0, 0, 1);
    cairo_paint(cr);
    cairo_destroy(cr);
    std::vector<uint8_t> bytes;
    // Cairo hands the file over in pieces, and the callback appends each to the vector passed as
    // its context. It cannot capture anything, because cairo takes a plain function pointer.
    cairo_surface_write_to_png_stream(
        s,
        [](void* c, const unsigned char* d, unsigned int n) {
            static_cast<std::vector<uint8_t>*>(c)->insert(static_cast<std::vector<uint8_t>*>(c)->end(), d, d + n);
            return CAIRO_STATUS_SUCCESS;
        },
        &bytes);
    cairo_surface_destroy(s);
    return bytes;
}

TEST_F(DirectXText, OEMPicturesBecomeTexturesOfTheirSizes) {
    IKWDataPtr tree = CreateKWData();
    IKWDataPtr pictures = tree->WriteKWData("Pictures");
    auto add = [&](const char* AName, int32_t AWidth, int32_t AHeight) {
        IKWDataPtr p = pictures->AddKWData();
        p->WriteString("Name", AName);
        p->WriteText("Extension", ".png");
        std::vector<uint8_t> png = Png(AWidth, AHeight);
        p->WriteRawData("Data", png.data(), int32_t(png.size()));
    };
    add("EPTZIcon", 20, 20);
    add("people", 300, 200);
    add("QDTPanelLogo", 100, 30);
    // Declared before the layer and therefore destroyed after it, so the branding handler is there
    // for the layer's whole life.
    TKWClientOEMHandler oem(tree, false);
    TKWDirectXText layer(*Dx, true, &oem);
    // This predicate matches nothing, as just the sizes are wanted from Facts here.
    auto none = [](uint32_t) { return false; };
    TTextureFacts eptz = Facts(Mgr, layer.EPTZStatusID(), none), people = Facts(Mgr, layer.PeopleID(), none),
                  logo = Facts(Mgr, layer.QDTPanelLogoID(), none);
    // default-pool textures are read by drawing them
    auto shown = [&](int32_t AID) {
        // A 16 x 16 quad in plain white shows the texture unchanged, and its middle pixel is
        // sampled, away from the filtered edges.
        Dx->ClearTarget(0xFF000000);
        Dx->SetTextureID(AID);
        testing::TScreenVertex v[4];
        testing::ScreenQuad(v, 0, 0, 16, 16, 0xFFFFFFFF);
        Dx->D3DDevice()->SetFVF(testing::SCREEN_FVF);
        Dx->D3DDevice()->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(testing::TScreenVertex));
        Dx->SetTexture(nullptr);
        return Shown().At(8, 8);
    };
    EXPECT_EQ(eptz.Width, 32u);
    EXPECT_EQ(shown(layer.EPTZStatusID()), 0xFF0000FFu);
    EXPECT_EQ(people.Width, 256u);
    EXPECT_EQ(people.Height, 256u);
    // the panel logo: its size up to powers of two, a full mip chain, and the picture's own size
    EXPECT_EQ(logo.Width, 128u);
    EXPECT_EQ(logo.Height, 32u);
    // A full chain for 128 x 32 follows the longer side: 128, 64, 32, 16, 8, 4, 2, 1.
    EXPECT_EQ(logo.Levels, 8u);
    EXPECT_EQ(layer.QDTPanelLogoSize(), (TSize{100, 30}));
    EXPECT_EQ(layer.DPTZStatusID(), -1);
    // the pictures' bytes stay with the layer: a reset decodes them again
    ComPtr<IKWDirect3DDevice9Ext> ext;
    Dx->D3DDevice()->QueryInterface(IKWDirect3DDevice9Ext::IID, reinterpret_cast<void**>(ext.ReleaseAndGetAddressOf()));
    // Marks the device as lost by hand, so TestLost goes through a real reset. Direct3D 9 requires
    // default-pool textures to be released for that, so a blue pixel afterwards means the icon was
    // built again.
    ext->MarkLost();
    EXPECT_EQ(Dx->TestLost(), TKWDirectXLostResult::dxResetOk);
    EXPECT_EQ(shown(layer.EPTZStatusID()), 0xFF0000FFu);
}

// A picture collection that has only "Stop": a 4 x 2 red picture.
class TStopOnly : public TInterfacedObject, public IKWVCLImageRequest {
    KW_INTERFACES(TInterfacedObject, IKWVCLImageRequest)
public:
    // Any other name gets null, which the test below expects to end as texture ID -1.
    IKWImagePtr RequestImage(const std::string& AName) override {
        if (AName != "Stop") return nullptr;
        IKWImagePtr p = CreateKWImageBySizeInPixels(TKWPixelFormat::pfRGB, 4, 2);
        // The four bytes are blue, green, red and alpha in memory, which read as the little-endian
        // value 0xFFFF0000, opaque red.
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < 4; ++x) memcpy(p->GetPixelPtr(x, y), "\x00\x00\xFF\xFF", 4);
        return p;
    }
    IKWImagePtr RequestBitmap(const std::string& AName) override { return RequestImage(AName); }
};

TEST_F(DirectXText, SharedPicturesComeFromTheImageLink) {
    const TGUID id = GVCLImageLink()->AddLink(Create<TStopOnly, IKWVCLImageRequest>(), iltBasic);
    TKWDirectXText layer(*Dx, false);
    // Removing the link right after construction shows that the layer fetches its shared pictures
    // in the constructor and needs no link later.
    GVCLImageLink()->RemoveLink(id);
    EXPECT_EQ(layer.GlobalTextures()[0], -1);  // "Jump_WhenAppear" is not in the collection
    EXPECT_EQ(layer.GlobalTextures()[1], -1);
    ASSERT_GE(layer.GlobalTextures()[2], 0);
    // The predicate looks for a texel that is not opaque red, so a false Any stands for a picture
    // that is red throughout.
    TTextureFacts stop = Facts(Mgr, layer.GlobalTextures()[2], [](uint32_t v) { return v != 0xFFFF0000; });
    EXPECT_EQ(stop.Width, 4u);
    EXPECT_EQ(stop.Height, 2u);
    EXPECT_FALSE(stop.Any);
    EXPECT_EQ(Mgr.GetTexture(layer.GlobalTextures()[2])->Pool, D3DPOOL_MANAGED);
}

TEST_F(DirectXText, FontCachesAreSavedAsPictures) {
    TKWDirectXText* text = KWDirectXText(*Dx);
    // Draws first so that the default font's cache holds some glyphs when it is saved.
    text->RenderText(u"cache me", TRect{0, 0, 200, 40}, 0, false);
    const std::string dir = ::testing::TempDir() + "kw_font_caches";
    // Leftovers of an earlier run would otherwise satisfy the checks below.
    std::filesystem::remove_all(dir);
    text->DebugSaveFontCaches(dir);
    const std::string base = dir + "/Cache-" + std::to_string(text->DefaultFont());
    std::ifstream png(base + ".png", std::ios::binary), bmp(base + ".bmp", std::ios::binary);
    char sig[8] = {};
    png.read(sig, 8);
    // A PNG signature begins with the byte 0x89, so the letters are compared from the second byte
    // on.
    EXPECT_EQ(std::string(sig + 1, 3), "PNG");
    char bm[2] = {};
    bmp.read(bm, 2);
    EXPECT_EQ(std::string(bm, 2), "BM");
}

}  // namespace
}  // namespace kw
