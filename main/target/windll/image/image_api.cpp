/*
 * Wraps image handles and the frame bridge as C exports. Apart from registration, the functions
 * run in an export frame, so a failure is reported under the export's name and, where there is a
 * result, null is returned. Loading goes from serial bytes to a heap image, then to a host frame,
 * then into the caller's handle; saving goes through a temporary block to the callback. A handle
 * from either create function is given up with destroy.
 */
#include "main/target/windll/image/image_api.h"

#include <vector>

#include "main/lib/base/exception.h"
#include "main/lib/base/export_frame.h"
#include "main/lib/base/kwimage.h"
#include "main/target/windll/image/frame_bridge.h"
#include "main/target/windll/image/kit_args.h"

using kwlib::CKWImage;
using kwlib::ExportFrame;
using kwlib::ExportFrameVoid;

namespace {

constexpr const char* kSourceFile = "main/target/windll/image/image_api";

template <class T>
T& Required(T* pointer, const char* exportName) {
    return kwlib::kit::Required(pointer, kSourceFile, exportName);
}

}  // namespace

extern "C" {

void kwlib_registerAVFrameMgr(KWLibAVFrameAllocator allocator, KWLibAVFrameReleaser releaser,
                              KWLibAVFrameLogger logger) {
    // No export frame is needed: the call is noexcept and just stores three pointers.
    kwlib::SetAVFrameCallbacks(allocator, releaser, logger);
}

KWLibImage* kwlib_kwimage_create(void) {
    return ExportFrame("kwlib_kwimage_create", kSourceFile, __LINE__, static_cast<CKWImage*>(nullptr),
                       [] { return new CKWImage; });
}

KWLibImage* kwlib_kwimage_create_avframe(AVFrame* frame, int32_t pixelFormat) {
    return ExportFrame("kwlib_kwimage_create_avframe", kSourceFile, __LINE__, static_cast<CKWImage*>(nullptr), [=] {
        // The handle first: once the image owns the frame nothing may fail any more.
        auto image = std::make_unique<CKWImage>();
        *image = CKWImage(kwlib::WrapFrame(frame, pixelFormat));
        // Ownership passes to the caller, who ends it with kwlib_kwimage_destroy.
        return image.release();
    });
}

AVFrame* kwlib_kwimage_get_avframe(KWLibImage* image) {
    return ExportFrame("kwlib_kwimage_get_avframe", kSourceFile, __LINE__, static_cast<AVFrame*>(nullptr), [=] {
        const CKWImage& handle = Required(image, "kwlib_kwimage_get_avframe");
        // An empty handle has no implementation to dereference; null is then an ordinary answer
        // and nothing is reported.
        return handle.IsEmpty() ? nullptr : kwlib::GetAVFrame(*handle.GetImpl());
    });
}

void kwlib_kwimage_loadFromKWMem(KWLibImage* image, const KWLibBuffer* data) {
    ExportFrameVoid("kwlib_kwimage_loadFromKWMem", kSourceFile, __LINE__, [=] {
        CKWImage& target = Required(image, "kwlib_kwimage_loadFromKWMem");
        // A null record is read as zero bytes, so the image layer refuses it with the same message
        // as a record that is too short.
        const KWLibBuffer empty{nullptr, 0};
        const KWLibBuffer& record = data ? *data : empty;
        // The serial form is checked and read by the image layer, then moved into a host frame.
        CKWImage loaded;
        loaded.LoadFromBuff(static_cast<const uint8_t*>(record.data), record.size);
        const kwlib::CKWImageImplBase& from = *loaded.GetImpl();
        std::unique_ptr<kwlib::CKWImageImplBase> framed =
            kwlib::CreateFrameImage(from.GetPixelFormat(), from.GetDx(), from.GetDy());
        kwlib::CopyImageRows(from, *framed);
        // The only write to the caller's image, made after reading, allocating and copying have
        // succeeded. The previous frame goes to the releaser here unless another view still holds
        // it.
        target = CKWImage(std::move(framed));
    });
}

void kwlib_kwimage_saveToKWMem(KWLibImage* image, void* user, KWLibDataCallback cb) {
    ExportFrameVoid("kwlib_kwimage_saveToKWMem", kSourceFile, __LINE__, [=] {
        const CKWImage& source = Required(image, "kwlib_kwimage_saveToKWMem");
        // A null callback is refused before the image is serialized.
        Required(cb, "kwlib_kwimage_saveToKWMem");
        // The block dies when this body returns, so the callback must copy what it wants to keep.
        // A raise while sizing or filling it means that cb is not called.
        std::vector<uint8_t> block(static_cast<std::size_t>(source.GetSizeOfSaved()));
        source.SaveToBuff(block.data());
        cb(user, block.data(), static_cast<uint32_t>(block.size()));
    });
}

void kwlib_kwimage_destroy(KWLibImage* image) {
    // The last reference to a frame calls the host's releaser; nothing may cross back to it.
    ExportFrameVoid("kwlib_kwimage_destroy", kSourceFile, __LINE__, [=] { delete image; });
}

}  // extern "C"
