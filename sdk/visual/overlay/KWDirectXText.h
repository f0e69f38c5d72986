#pragma once
// Text on video and the built-in textures of a device. Each device has one text layer (made on
// first use, gone with the device): the write font that text operations draw with (initially the
// default glyph-cache font, "Arial" 15 weight 900), the D3DX font ("Arial" 15 weight 700), and
// the textures display code draws by identifier: status texts rendered at start-up ("Camera
// lost", "Out of date" ...), pictures of the OEM branding data and the image link's shared
// pictures. Font and texture identifiers belong to the registered resource manager; -1 is none.
//
// Threads: the device's drawing thread.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "clientcommon/media/KWRect.h"
#include "platform/Classes.h"
#include "platform/Types.h"
#include "platform/d3d9/D3DX9.h"

namespace kw {

class TKWDirectX;
class TKWClientOEMHandler;
class IKWVCLImageTextureDevice;
template <class T>
class IPtr;

// The font's wide DrawText with the sprite (may be null): the text height, 0 on failure.
int32_t DrawText(ID3DXFont* AFont, ID3DXSprite* ASprite, const std::u16string& AString, TRect& ARect, uint32_t AFormat,
                 uint32_t AColor);
int32_t DrawText(ID3DXFont* AFont, ID3DXSprite* ASprite, const std::u16string& AString, uint32_t AFormat,
                 uint32_t AColor);

inline constexpr uint32_t KWTextBackColor = 0xA0202020;
inline constexpr uint32_t KWTextBackBorder = 0xFF606060;

class TKWDirectXText {
public:
    // ALoadTextures false makes only the textures every device needs (privacy, "Out of date").
    // The OEM pictures come from AOEM, or from the process's branding handler when it is nil.
    TKWDirectXText(TKWDirectX& ADirectX, bool ALoadTextures, const TKWClientOEMHandler* AOEM = nullptr);
    ~TKWDirectXText();
    TKWDirectXText(const TKWDirectXText&) = delete;
    TKWDirectXText& operator=(const TKWDirectXText&) = delete;

    int32_t WriteFont() const { return FWriteFontID; }
    // Clients set one of their own fonts around their text calls and restore it afterwards.
    void SetWriteFont(int32_t AFontID) { FWriteFontID = AFontID; }
    int32_t DefaultFont() const { return FFontID; }
    int32_t DirectXFont() const { return FDirectXFontID; }

    // The rectangle the text needs when laid out in TextRect; (0, 0, 0, 0) without a write font.
    TKWDXRect GetTextRect(const std::u16string& Text, const TKWDXRect& TextRect, uint32_t Format);
    // Character by character with the write font's D3DX font; a character of no width counts as
    // FontHeight wide. The result is (0, 0, sum of widths, largest height).
    TRect GetTextRectW(const std::u16string& Text, std::vector<TRect>& ACharRects);
    // White text 2 pixels in from the left; with PaintBackground a 0xA0202020 box outlined in
    // 0xFF606060 from the text's left to 3 pixels past the smaller of its end and TextRect's right.
    void RenderText(const std::u16string& Text, const TRect& TextRect, uint32_t Format, bool PaintBackground,
                    bool ACropRect = false);
    void RenderTextColor(const std::u16string& Text, const TRect& TextRect, uint32_t Format, bool PaintBackground,
                         uint32_t ATextColor, uint32_t ABackColor, uint32_t ABackBorder, bool ARenderText,
                         ID3DXSprite* ASprite, bool ACropRect);
    // The shadow at TextRect, the text at TextRect + AShadowOffset.
    void RenderTextColorShadow(const std::u16string& Text, const TRect& TextRect, uint32_t Format, uint32_t ATextColor,
                               uint32_t AShadowColor, TPoint AShadowOffset, ID3DXSprite* ASprite, bool ACropRect);
    // As RenderTextColor on a float rectangle; TextRect becomes the rectangle the text occupies.
    void RenderTextColorCalc(const std::u16string& Text, TKWDXRect& TextRect, uint32_t Format, bool PaintBackground,
                             uint32_t ATextColor, uint32_t ABackColor, uint32_t ABackBorder);
    // Every glyph cache of the device's fonts into ADir + "Cache-" + font identifier (.bmp, .png).
    void DebugSaveFontCaches(const std::string& ADir);

    // Built-in textures.
    int32_t CameraWaitForTextureID() const { return FWaitForTextureID; }
    int32_t CameraNoDataTextureID() const { return FNoDataTextureID; }
    int32_t CameraNoImageTextureID() const { return FNoImageTextureID; }
    int32_t CameraLostTextureID() const { return FCamLostTextureID; }
    int32_t ServerLostTextureID() const { return FServerLostTextureID; }
    int32_t PrivacyZoneTextureID() const { return FPrivacyTextureID; }
    int32_t ObsoleteTextureID() const { return FObsoleteTextureID; }
    int32_t PrevHObsoleteTextureID() const { return FPrevHObsoleteTextureID; }
    int32_t PrevVObsoleteTextureID() const { return FPrevVObsoleteTextureID; }
    int32_t BralvinoTextureID() const { return FBralvinoLogoID; }
    // The control shows its waiting picture in place of the logo.
    void SetBralvinoTextureID(int32_t AID) { FBralvinoLogoID = AID; }
    int32_t EPTZStatusID() const { return FEPTZStatusID; }
    int32_t DPTZStatusID() const { return FDPTZStatusID; }
    int32_t RunningManID() const { return FRunningManID; }
    int32_t ReducedFPSStatusID() const { return FReducedFPSStatusID; }
    int32_t RecordingStatusID() const { return FRecordingStatusID; }
    int32_t PeopleID() const { return FPeopleID; }
    int32_t TrashID() const { return FTrashID; }
    int32_t TrafficStripeTextureID() const { return FTrafficStripeTextureID; }
    int32_t QDTPanelLogoID() const { return FQDTPanelLogoID; }
    TSize QDTPanelLogoSize() const { return FQDTPanelLogoSize; }
    // "Jump_WhenAppear", "Jump_WhenStopped", "Stop" from the image link; -1 where it has none.
    const std::array<int32_t, 3>& GlobalTextures() const { return FGlobalTextures; }

private:
    struct TFontRef;
    // AOEM nil: the process's branding handler.
    void LoadTextures(bool AJustAlwaysNeed, const TKWClientOEMHandler* AOEM);
    void LoadGlobalTextures();
    // The write font's entry and scale; false without one.
    bool WriteFontOf(TFontRef& AFont);
    void DrawBox(const TRect& ABox, uint32_t ABackColor, uint32_t ABackBorder);
    // Pixels [Left, Right) x [Top, Bottom); the outline on the edge pixels Left..Right, Top..Bottom.
    void FillBox(const TRect& ABox, uint32_t AColor);
    void OutlineBox(const TRect& ABox, uint32_t AColor);

    TKWDirectX& FDirectX;
    int32_t FWriteFontID = -1, FFontID = -1, FDirectXFontID = -1;
    int32_t FWaitForTextureID = -1, FNoDataTextureID = -1, FNoImageTextureID = -1, FCamLostTextureID = -1,
            FServerLostTextureID = -1;
    int32_t FPrivacyTextureID = -1, FObsoleteTextureID = -1, FPrevHObsoleteTextureID = -1, FPrevVObsoleteTextureID = -1;
    int32_t FBralvinoLogoID = -1, FEPTZStatusID = -1, FDPTZStatusID = -1, FRunningManID = -1, FReducedFPSStatusID = -1;
    int32_t FRecordingStatusID = -1, FPeopleID = -1, FTrashID = -1, FTrafficStripeTextureID = -1, FQDTPanelLogoID = -1;
    TSize FQDTPanelLogoSize{0, 0};
    std::array<int32_t, 3> FGlobalTextures{-1, -1, -1};
    // The OEM pictures' bytes, which their textures are decoded from again after a reset.
    std::vector<std::unique_ptr<TMemoryStream>> FStreams;
};

// The device's text layer, made on first use with the built-in textures every device has, or all
// of them when ALoadTextures. Nil for a device without a registered resource manager.
TKWDirectXText* KWDirectXText(TKWDirectX& ADirectX, bool ALoadTextures = true);

// The image link's side of a texture request on ADirectX: textures of the registered manager.
IPtr<IKWVCLImageTextureDevice> KWImageTextureDevice(TKWDirectX& ADirectX);

}  // namespace kw
