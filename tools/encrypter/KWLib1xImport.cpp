/*
 * Forwards work on memory blocks, images and virtual coordinates to the library's exports, passing
 * the raw handle each object got at construction. Outside the destructors the exports run inside
 * Call, which turns a raised host exception into an ELib1xError. The destructors give the handle
 * back and drop such an exception instead. Images and memory blocks meet in SaveToKWMem and
 * LoadFromKWMem, which use the block's handle while its TKWMem1x stays the owner.
 */
#include "tools/encrypter/KWLib1xImport.h"

#include "legacy/lib1x/api/CoordinateExports.h"
#include "legacy/lib1x/api/ExportFrame.h"
#include "legacy/lib1x/api/KWImageExports.h"
#include "legacy/lib1x/api/KWMemExports.h"
#include "legacy/lib1x/base/Runtime.h"
#include "legacy/lib1x/image/KWImage1x.h"
#include "platform/HostException.h"

namespace velmarck {

namespace {

// Runs one export; a raised record becomes ELib1xError, its text freed by the library.
template <class F>
decltype(auto) Call(F&& AExport) {
    try {
        return AExport();
    } catch (const THostException& raised) {
        // The first exception parameter carries the address of the text; a record without
        // parameters leaves text null and gets the fixed message below.
        auto* text = raised.NumberParameters > 0 ? reinterpret_cast<char*>(raised.ExceptionInformation[0]) : nullptr;
        // The copy has to come before Free_Host, since the raised text is gone after it.
        std::string copy = text ? text : "KWLib_SSE_R raised an exception without a text";
        Free_Host(text);
        while (!copy.empty() && (copy.back() == '\n' || copy.back() == '\r')) copy.pop_back();
        throw ELib1xError(raised.ExceptionCode, std::move(copy));
    }
}

}  // namespace

using NBase::CKWImage;
using NBase::CKWMem;

// The handle is fetched in the initializer, so a raised refusal ends construction and the
// destructor never sees an unset FHandle.
TKWMem1x::TKWMem1x() : FHandle(Call([] { return CKWMem::Create1_Host(); })) {}
TKWMem1x::TKWMem1x(int ASize) : FHandle(Call([ASize] { return CKWMem::Create2_Host(ASize); })) {}
TKWMem1x::~TKWMem1x() {
    // Destructors are noexcept, so an exception leaving here would end the program; the error is
    // dropped and just its text is freed.
    try {
        CKWMem::Destroy_Host(FHandle);
    } catch (const THostException& raised) {
        if (raised.NumberParameters > 0) Free_Host(reinterpret_cast<void*>(raised.ExceptionInformation[0]));
    }
}
uint8_t* TKWMem1x::Ptr() const { return Call([this] { return CKWMem::GetPtr_Host(FHandle); }); }
int TKWMem1x::Size() const { return Call([this] { return CKWMem::GetSize_Host(FHandle); }); }
bool TKWMem1x::IsShared() const { return Call([this] { return CKWMem::IsShared(FHandle); }); }
bool TKWMem1x::IsReplaced() const { return Call([this] { return NBase::IsReplaced_Host(FHandle); }); }
// Growing a mapped view past its range moves it to another block, so fetch Ptr() again after a
// resize.
void TKWMem1x::SetSize(int ASize) { Call([this, ASize] { NBase::SetSize_Host(FHandle, ASize); }); }
// Copies nothing: the view reads ASource's bytes, and ASource reports IsShared while the view
// refers to it.
void TKWMem1x::Map(const TKWMem1x& ASource, int AOffset, int ASize) {
    Call([&] { CKWMem::Map_Host(FHandle, ASource.FHandle, AOffset, ASize); });
}

TKWImage1x::TKWImage1x() : FHandle(Call([] { return CKWImage::Create_Host(); })) {}
TKWImage1x::TKWImage1x(int APixelFormat, int AWidth, int AHeight)
    : FHandle(Call([&] {
          return NBase::CreateBySizeInPixels_Host(static_cast<NBase::TKWPixelFormat>(APixelFormat), AWidth, AHeight);
      })) {}
TKWImage1x::~TKWImage1x() {
    try {
        CKWImage::Destroy_Host(FHandle);
    } catch (const THostException& raised) {
        if (raised.NumberParameters > 0) Free_Host(reinterpret_cast<void*>(raised.ExceptionInformation[0]));
    }
}
uint8_t* TKWImage1x::Ptr() const { return Call([this] { return CKWImage::GetPtr_Host(FHandle); }); }
// The row is checked by the library: an image 8 rows high takes 0 to 7, and row 8 comes back as
// ELib1xError.
uint8_t* TKWImage1x::PixelRow(int ARow) const {
    return Call([this, ARow] { return CKWImage::GetPtrOfPixelRow_Host(FHandle, ARow); });
}
uint8_t* TKWImage1x::SampleRow(int ARow) const {
    return Call([this, ARow] { return CKWImage::GetPtrOfSampleRow_Host(FHandle, ARow); });
}
int TKWImage1x::PixelFormat() const { return Call([this] { return CKWImage::GetPixelFormat_Host(FHandle); }); }
void TKWImage1x::SetPixelFormat(int AFormat) { Call([this, AFormat] { CKWImage::SetPixelFormat_Host(FHandle, AFormat); }); }
int TKWImage1x::DxInPixels() const { return Call([this] { return CKWImage::GetDxInPixels_Host(FHandle); }); }
int TKWImage1x::DyInPixels() const { return Call([this] { return CKWImage::GetDyInPixels_Host(FHandle); }); }
int TKWImage1x::DxInSamples() const { return Call([this] { return CKWImage::GetDxInSamples_Host(FHandle); }); }
int TKWImage1x::DyInSamples() const { return Call([this] { return CKWImage::GetDyInSamples_Host(FHandle); }); }
int TKWImage1x::SampleDx() const { return Call([this] { return CKWImage::GetSampleDx_Host(FHandle); }); }
int TKWImage1x::SampleDy() const { return Call([this] { return CKWImage::GetSampleDy_Host(FHandle); }); }
int TKWImage1x::SampleSize() const { return Call([this] { return CKWImage::GetSampleSize_Host(FHandle); }); }
int TKWImage1x::ScanlineSize() const { return Call([this] { return CKWImage::GetScanlineSize_Host(FHandle); }); }
int TKWImage1x::RefCount() const { return Call([this] { return CKWImage::GetRefCount_Host(FHandle); }); }
void TKWImage1x::SaveToKWMem(TKWMem1x& AMemory) const {
    Call([&] { CKWImage::SaveToKWMem_Host(FHandle, AMemory.Handle()); });
}
// A block too small to hold an image is refused with ELib1xError.
void TKWImage1x::LoadFromKWMem(TKWMem1x& AMemory) {
    Call([&] { CKWImage::LoadFromKWMem_Host(FHandle, AMemory.Handle()); });
}

int PixelXByVirtualX(int AVirtualX, int ASize) {
    return Call([=] { return NBase::GetPixelXByVirtualX_Host(AVirtualX, ASize); });
}
// The far edge maps to ASize itself: 16384 on a side of 480 gives 480, one past the last row index
// 479.
int PixelYByVirtualY(int AVirtualY, int ASize) {
    return Call([=] { return NBase::GetPixelYByVirtualY_Host(AVirtualY, ASize); });
}

}  // namespace velmarck
