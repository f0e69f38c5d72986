#pragma once
// The few media-graph records, identifiers and result codes a video source filter's own logic
// needs, laid out as media graphs on the desktop lay them out. No graph, pin or registration
// machinery lives here: only what the filter's media type, capabilities and allocator checks use.

#include <cstdint>
#include <vector>

#include "platform/ComBase.h"
#include "platform/HResult.h"

namespace kw::dshow {

using WORD = uint16_t;
using REFERENCE_TIME = int64_t;  // 100 ns units

struct RECT {
    LONG left = 0, top = 0, right = 0, bottom = 0;
};
struct SIZE {
    LONG cx = 0, cy = 0;
};

struct BITMAPINFOHEADER {
    DWORD biSize = 0;
    LONG biWidth = 0;
    LONG biHeight = 0;
    WORD biPlanes = 0;
    WORD biBitCount = 0;
    DWORD biCompression = 0;
    DWORD biSizeImage = 0;
    LONG biXPelsPerMeter = 0;
    LONG biYPelsPerMeter = 0;
    DWORD biClrUsed = 0;
    DWORD biClrImportant = 0;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct VIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate = 0;
    DWORD dwBitErrorRate = 0;
    REFERENCE_TIME AvgTimePerFrame = 0;
    BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER) == 88);

struct VIDEO_STREAM_CONFIG_CAPS {
    GUID guid;
    ULONG VideoStandard = 0;
    SIZE InputSize, MinCroppingSize, MaxCroppingSize;
    int32_t CropGranularityX = 0, CropGranularityY = 0, CropAlignX = 0, CropAlignY = 0;
    SIZE MinOutputSize, MaxOutputSize;
    int32_t OutputGranularityX = 0, OutputGranularityY = 0;
    int32_t StretchTapsX = 0, StretchTapsY = 0, ShrinkTapsX = 0, ShrinkTapsY = 0;
    int64_t MinFrameInterval = 0, MaxFrameInterval = 0;
    LONG MinBitsPerSecond = 0, MaxBitsPerSecond = 0;
};
static_assert(sizeof(VIDEO_STREAM_CONFIG_CAPS) == 128);

// A media type; the format block is owned by the record.
struct AM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    bool bFixedSizeSamples = false;
    bool bTemporalCompression = false;
    ULONG lSampleSize = 0;
    GUID formattype;
    std::vector<uint8_t> Format;
};

struct ALLOCATOR_PROPERTIES {
    LONG cBuffers = 0, cbBuffer = 0, cbAlign = 0, cbPrefix = 0;
};

// The four-character code of a format, first character in the low byte.
constexpr DWORD MakeFourCC(char a, char b, char c, char d) {
    return DWORD(uint8_t(a)) | DWORD(uint8_t(b)) << 8 | DWORD(uint8_t(c)) << 16 | DWORD(uint8_t(d)) << 24;
}
// The subtype of an uncompressed format: its four-character code in the common base GUID.
inline GUID FourCCSubtype(DWORD AFourCC) {
    GUID g = KW_GUID("{00000000-0000-0010-8000-00AA00389B71}");
    g.D1 = AFourCC;
    return g;
}
// The bitmap size of a header: rows padded to 4 bytes.
inline DWORD BitmapSize(const BITMAPINFOHEADER& AHeader) {
    const int64_t rowBytes = ((int64_t(AHeader.biWidth) * AHeader.biBitCount + 31) & ~int64_t(31)) / 8;
    const int64_t height = AHeader.biHeight < 0 ? -int64_t(AHeader.biHeight) : AHeader.biHeight;
    return DWORD(rowBytes * height);
}

inline const GUID MEDIATYPE_Video = KW_GUID("{73646976-0000-0010-8000-00AA00389B71}");
inline const GUID MEDIASUBTYPE_YUY2 = KW_GUID("{32595559-0000-0010-8000-00AA00389B71}");
inline const GUID MEDIASUBTYPE_RGB24 = KW_GUID("{E436EB7D-524F-11CE-9F53-0020AF0BA770}");
inline const GUID FORMAT_VideoInfo = KW_GUID("{05589F80-C356-11CE-BF01-00AA0055595A}");
inline const GUID AMPROPSETID_Pin = KW_GUID("{9B00F101-1567-11D1-B3F1-00AA003761C5}");
inline const GUID PIN_CATEGORY_CAPTURE = KW_GUID("{FB6C4281-0353-11D1-905F-0000C0CC16BA}");

constexpr HRESULT VFW_S_NO_MORE_ITEMS = 0x00040103;
constexpr HRESULT VFW_E_BADALIGN = static_cast<HRESULT>(0x8004020Eu);
constexpr HRESULT VFW_E_ALREADY_COMMITTED = static_cast<HRESULT>(0x8004020Fu);
constexpr HRESULT VFW_E_BUFFERS_OUTSTANDING = static_cast<HRESULT>(0x80040210u);

// The filter states.
enum class FILTER_STATE : int32_t { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

}  // namespace kw::dshow
