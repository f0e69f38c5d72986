/*
 * Keeps the client's branding, named texts, colours, sounds and pictures, read from an encrypted
 * file or a tree and saved back as a tree. The four lists share their lookup helpers, in which the
 * first entry of a name answers. A picture keeps its source bytes and, by its extension, decodes
 * them into a bitmap or icon it owns. While decoding it asks its handler whether bitmaps are
 * forced, so that flag must be set before pictures are loaded. The decoders return 0 for input
 * they refuse, and the picture then has its bytes alone.
 */
#include "sdk/visual/overlay/KWClientOEM.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

extern "C" {
#include <jpeglib.h>
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "clientcommon/media/KWAVCodec.h"
#include "common/KWDebugOutput.h"
#include "common/crypto/KWEncryptedKWData.h"
#include "platform/Dialogs.h"
#include "platform/d3d9/D3DX9.h"
#include "sdk/visual/overlay/KWOutlinedText.h"
#include "sdk/visual/overlay/KWTreeItems.h"
#include "sdk/visual/render/KWDirectX.h"
#include "sdk/visual/render/KWDisplayUtils.h"

namespace kw {

namespace {

constexpr const char* kProductTitle = "Bralvino Video";

// The sides arrive as 64-bit values and are bounded before they are multiplied, so the product
// cannot overflow; zero and negative sizes from a damaged header are refused here too.
bool SizeAllowed(int64_t AWidth, int64_t AHeight) {
    return AWidth > 0 && AHeight > 0 && AWidth <= kMaxOEMPictureSide && AHeight <= kMaxOEMPictureSide &&
           AWidth * AHeight <= kMaxOEMPicturePixels;
}

// No value means the path is missing, is no regular file or failed while being read; an empty file
// gives a value with no bytes. The test for a regular file comes first because some systems let a
// directory be opened as a stream.
std::optional<std::vector<uint8_t>> ReadFileBytes(const std::string& AFileName) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(AFileName, ec)) return std::nullopt;
    std::ifstream in(AFileName, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

// Keeps the dot and the case, so "Logo.JPG" gives ".JPG"; Decode lowers the case before it
// compares.
std::string FileExtension(const std::string& AFileName) {
    return std::filesystem::path(AFileName).extension().string();
}

// ---- Decoders: each gives a 32-bit bitmap (B, G, R, A, top row first) or 0.

struct TJpegError {
    // Must stay the first member: libjpeg knows just this part, and JpegFail casts its address
    // back to the whole TJpegError to find Jump.
    jpeg_error_mgr Manager;
    std::jmp_buf Jump;
};

// libjpeg requires that error_exit does not return, so this jumps back to the setjmp in
// DecodeJpeg, which cleans up.
[[noreturn]] void JpegFail(j_common_ptr AInfo) {
    std::longjmp(reinterpret_cast<TJpegError*>(AInfo->err)->Jump, 1);
}
// Drops warnings instead of printing them; libjpeg goes on after a warning, so a slightly damaged
// picture can still give a bitmap.
void JpegQuiet(j_common_ptr, int) {}

HBITMAP DecodeJpeg(const std::vector<uint8_t>& ABytes) {
    if (ABytes.empty()) return 0;
    jpeg_decompress_struct info{};
    TJpegError error{};
    info.err = jpeg_std_error(&error.Manager);
    error.Manager.error_exit = JpegFail;
    error.Manager.emit_message = JpegQuiet;
    // volatile because it is set after setjmp and read after a longjmp; without it the value there
    // would be indeterminate, and the bitmap could leak.
    volatile HBITMAP bitmap = 0;
    // A failing libjpeg call below ends up here. The jump runs no destructors, so no object that
    // needs one may be created between this point and the end of decoding.
    if (setjmp(error.Jump)) {
        jpeg_destroy_decompress(&info);
        if (bitmap) DeleteObject(bitmap);
        return 0;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, ABytes.data(), static_cast<unsigned long>(ABytes.size()));
    jpeg_read_header(&info, TRUE);
    // Must follow jpeg_read_header, which sets a default output colour space of its own.
    info.out_color_space = JCS_EXT_BGRA;
    // Checked before jpeg_start_decompress, so that a header claiming a huge picture costs neither
    // the decoder's working buffers nor a bitmap.
    if (!SizeAllowed(info.image_width, info.image_height)) {
        jpeg_destroy_decompress(&info);
        return 0;
    }
    jpeg_start_decompress(&info);
    bitmap = CreateDIBitmap32(int32_t(info.output_width), int32_t(info.output_height));
    if (!bitmap) {
        jpeg_destroy_decompress(&info);
        return 0;
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = BitmapScanLine(bitmap, int32_t(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return bitmap;
}

// One picture through FFmpeg's decoder of the format (BMP, PNG), converted to BGRA.
HBITMAP DecodeWithFFmpeg(const uint8_t* AData, size_t ASize, AVCodecID ACodec) {
    // av_new_packet takes an int and adds the padding to it, so the size must leave that much room
    // below INT32_MAX.
    if (ASize == 0 || ASize > size_t(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE) return 0;
    InitAVCodec();
    const AVCodec* codec = avcodec_find_decoder(ACodec);
    if (!codec) return 0;
    TAVCodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) return 0;
    // Makes FFmpeg refuse a picture with too many pixels before it allocates the frame;
    // SizeAllowed later adds the limit on each side.
    context->max_pixels = kMaxOEMPicturePixels;
    if (AVCodecOpen(context.get(), codec) < 0) return 0;
    TAVPacketPtr packet(av_packet_alloc());
    TAVFramePtr frame(av_frame_alloc());
    if (!packet || !frame || av_new_packet(packet.get(), int(ASize)) < 0) return 0;
    // Copied because FFmpeg's readers may run past the end of the input; av_new_packet provides
    // the padding for that.
    std::memcpy(packet->data, AData, ASize);
    if (avcodec_send_packet(context.get(), packet.get()) < 0) return 0;
    // A null packet marks the end of the stream, so a decoder that holds frames back gives out its
    // one picture now instead of asking for more data.
    avcodec_send_packet(context.get(), nullptr);
    if (avcodec_receive_frame(context.get(), frame.get()) < 0) return 0;
    if (!SizeAllowed(frame->width, frame->height)) return 0;
    SwsContext* scaler = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                                        frame->height, AV_PIX_FMT_BGRA, SWS_POINT, nullptr, nullptr, nullptr);
    if (!scaler) return 0;
    HBITMAP bitmap = CreateDIBitmap32(frame->width, frame->height);
    if (bitmap) {
        // The scaler fills the bitmap from its first row on at width * 4 bytes a row, which relies
        // on the rows lying top first without gaps.
        uint8_t* rows[4] = {BitmapScanLine(bitmap, 0), nullptr, nullptr, nullptr};
        int pitches[4] = {frame->width * 4, 0, 0, 0};
        sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, rows, pitches);
    }
    sws_freeContext(scaler);
    return bitmap;
}

uint32_t ReadLE32(const uint8_t* P) { return uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24; }
uint16_t ReadLE16(const uint8_t* P) { return uint16_t(P[0] | P[1] << 8); }

// The size in an icon file's first directory entry (0 stands for 256).
std::optional<TSize> IconSize(const std::vector<uint8_t>& ABytes) {
    // 22 bytes are the 6 of the file header and the 16 of the first entry, so this check also
    // covers the reads at 14 and 18 in DecodeIcon.
    if (ABytes.size() < 22 || ReadLE16(&ABytes[0]) != 0 || ReadLE16(&ABytes[2]) != 1 || ReadLE16(&ABytes[4]) < 1)
        return std::nullopt;
    return TSize{ABytes[6] ? ABytes[6] : 256, ABytes[7] ? ABytes[7] : 256};
}

// The first image of an icon file: a PNG, or a 32-bit device-independent bitmap with its alpha.
HBITMAP DecodeIcon(const std::vector<uint8_t>& ABytes) {
    if (!IconSize(ABytes)) return 0;
    const uint32_t size = ReadLE32(&ABytes[14]);
    const uint32_t offset = ReadLE32(&ABytes[18]);
    // offset is tested first and size against what remains, since a 32-bit sum could wrap:
    // 0xFFFFFFFF + 40 gives 39, which would pass for a file of 100 bytes. At least 40 bytes cover
    // the signature and the header fields read below.
    if (offset > ABytes.size() || size > ABytes.size() - offset || size < 40) return 0;
    const uint8_t* image = ABytes.data() + offset;
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (std::memcmp(image, kPng, 8) == 0) return DecodeWithFFmpeg(image, size, AV_CODEC_ID_PNG);
    const uint32_t header = ReadLE32(image);
    const int32_t width = int32_t(ReadLE32(image + 4));
    // A 32 x 32 icon states a height of 64. A negative height does not turn positive here, so
    // SizeAllowed refuses it.
    const int32_t height = int32_t(ReadLE32(image + 8)) / 2;  // the colour rows, then the mask's
    if (header < 40 || header > size || ReadLE16(image + 14) != 32 || !SizeAllowed(width, height)) return 0;
    const int64_t rowBytes = int64_t(width) * 4;
    // For 32 x 32 pixels, 32 * 4 * 32 = 4096 bytes must follow the header. The subtraction cannot
    // wrap, as header <= size was checked above.
    if (rowBytes * height > int64_t(size - header)) return 0;
    HBITMAP bitmap = CreateDIBitmap32(width, height);
    if (!bitmap) return 0;
    for (int32_t y = 0; y < height; ++y)  // bottom row first
        std::memcpy(BitmapScanLine(bitmap, height - 1 - y), image + header + y * rowBytes, size_t(rowBytes));
    return bitmap;
}

// The size in a DDS file's header.
std::optional<TSize> DdsSize(const std::vector<uint8_t>& ABytes) {
    // The header is 4 bytes of signature and 124 of structure, 128 in all; the height stands
    // before the width in it.
    if (ABytes.size() < 128 || std::memcmp(ABytes.data(), "DDS ", 4) != 0 || ReadLE32(&ABytes[4]) != 124)
        return std::nullopt;
    return TSize{int32_t(ReadLE32(&ABytes[16])), int32_t(ReadLE32(&ABytes[12]))};
}

// A DDS picture through a texture of the primary device: X8R8G8B8 at the picture's size, its
// level stretched into a render target and read back. Failures are reported as the device's
// errors and give no bitmap.
HBITMAP DecodeDdsOnDevice(const std::vector<uint8_t>& ABytes) {
    TKWDirectX* dx = KWDirectXManager() ? KWDirectXManager()->Primary() : nullptr;
    IDirect3DDevice9* dev = dx ? dx->D3DDevice() : nullptr;
    if (!dev || ABytes.empty() || ABytes.size() > UINT32_MAX) return 0;
    ComPtr<IDirect3DTexture9> texture;
    // D3DX_DEFAULT_NONPOW2 keeps the picture's own size, where D3DX_DEFAULT would round 100 x 60
    // up to 128 x 64. Each later step runs just while hr is D3D_OK, so the first failure reaches
    // the one error exit.
    HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(dev, ABytes.data(), uint32_t(ABytes.size()), D3DX_DEFAULT_NONPOW2,
                                                     D3DX_DEFAULT_NONPOW2, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT,
                                                     D3DX_FILTER_NONE, D3DX_DEFAULT, 0, nullptr, nullptr,
                                                     texture.ReleaseAndGetAddressOf());
    ComPtr<IDirect3DSurface9> level, target, copy;
    D3DSURFACE_DESC desc{};
    if (hr == D3D_OK) hr = texture->GetSurfaceLevel(0, level.ReleaseAndGetAddressOf());
    if (hr == D3D_OK) hr = level->GetDesc(&desc);
    if (hr == D3D_OK)
        hr = dev->CreateRenderTarget(desc.Width, desc.Height, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, true,
                                     target.ReleaseAndGetAddressOf(), nullptr);
    // A default-pool texture that is not dynamic cannot be locked, so its level goes to a render
    // target first, which GetRenderTargetData can copy into system memory.
    if (hr == D3D_OK) hr = dev->StretchRect(level.Get(), nullptr, target.Get(), nullptr, D3DTEXF_NONE);
    if (hr == D3D_OK)
        hr = dev->CreateOffscreenPlainSurface(desc.Width, desc.Height, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM,
                                              copy.ReleaseAndGetAddressOf(), nullptr);
    if (hr == D3D_OK) hr = dev->GetRenderTargetData(target.Get(), copy.Get());
    D3DLOCKED_RECT locked{};
    if (hr == D3D_OK) hr = copy->LockRect(&locked, nullptr, D3DLOCK_READONLY);
    if (hr != D3D_OK) {
        ShowDirectXErrorMessage(hr);
        return 0;
    }
    HBITMAP bitmap = SizeAllowed(int32_t(desc.Width), int32_t(desc.Height))
                         ? CreateDIBitmap32(int32_t(desc.Width), int32_t(desc.Height))
                         : HBITMAP(0);
    // The copy is locked by now, so a refused size or a failed bitmap skips the loop but still
    // reaches UnlockRect. Rows are copied one by one because the pitch may exceed width * 4.
    for (uint32_t y = 0; bitmap && y < desc.Height; ++y) {
        auto* row = static_cast<uint8_t*>(BitmapScanLine(bitmap, int32_t(y)));
        std::memcpy(row, static_cast<const uint8_t*>(locked.pBits) + size_t(y) * uint32_t(locked.Pitch), size_t(desc.Width) * 4);
        for (uint32_t x = 0; x < desc.Width; ++x) row[x * 4 + 3] = 0xFF;  // X8: opaque
    }
    copy->UnlockRect();
    return bitmap;
}

HBITMAP CopyBitmap(HBITMAP ASource) {
    int32_t w = 0, h = 0;
    if (!GetBitmapSize(ASource, w, h)) return 0;
    HBITMAP copy = CreateDIBitmap32(w, h);
    if (!copy) return 0;
    for (int32_t y = 0; y < h; ++y) std::memcpy(BitmapScanLine(copy, y), BitmapScanLine(ASource, y), size_t(w) * 4);
    return copy;
}

TSize BitmapSize(HBITMAP ABitmap) {
    TSize s;
    GetBitmapSize(ABitmap, s.cx, s.cy);
    return s;
}

// The lookup under all four lists: names compare exactly, case included, and the first match wins.
// Of ("A", 1) and ("A", 2) the second is hidden until RemoveName takes away the first. -1 means no
// such name.
template <class List>
int32_t IndexOfName(const List& AList, const std::string& AName) {
    for (size_t i = 0; i < AList.size(); ++i)
        if (AList[i].first == AName) return int32_t(i);
    return -1;
}

template <class List>
void RemoveName(List& AList, const std::string& AName) {
    const int32_t i = IndexOfName(AList, AName);
    if (i >= 0) AList.erase(AList.begin() + i);
}

template <class List>
std::string NameAt(const List& AList, int32_t AIndex) {
    return AIndex >= 0 && AIndex < int32_t(AList.size()) ? AList[size_t(AIndex)].first : std::string();
}

// Calls ARead with the item's index when the item exists with type AType, and otherwise gives no
// value, so the loaders can tell a missing or mistyped item from an empty one.
template <class Read>
auto ItemOfType(const IKWDataPtr& AData, std::string_view AName, TKWDataType AType, Read ARead)
    -> std::optional<decltype(ARead(0))> {
    const int32_t i = IndexOfItem(AData, AName, AType);
    if (i < 0) return std::nullopt;
    return ARead(i);
}

}  // namespace

// =============================================================================================
// Picture

TKWPicture::TKWPicture(TKWClientOEMHandler* AHandler, const IKWDataPtr& AData) : FHandler(AHandler) {
    LoadFromKWData(AData);
}

TKWPicture::TKWPicture(TKWClientOEMHandler* AHandler, const std::string& AName, const std::string& AFileName)
    : FName(AName), FHandler(AHandler), FExtension(FileExtension(AFileName)) {
    // Decode reads FHandler and FExtension, which the initialisers have set by now. An unreadable
    // file leaves a picture with its name and extension but no stream.
    if (std::optional<std::vector<uint8_t>> bytes = ReadFileBytes(AFileName)) {
        FStream = std::move(*bytes);
        FHasStream = true;
        Decode();
    }
}

TKWPicture::~TKWPicture() { DropDecoded(); }

// Zeroes the handles it deletes, so a second call, or the destructor after it, deletes nothing
// twice.
void TKWPicture::DropDecoded() {
    if (FBitmap) DeleteObject(FBitmap);
    if (FIcon) DeleteObject(FIcon);
    FBitmap = 0;
    FIcon = 0;
}

// Saves the source bytes, not the decoded bitmap or icon; LoadFromKWData decodes them again.
IKWDataPtr TKWPicture::SaveToKWData() const {
    IKWDataPtr data = CreateKWData();
    data->WriteBoolean("CheckResOnReplace", FCheckResOnReplace);
    data->WriteString("Name", FName);
    data->WriteText("Extension", FExtension);
    data->WriteRawData("Data", FStream);
    return data;
}

// A null tree takes away the stream and the decoded forms, but leaves name, extension and flag as
// they were.
void TKWPicture::LoadFromKWData(const IKWDataPtr& AData) {
    DropDecoded();
    FStream.clear();
    FHasStream = false;
    FResolution = {};
    if (!AData) return;
    FCheckResOnReplace = AData->ReadBoolean("CheckResOnReplace", false);
    FName = AData->ReadString("Name");
    FExtension = AData->ReadText("Extension");
    if (std::optional<std::vector<uint8_t>> data =
            ItemOfType(AData, "Data", dtRawData, [&](int32_t i) { return AData->ReadRawData(i); })) {
        FStream = std::move(*data);
        FHasStream = true;
    }
    // The picture of this name takes its bytes from the file in the data folder when that can be
    // read, even if the tree held none. The extension changes with them, so that Decode picks the
    // JPEG decoder whatever was stored.
    if (SameText(FName, "companylogo")) {
        if (std::optional<std::vector<uint8_t>> logo = ReadFileBytes(DataPath() + "/Display/CompanyLogo.jpg")) {
            FStream = std::move(*logo);
            FHasStream = true;
            FExtension = ".jpg";
        }
    }
    if (FHasStream) Decode();
}

// The extension, not the content, chooses the decoder; one not listed leaves the stream without
// bitmap or resolution. The handler's flag matters for two kinds: an icon then gets a bitmap copy
// beside it, and a DDS picture is decoded on the device instead of having just its size read from
// the header.
void TKWPicture::Decode() {
    DropDecoded();
    FResolution = {};
    const bool force = FHandler && FHandler->ForceCreateBitmap();
    const std::string ext = LowerCase(FExtension);
    if (ext == ".bmp") {
        FBitmap = DecodeWithFFmpeg(FStream.data(), FStream.size(), AV_CODEC_ID_BMP);
        FResolution = BitmapSize(FBitmap);
    } else if (ext == ".ico") {
        if (std::optional<TSize> size = IconSize(FStream)) FResolution = *size;
        FIcon = DecodeIcon(FStream);
        // The size came from the directory entry, which can be readable when the image is not.
        if (!FIcon) FResolution = {};
        if (force && FIcon) FBitmap = CopyBitmap(FIcon);
    } else if (ext == ".jpg" || ext == ".jpeg") {
        FBitmap = DecodeJpeg(FStream);
        FResolution = BitmapSize(FBitmap);
    } else if (ext == ".dds") {
        if (force) {
            FBitmap = DecodeDdsOnDevice(FStream);
            FResolution = BitmapSize(FBitmap);
        } else if (std::optional<TSize> size = DdsSize(FStream)) {
            FResolution = *size;
        }
    }
}

// =============================================================================================
// Handler

TKWClientOEMHandler::TKWClientOEMHandler(const std::string& AFileName, bool AForceCreateBitmap)
    : FForceCreateBitmap(AForceCreateBitmap) {
    std::error_code ec;
    if (std::filesystem::exists(AFileName, ec)) {
        // A damaged branding file must not stop the video: the handler stays empty.
        try {
            LoadFromKWData(CreateKWDataFromEncryptedFile(AFileName, KWRSAKey2048()));
        } catch (const std::exception& e) {
            // The load may have thrown midway, so entries already taken in are dropped again.
            FTexts.clear();
            FSounds.clear();
            FColors.clear();
            FPictures.clear();
            DebugPrint("Cannot read the branding file " + AFileName + ": " + e.what());
        }
    }
    CreateNewCompanyHeader();
}

TKWClientOEMHandler::TKWClientOEMHandler(const IKWDataPtr& AData, bool AForceCreateBitmap)
    : FForceCreateBitmap(AForceCreateBitmap) {
    LoadFromKWData(AData);
    CreateNewCompanyHeader();
}

TKWClientOEMHandler::~TKWClientOEMHandler() {
    if (FLogo) DeleteObject(FLogo);
}

void TKWClientOEMHandler::CreateNewCompanyHeader() {
    // The handler owns the logo: the old one is deleted before a new one takes its place, the last
    // one by the destructor.
    if (FLogo) DeleteObject(FLogo);
    FLogo = CreateOutlinedTextBitmapEx(std::string(" ") + kProductTitle, 0xFFFFFF, 0xFF000000, 0xFF000000, 0xFF000000,
                                       0, 0, {1280, 32}, 18, TKWTextAlign::taNear, TKWTextAlign::taFar);
}

// ---- Texts

void TKWClientOEMHandler::AddText(const std::string& AName, const std::string& AText) { FTexts.emplace_back(AName, AText); }
std::string TKWClientOEMHandler::GetText(const std::string& AName) const {
    const int32_t i = IndexOfName(FTexts, AName);
    return i < 0 ? std::string() : FTexts[size_t(i)].second;
}
void TKWClientOEMHandler::RemoveText(const std::string& AName) { RemoveName(FTexts, AName); }
// The entry keeps its place in the list while name and text change, so other entries' indexes
// hold. An unknown old name changes nothing.
void TKWClientOEMHandler::ChangeText(const std::string& AOldName, const std::string& ANewName, const std::string& AText) {
    const int32_t i = IndexOfName(FTexts, AOldName);
    if (i >= 0) FTexts[size_t(i)] = {ANewName, AText};
}
// Valid means not yet in use. AddText and ChangeText do not ask this themselves, so a caller that
// wants unique names asks first.
bool TKWClientOEMHandler::TestTextNameValid(const std::string& AName) const { return IndexOfName(FTexts, AName) < 0; }
std::string TKWClientOEMHandler::GetTextName(int32_t AIndex) const { return NameAt(FTexts, AIndex); }

// ---- Colours

void TKWClientOEMHandler::AddColor(const std::string& AName, int32_t AColor) { FColors.emplace_back(AName, AColor); }
// 0 stands for a missing name as well as for a stored colour 0.
int32_t TKWClientOEMHandler::GetColor(const std::string& AName) const {
    const int32_t i = IndexOfName(FColors, AName);
    return i < 0 ? 0 : FColors[size_t(i)].second;
}
void TKWClientOEMHandler::RemoveColor(const std::string& AName) { RemoveName(FColors, AName); }
void TKWClientOEMHandler::ChangeColor(const std::string& AOldName, const std::string& ANewName, int32_t AColor) {
    const int32_t i = IndexOfName(FColors, AOldName);
    if (i >= 0) FColors[size_t(i)] = {ANewName, AColor};
}
bool TKWClientOEMHandler::TestColorNameValid(const std::string& AName) const { return IndexOfName(FColors, AName) < 0; }
std::string TKWClientOEMHandler::GetColorName(int32_t AIndex) const { return NameAt(FColors, AIndex); }

// The splitter colour is saved before the loop overwrites it, as 0 if there was none. A second
// call adds another "OldSplitter", but the lookup finds the first, so the colour from before the
// first call still answers. Of the three names, those not in the list are not added.
void TKWClientOEMHandler::ClearColors() {
    AddColor("OldSplitter", GetColor("Splitter"));
    for (const char* name : {"Footer", "Splitter", "MainLightColor"}) {
        const int32_t i = IndexOfName(FColors, name);
        if (i >= 0) FColors[size_t(i)].second = int32_t(KWPanelColorLight);
    }
}

// ---- Sounds

void TKWClientOEMHandler::AddSound(const std::string& AName, const std::string& AFileName) {
    // An unreadable file adds no entry, in contrast to AddPicture, which then adds a picture
    // without a stream.
    if (std::optional<std::vector<uint8_t>> bytes = ReadFileBytes(AFileName)) FSounds.emplace_back(AName, std::move(*bytes));
}
// The pointer leads into the list itself: adding, removing or changing sounds can invalidate it,
// so it must not be kept across such calls.
const std::vector<uint8_t>* TKWClientOEMHandler::GetSoundStream(const std::string& AName) const {
    const int32_t i = IndexOfName(FSounds, AName);
    return i < 0 ? nullptr : &FSounds[size_t(i)].second;
}
void TKWClientOEMHandler::RemoveSound(const std::string& AName) { RemoveName(FSounds, AName); }
void TKWClientOEMHandler::ChangeSound(const std::string& AName, const std::string& AFileName) {
    const int32_t i = IndexOfName(FSounds, AName);
    if (i < 0) return;
    if (std::optional<std::vector<uint8_t>> bytes = ReadFileBytes(AFileName)) FSounds[size_t(i)].second = std::move(*bytes);
}
void TKWClientOEMHandler::ChangeSoundName(const std::string& AOldName, const std::string& ANewName) {
    const int32_t i = IndexOfName(FSounds, AOldName);
    if (i >= 0) FSounds[size_t(i)].first = ANewName;
}
bool TKWClientOEMHandler::TestSoundNameValid(const std::string& AName) const { return IndexOfName(FSounds, AName) < 0; }
std::string TKWClientOEMHandler::GetSoundName(int32_t AIndex) const { return NameAt(FSounds, AIndex); }

// ---- Pictures

int32_t TKWClientOEMHandler::PictureIndex(const std::string& AName) const { return IndexOfName(FPictures, AName); }

// Each picture is held by its own pointer, so its address survives additions to the list, but not
// its removal, its replacement by ChangePicture or a reload.
const TKWPicture* TKWClientOEMHandler::GetPicture(const std::string& AName) const {
    const int32_t i = PictureIndex(AName);
    return i < 0 ? nullptr : FPictures[size_t(i)].second.get();
}

void TKWClientOEMHandler::AddPicture(const std::string& AName, const std::string& AFileName) {
    FPictures.emplace_back(AName, std::make_unique<TKWPicture>(this, AName, AFileName));
}
void TKWClientOEMHandler::RemovePicture(const std::string& AName) { RemoveName(FPictures, AName); }
void TKWClientOEMHandler::RemovePictureByIndex(int32_t AIndex) {
    if (AIndex >= 0 && AIndex < PictureCount()) FPictures.erase(FPictures.begin() + AIndex);
}
HBITMAP TKWClientOEMHandler::GetIcon(const std::string& AName) const {
    const TKWPicture* p = GetPicture(AName);
    return p ? p->Icon() : 0;
}
void TKWClientOEMHandler::AssignImage(TImage& AImage, const std::string& AName) const {
    AImage.AssignBitmap(GetImage(AName));
}

void TKWClientOEMHandler::SetBaseFooterAndLogo(TPanel& AFooter, TImage& AImage) const {
    AFooter.Color = clBtnFace;
    AFooter.ParentBackground = false;
    AssignImage(AImage, "CompanyHeader32");
}

// The handle still belongs to the picture: a caller must not delete it, and it is gone once the
// picture is removed or replaced. An icon file gives 0 here unless bitmaps are forced; GetIcon has
// its icon.
HBITMAP TKWClientOEMHandler::GetImage(const std::string& AName) const {
    const TKWPicture* p = GetPicture(AName);
    return p ? p->Bitmap() : 0;
}
const std::vector<uint8_t>* TKWClientOEMHandler::GetImageStream(const std::string& AName) const {
    const TKWPicture* p = GetPicture(AName);
    return p ? p->Stream() : nullptr;
}
HBITMAP TKWClientOEMHandler::GetImageByIndex(int32_t AIndex) const {
    return AIndex >= 0 && AIndex < PictureCount() ? FPictures[size_t(AIndex)].second->Bitmap() : 0;
}
bool TKWClientOEMHandler::GetPictureResCheck(const std::string& AName) const {
    const TKWPicture* p = GetPicture(AName);
    return p && p->CheckResOnReplace();
}
void TKWClientOEMHandler::SetPictureResCheck(const std::string& AName, bool AResCheck) {
    const int32_t i = PictureIndex(AName);
    if (i >= 0) FPictures[size_t(i)].second->SetCheckResOnReplace(AResCheck);
}
TSize TKWClientOEMHandler::GetImageStreamSize(const std::string& AName) const {
    const TKWPicture* p = GetPicture(AName);
    return p ? p->Resolution() : TSize{};
}

bool TKWClientOEMHandler::ChangePicture(const std::string& AName, const std::string& AFileName, bool ACheckResIfNeed) {
    const int32_t i = PictureIndex(AName);
    if (i < 0) return false;
    auto replacement = std::make_unique<TKWPicture>(this, AName, AFileName);
    const TKWPicture& old = *FPictures[size_t(i)].second;
    // Both the caller and the old picture's flag must ask for the check. With an old picture of 64
    // x 64, a new one of 64 x 32 is then refused and the old one stays.
    if (ACheckResIfNeed && old.CheckResOnReplace() && !(replacement->Resolution() == old.Resolution())) {
        const std::string text = "Replace denied! You must set the same resolution image. (" +
                                 IntToStr(old.Resolution().cx) + "x" + IntToStr(old.Resolution().cy) + ")";
        MessageDlg(text, mtWarning, mbOK);
        return false;
    }
    // old refers to the picture that the next line destroys, so its flags are carried over first.
    replacement->AssignFlags(old);
    FPictures[size_t(i)].second = std::move(replacement);
    return true;
}
// The name is held twice: lookups use the one in the list, SaveToKWData writes the one in the
// picture. Changing just the list would bring the old name back after a save and load.
void TKWClientOEMHandler::ChangePictureName(const std::string& AOldName, const std::string& ANewName) {
    const int32_t i = PictureIndex(AOldName);
    if (i < 0) return;
    FPictures[size_t(i)].first = ANewName;
    FPictures[size_t(i)].second->SetName(ANewName);
}
bool TKWClientOEMHandler::TestPictureNameValid(const std::string& AName) const { return PictureIndex(AName) < 0; }
std::string TKWClientOEMHandler::GetPictureName(int32_t AIndex) const { return NameAt(FPictures, AIndex); }

// ---- Tree form

IKWDataPtr TKWClientOEMHandler::SaveToKWData() const {
    IKWDataPtr data = CreateKWData();
    // A tree holds one item a name: the entry a lookup answers, the first, is the one stored.
    IKWDataPtr texts = data->WriteKWData("Texts");
    for (const auto& [name, text] : FTexts)
        if (!texts->Exists(name)) texts->WriteText(name, text);
    IKWDataPtr colors = data->WriteKWData("Colors");
    for (const auto& [name, color] : FColors)
        if (!colors->Exists(name)) colors->WriteInteger(name, color);
    IKWDataPtr pictures = data->WriteKWData("Pictures");
    // Pictures and sounds carry their names inside their own subtrees, so, unlike texts and
    // colours, entries with equal names are all written.
    for (const auto& entry : FPictures) pictures->AddKWData(entry.second->SaveToKWData());
    IKWDataPtr sounds = data->WriteKWData("Sounds");
    for (const auto& [name, bytes] : FSounds) {
        IKWDataPtr sound = sounds->AddKWData();
        sound->WriteString("Name", name);
        sound->WriteRawData("Data", bytes);
    }
    return data;
}

void TKWClientOEMHandler::LoadFromKWData(const IKWDataPtr& AData) {
    // A null tree leaves the present contents; another tree replaces them, and a section it lacks
    // leaves that list empty.
    if (!AData) return;
    FTexts.clear();
    FColors.clear();
    FPictures.clear();
    FSounds.clear();
    // Items of an unexpected type are passed over, here and in the sections below, so one bad
    // entry does not cost the others.
    if (IKWDataPtr texts = ExistingSubTree(AData, "Texts"))
        for (int32_t i = 0; i < texts->GetCount(); ++i)
            if (texts->GetDataTypeByIndex(i) == dtText || texts->GetDataTypeByIndex(i) == dtString)
                FTexts.emplace_back(texts->GetName(i), texts->ReadText(i));
    if (IKWDataPtr colors = ExistingSubTree(AData, "Colors"))
        for (int32_t i = 0; i < colors->GetCount(); ++i)
            if (colors->GetDataTypeByIndex(i) == dtInteger) FColors.emplace_back(colors->GetName(i), colors->ReadInteger(i));
    if (IKWDataPtr pictures = ExistingSubTree(AData, "Pictures"))
        for (int32_t i = 0; i < pictures->GetCount(); ++i) {
            if (pictures->GetDataTypeByIndex(i) != dtKWData) continue;
            auto picture = std::make_unique<TKWPicture>(this, pictures->ReadKWData(i));
            // Taken before the picture is moved into the list. It is the picture's own name, so
            // the two copies start out equal.
            std::string name = picture->Name();
            FPictures.emplace_back(std::move(name), std::move(picture));
        }
    if (IKWDataPtr sounds = ExistingSubTree(AData, "Sounds"))
        for (int32_t i = 0; i < sounds->GetCount(); ++i) {
            if (sounds->GetDataTypeByIndex(i) != dtKWData) continue;
            IKWDataPtr sound = sounds->ReadKWData(i);
            std::optional<std::vector<uint8_t>> data =
                ItemOfType(sound, "Data", dtRawData, [&](int32_t j) { return sound->ReadRawData(j); });
            std::optional<std::string> name =
                ItemOfType(sound, "Name", dtString, [&](int32_t j) { return sound->ReadString(j); });
            // Both parts are required: a sound without a name or without raw data is left out.
            if (data && name) FSounds.emplace_back(std::move(*name), std::move(*data));
        }
}

// Loaded on the first call, and just once even if threads call together, as the language guards
// the static. Bitmaps are not forced, so here icon files give icons alone and DDS files just their
// size.
TKWClientOEMHandler& KWClientOEMHandler() {
    static TKWClientOEMHandler handler(DataPath() + "/ClientData.kwe", false);
    return handler;
}

}  // namespace kw
