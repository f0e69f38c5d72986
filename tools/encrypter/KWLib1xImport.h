#pragma once
// The memory-block and image objects of the tool's foundation build: thin owners of KWLib_SSE_R's
// handles, bound at load time to exactly the library's 30 exports they use. A refusal the library
// raises comes back as ELib1xError carrying its text; the raised text is freed with the library's
// Free_Host.

#include <cstdint>
#include <string>

#include "platform/SysUtils.h"

namespace NBase {
class CKWMem;
class CKWImage;
}  // namespace NBase

namespace velmarck {

class ELib1xError : public kw::Exception {
public:
    ELib1xError(uint32_t ACode, std::string AText) : kw::Exception(std::move(AText)), Code(ACode) {}
    const char* ClassName() const noexcept override { return "ELib1xError"; }
    uint32_t Code;
};

class TKWMem1x {
public:
    TKWMem1x();
    explicit TKWMem1x(int ASize);
    ~TKWMem1x();
    TKWMem1x(const TKWMem1x&) = delete;
    TKWMem1x& operator=(const TKWMem1x&) = delete;

    uint8_t* Ptr() const;
    int Size() const;
    bool IsShared() const;
    bool IsReplaced() const;
    void SetSize(int ASize);
    // This view on ASize bytes of ASource's block from AOffset.
    void Map(const TKWMem1x& ASource, int AOffset, int ASize);
    NBase::CKWMem* Handle() const { return FHandle; }

private:
    NBase::CKWMem* FHandle;
};

class TKWImage1x {
public:
    TKWImage1x();
    // An image of the pixel format (0 to 8) and size in pixels.
    TKWImage1x(int APixelFormat, int AWidth, int AHeight);
    ~TKWImage1x();
    TKWImage1x(const TKWImage1x&) = delete;
    TKWImage1x& operator=(const TKWImage1x&) = delete;

    uint8_t* Ptr() const;
    uint8_t* PixelRow(int ARow) const;
    uint8_t* SampleRow(int ARow) const;
    int PixelFormat() const;
    void SetPixelFormat(int AFormat);
    int DxInPixels() const;
    int DyInPixels() const;
    int DxInSamples() const;
    int DyInSamples() const;
    int SampleDx() const;
    int SampleDy() const;
    int SampleSize() const;
    int ScanlineSize() const;
    int RefCount() const;
    void SaveToKWMem(TKWMem1x& AMemory) const;
    void LoadFromKWMem(TKWMem1x& AMemory);

private:
    NBase::CKWImage* FHandle;
};

// 1.x virtual coordinates (16384 across) to pixels of a side of ASize pixels; a size of 0 or less
// raises ELib1xError.
int PixelXByVirtualX(int AVirtualX, int ASize);
int PixelYByVirtualY(int AVirtualY, int ASize);

}  // namespace velmarck
