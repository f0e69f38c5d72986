#pragma once
// Branding of the video library: an integrator replaces its on-video icons and logo and adds
// texts, colours and sounds. The branding data is a sealed data-tree file ("/ClientData.kwe" in
// the data folder, common/crypto/KWEncryptedKWData.h) that the handler loads and serves by name.
// Pictures keep their file bytes (the device textures are made from them) and, where the
// extension allows, a decoded 32-bit bitmap (platform/WinBitmap.h) and their resolution.
//
// Tree form: "Texts" {name: text}, "Colors" {name: integer}, "Pictures" [{"CheckResOnReplace",
// "Name", "Extension", "Data"}], "Sounds" [{"Name", "Data"}].
//
// A missing, unreadable or undecryptable file leaves the handler empty but usable (the failure
// is one debug line): every lookup then gives nothing, an empty text or 0. Created and used on the
// user-interface thread; no locks.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/KWData.h"
#include "platform/ExtCtrls.h"
#include "platform/Types.h"
#include "platform/WinBitmap.h"

namespace kw {

class TKWClientOEMHandler;

// The largest picture decoded into a bitmap; larger ones keep their bytes only.
inline constexpr int32_t kMaxOEMPictureSide = 8192;
inline constexpr int64_t kMaxOEMPicturePixels = int64_t(16) << 20;

class TKWPicture {
public:
    // From the picture form.
    TKWPicture(TKWClientOEMHandler* AHandler, const IKWDataPtr& AData);
    // Name and extension from the file; its bytes are read and decoded. A file that cannot be
    // read leaves the picture without bytes.
    TKWPicture(TKWClientOEMHandler* AHandler, const std::string& AName, const std::string& AFileName);
    ~TKWPicture();
    TKWPicture(const TKWPicture&) = delete;
    TKWPicture& operator=(const TKWPicture&) = delete;

    // The picture form.
    IKWDataPtr SaveToKWData() const;
    // Drops bitmap and bytes and reads the form. The picture named "companylogo" (any case) takes
    // the bytes of DataPath() + "/Display/CompanyLogo.jpg" instead when that file exists.
    void LoadFromKWData(const IKWDataPtr& AData);
    void AssignFlags(const TKWPicture& APicture) { FCheckResOnReplace = APicture.FCheckResOnReplace; }

    // The icon of an ".ico" picture, a 32-bit bitmap with its alpha; 0 otherwise.
    HBITMAP Icon() const { return FIcon; }
    const std::string& Name() const { return FName; }
    void SetName(const std::string& AName) { FName = AName; }
    // 0 when nothing was decoded.
    HBITMAP Bitmap() const { return FBitmap; }
    // The file's bytes; nil when the picture has none.
    const std::vector<uint8_t>* Stream() const { return FHasStream ? &FStream : nullptr; }
    const std::string& Extension() const { return FExtension; }
    TSize Resolution() const { return FResolution; }
    bool CheckResOnReplace() const { return FCheckResOnReplace; }
    void SetCheckResOnReplace(bool AValue) { FCheckResOnReplace = AValue; }

private:
    void DropDecoded();
    // Decodes the bytes by their extension; a failure leaves no bitmap or icon.
    void Decode();

    HBITMAP FIcon = 0;
    std::string FName;
    HBITMAP FBitmap = 0;
    std::vector<uint8_t> FStream;
    bool FHasStream = false;
    TKWClientOEMHandler* FHandler;
    std::string FExtension;
    TSize FResolution;
    bool FCheckResOnReplace = false;
};

class TKWClientOEMHandler {
public:
    // Reads the sealed file when it exists (with the 2048-bit key record of common/crypto/KWKeys.h).
    TKWClientOEMHandler(const std::string& AFileName, bool AForceCreateBitmap);
    TKWClientOEMHandler(const IKWDataPtr& AData, bool AForceCreateBitmap);
    ~TKWClientOEMHandler();
    TKWClientOEMHandler(const TKWClientOEMHandler&) = delete;
    TKWClientOEMHandler& operator=(const TKWClientOEMHandler&) = delete;

    bool ForceCreateBitmap() const { return FForceCreateBitmap; }
    // The company header: 1280 x 32, the product title in black on white, left and bottom aligned.
    HBITMAP Logo() const { return FLogo; }

    int32_t TextCount() const { return int32_t(FTexts.size()); }
    int32_t ColorCount() const { return int32_t(FColors.size()); }
    int32_t SoundCount() const { return int32_t(FSounds.size()); }
    int32_t PictureCount() const { return int32_t(FPictures.size()); }

    // Names are matched exactly; the first entry of a name wins. Changes keep the entry's place.
    void AddText(const std::string& AName, const std::string& AText);
    std::string GetText(const std::string& AName) const;
    void RemoveText(const std::string& AName);
    void ChangeText(const std::string& AOldName, const std::string& ANewName, const std::string& AText);
    bool TestTextNameValid(const std::string& AName) const;
    std::string GetTextName(int32_t AIndex) const;

    void AddColor(const std::string& AName, int32_t AColor);
    int32_t GetColor(const std::string& AName) const;
    void RemoveColor(const std::string& AName);
    void ChangeColor(const std::string& AOldName, const std::string& ANewName, int32_t AColor);
    bool TestColorNameValid(const std::string& AName) const;
    std::string GetColorName(int32_t AIndex) const;
    // Keeps "Splitter" as a new entry "OldSplitter", then gives "Footer", "Splitter" and
    // "MainLightColor", where they exist, the light panel colour.
    void ClearColors();

    // Only when the file can be read; its bytes are kept.
    void AddSound(const std::string& AName, const std::string& AFileName);
    const std::vector<uint8_t>* GetSoundStream(const std::string& AName) const;
    void RemoveSound(const std::string& AName);
    void ChangeSound(const std::string& AName, const std::string& AFileName);
    void ChangeSoundName(const std::string& AOldName, const std::string& ANewName);
    bool TestSoundNameValid(const std::string& AName) const;
    std::string GetSoundName(int32_t AIndex) const;

    void AddPicture(const std::string& AName, const std::string& AFileName);
    void RemovePicture(const std::string& AName);
    void RemovePictureByIndex(int32_t AIndex);
    HBITMAP GetIcon(const std::string& AName) const;
    HBITMAP GetImage(const std::string& AName) const;
    const std::vector<uint8_t>* GetImageStream(const std::string& AName) const;
    HBITMAP GetImageByIndex(int32_t AIndex) const;
    bool GetPictureResCheck(const std::string& AName) const;
    void SetPictureResCheck(const std::string& AName, bool AResCheck);
    // The resolution; (0, 0) for a name not in the list.
    TSize GetImageStreamSize(const std::string& AName) const;
    // Replaces the named picture by the file's, keeping its flags and place. With
    // ACheckResIfNeed a picture that asks for it keeps its resolution: a file of another size is
    // refused with the warning box "Replace denied! You must set the same resolution image. (WxH)"
    // (a debug line in builds without message boxes) and false.
    bool ChangePicture(const std::string& AName, const std::string& AFileName, bool ACheckResIfNeed);
    void ChangePictureName(const std::string& AOldName, const std::string& ANewName);
    bool TestPictureNameValid(const std::string& AName) const;
    std::string GetPictureName(int32_t AIndex) const;
    const TKWPicture* GetPicture(const std::string& AName) const;
    // The named picture's bitmap into the image control; a name without a bitmap empties it.
    void AssignImage(TImage& AImage, const std::string& AName) const;
    // The footer in the button-face colour, painting its own background; the picture
    // "CompanyHeader32" into the image.
    void SetBaseFooterAndLogo(TPanel& AFooter, TImage& AImage) const;

    IKWDataPtr SaveToKWData() const;
    // Nothing for nil; otherwise every list is emptied and read from the tree (Texts, Colors,
    // Pictures, Sounds). Items of the wrong type and sounds that cannot be read are skipped; the
    // tree is only read.
    void LoadFromKWData(const IKWDataPtr& AData);

private:
    void CreateNewCompanyHeader();
    int32_t PictureIndex(const std::string& AName) const;

    HBITMAP FLogo = 0;
    std::vector<std::pair<std::string, std::string>> FTexts;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> FSounds;
    std::vector<std::pair<std::string, int32_t>> FColors;
    std::vector<std::pair<std::string, std::unique_ptr<TKWPicture>>> FPictures;
    bool FForceCreateBitmap;
};

// The process-wide handler over DataPath() + "/ClientData.kwe", made on first call; freed at exit.
TKWClientOEMHandler& KWClientOEMHandler();

}  // namespace kw
