/*
 * Wraps CKWImage objects in C functions, so that a host handles images only as opaque pointers.
 * Most exports run their body inside ExportFrame or ExportFrameVoid, which get the export's name
 * and source position for the report and, where there is a result, the value to return when the
 * body raises. Inside the body, Required turns the host's pointer into a reference before the
 * image is used. Destroying an image and reading its pixel format skip that frame and hold only a
 * CFpuGuard. Images made here belong to the host until it passes them to kwlib_kwimage_destroy,
 * and pixels move to and from memory blocks in the image's saved form.
 */
#include "main/target/windll/full/kwimage_api.h"

#include "main/lib/alarm_mgr/alarm_mgr.h"
#include "main/lib/base/cdata/cdata.h"
#include "main/lib/base/exception.h"
#include "main/lib/base/export_frame.h"
#include "main/lib/base/kwimage.h"
#include "main/lib/base/kwmem.h"
#include "main/target/windll/export_args.h"
#include "main/lib/base/pixel_format.h"

#include <memory>
#include "main/target/windll/scale_down_factor.h"

using kwlib::CKWImage;
using kwlib::CKWMem;
using kwlib::ExportFrame;
using kwlib::ExportFrameVoid;

namespace {

constexpr const char* kSourceFile = "main/target/windll/full/kwimage_api";

// Adds this unit's name to the shared check, so callers pass only the export's name. That name has
// to match the enclosing export, or a report would point at the wrong function.
template <class T>
T& Required(T* pointer, const char* exportName) {
    return kwlib::Required(pointer, kSourceFile, exportName);
}

// The image's own sample width (an empty image raises "Using null-pointer").
int SampleDxOf(const CKWImage& image) {
    // The result is dropped on purpose: the call is made for the exception it raises on an empty
    // image. Without it, GetSampleDx would be asked for the sample width of format -1.
    image.GetDx();
    return kwlib::GetSampleDx(image.GetPixelFormat());
}

}  // namespace

extern "C" {

KWLibFullImage* kwlib_kwimage_create(void) {
    return ExportFrame("kwlib_kwimage_create", kSourceFile, __LINE__, static_cast<CKWImage*>(nullptr),
                       [] { return new CKWImage; });
}

KWLibFullImage* kwlib_kwimage_createBySizeInPixels(int pixelFormat, int width, int height) {
    return ExportFrame("kwlib_kwimage_createBySizeInPixels", kSourceFile, __LINE__, static_cast<CKWImage*>(nullptr),
                       [=] {
                           // The unique_ptr owns the image until release, so a refusal or a failed
                           // creation below frees it instead of leaking it.
                           auto image = std::make_unique<CKWImage>();
                           // The cast folds two checks into one: -1 becomes 4294967295, so
                           // negative formats fail the same comparison as 10 and above.
                           if (static_cast<unsigned>(pixelFormat) > unsigned{kwlib::kPixelFormatNone})
                               KWLIB_RAISE(kwlib::CException, kSourceFile, "kwlib_kwimage_createBySizeInPixels",
                                           kwlib::kMsgInvalidRange);
                           // Format 9 passes the range check because it is a known value, but it
                           // has no samples to allocate, so it gets a message of its own.
                           if (pixelFormat == kwlib::kPixelFormatNone)
                               KWLIB_RAISE(kwlib::CException, kSourceFile, "kwlib_kwimage_createBySizeInPixels",
                                           kwlib::kMsgWrongFormat);
                           // Sizes that do not fill whole samples are refused in this call, such
                           // as a width of 641 in format 4.
                           image->CreateBySizeInPixels(pixelFormat, width, height);
                           return image.release();
                       });
}

// Deleting null has no effect, so a host may pass the result of a failed creation. The guard is
// declared first and so is still in place while the destructor runs.
void kwlib_kwimage_destroy(KWLibFullImage* image) {
    kwlib::CFpuGuard guard;
    delete image;
}

int kwlib_kwimage_getDxInPixels(KWLibFullImage* image) {
    return ExportFrame("kwlib_kwimage_getDxInPixels", kSourceFile, __LINE__, 0,
                       [=] { return Required(image, "kwlib_kwimage_getDxInPixels").GetDxInPixels(); });
}

int kwlib_kwimage_getDyInPixels(KWLibFullImage* image) {
    return ExportFrame("kwlib_kwimage_getDyInPixels", kSourceFile, __LINE__, 0,
                       [=] { return Required(image, "kwlib_kwimage_getDyInPixels").GetDyInPixels(); });
}

int kwlib_kwimage_getSampleDx(KWLibFullImage* image) {
    return ExportFrame("kwlib_kwimage_getSampleDx", kSourceFile, __LINE__, 0,
                       [=] { return SampleDxOf(Required(image, "kwlib_kwimage_getSampleDx")); });
}

int kwlib_kwimage_getSampleSize(KWLibFullImage* image) {
    return ExportFrame("kwlib_kwimage_getSampleSize", kSourceFile, __LINE__, 0,
                       [=] { return Required(image, "kwlib_kwimage_getSampleSize").GetSampleSize(); });
}

int kwlib_kwimage_getScanlineSize(KWLibFullImage* image) {
    return ExportFrame("kwlib_kwimage_getScanlineSize", kSourceFile, __LINE__, 0,
                       [=] { return Required(image, "kwlib_kwimage_getScanlineSize").GetScanlineSize(); });
}

void* kwlib_kwimage_getPtr(KWLibFullImage* image) {
    return ExportFrame("kwlib_kwimage_getPtr", kSourceFile, __LINE__, static_cast<void*>(nullptr),
                       [=] { return static_cast<void*>(Required(image, "kwlib_kwimage_getPtr").GetPtrAs<uint8_t>()); });
}

void* kwlib_kwimage_getPtrOfPixelRow(KWLibFullImage* image, int pixelRow) {
    return ExportFrame("kwlib_kwimage_getPtrOfPixelRow", kSourceFile, __LINE__, static_cast<void*>(nullptr), [=] {
        CKWImage& target = Required(image, "kwlib_kwimage_getPtrOfPixelRow");
        // This has to come before GetSampleDy, since it raises for an empty image, which has no
        // usable format.
        const int rows = target.GetDyInPixels();
        const int h = kwlib::GetSampleDy(target.GetPixelFormat());
        // A row outside the image would give an address outside its pixels.
        if (pixelRow < 0 || pixelRow >= rows)
            KWLIB_RAISE(kwlib::CException, kSourceFile, "kwlib_kwimage_getPtrOfPixelRow", kwlib::kMsgInvalidRange);
        // Testing h first keeps the remainder from dividing by zero. A row inside a sample gives
        // null without a report. In format 7, with samples 2 rows high, row 3 gives null and row 4
        // gives sample row 4 / 2 = 2.
        if (h <= 0 || pixelRow % h != 0) return static_cast<void*>(nullptr);
        return static_cast<void*>(target.GetPtrAs<uint8_t>(0, pixelRow / h));
    });
}

int kwlib_kwimage_getPixelFormat(KWLibFullImage* image) {
    kwlib::CFpuGuard guard;
    // A null pointer gets the same answer as an empty image and, unlike in the other getters,
    // causes no report.
    return image ? image->GetPixelFormat() : kwlib::kPixelFormatEmpty;
}

void kwlib_kwimage_setPixelFormat(KWLibFullImage* image, int pixelFormat) {
    ExportFrameVoid("kwlib_kwimage_setPixelFormat", kSourceFile, __LINE__,
                    [=] { Required(image, "kwlib_kwimage_setPixelFormat").SetPixelFormat(pixelFormat); });
}

void kwlib_kwimage_loadFromKWMem(KWLibFullImage* image, KWLibMem* memory) {
    ExportFrameVoid("kwlib_kwimage_loadFromKWMem", kSourceFile, __LINE__, [=] {
        CKWImage& target = Required(image, "kwlib_kwimage_loadFromKWMem");
        CKWMem& source = Required(memory, "kwlib_kwimage_loadFromKWMem");
        // The block's size goes along with its pointer so that the loader can refuse a block that
        // is too short; a failed load leaves the image as it was.
        target.LoadFromBuff(reinterpret_cast<const uint8_t*>(source.GetPtr()), static_cast<std::size_t>(source.GetSize()));
    });
}

void kwlib_kwimage_saveToKWMem(KWLibFullImage* image, KWLibMem* memory) {
    ExportFrameVoid("kwlib_kwimage_saveToKWMem", kSourceFile, __LINE__, [=] {
        const CKWImage& source = Required(image, "kwlib_kwimage_saveToKWMem");
        CKWMem& target = Required(memory, "kwlib_kwimage_saveToKWMem");
        const int size = source.GetSizeOfSaved();
        // SaveToBuff is given no size, so the block has to be sized first. The pointer is fetched
        // only after SetSize, as resizing may move the memory. A 1280 x 720 image in format 4
        // needs 32 + 1280 * 2 * 720 = 1843232 bytes.
        target.SetSize(size);
        source.SaveToBuff(reinterpret_cast<uint8_t*>(target.GetPtr()));
    });
}

void kwlib_kwimage_saveToBmp(void) { kwlib::CFpuGuard guard; }

void kwlib_getFeatures(KWLibMem* out) {
    ExportFrameVoid("kwlib_getFeatures", kSourceFile, __LINE__, [=] {
        CKWMem& target = Required(out, "kwlib_getFeatures");
        kwlib::CData features;
        kwlib::CData* names = features.AddData(kwlib::tk::AlarmManager);
        // names points at a node inside features, so it has to be filled before the tree is
        // written out. The tracker flag comes from a default-made CProductFeatures, not from the
        // host.
        kwlib::CAlarmMgr::GetFeatures(*names, kwlib::CProductFeatures{}.hasTracker);
        target.WriteCData(features);
    });
}

int kwlib_getScaleDownByPixel2(int target, KWLibFullImage* image) {
    return ExportFrame("kwlib_getScaleDownByPixel2", kSourceFile, __LINE__, 0, [=] {
        const CKWImage& picture = Required(image, "kwlib_getScaleDownByPixel2");
        // Reading the width in its own statement fixes the order: C++ does not set the order in
        // which function arguments are evaluated, and an empty image has to raise before its
        // format is used to look up sample sizes.
        const int dx = picture.GetDxInPixels();  // "Using null-pointer" for an empty image
        const int format = picture.GetPixelFormat();
        return kwlib::ScaleDownFactorInSamples(target, dx, picture.GetDyInPixels(), picture.GetDx(), picture.GetDy(),
                                               kwlib::GetSampleDx(format), kwlib::GetSampleDy(format));
    });
}

}  // extern "C"
