/*
 * Builds image implementations whose shared buffer points into a frame's first plane, with a
 * shared_ptr deleter that remembers the frame. Creating and wrapping both go through
 * ImageOverFrame, which arms that deleter as its last step; from then on, dropping the last
 * reference leads to Release and the registered releaser. GetAVFrame goes the other way, from a
 * view through its storage to the deleter. The callbacks are shared by the whole process, and an
 * allocator must be stored before an image with samples is created.
 */
#include "main/target/windll/image/frame_bridge.h"

#include <atomic>
#include <type_traits>

extern "C" {
#include <libavutil/frame.h>
}

#include "main/lib/base/exception.h"
#include "main/lib/base/export_frame.h"

namespace kwlib {

namespace {

constexpr const char* kSourceFile = "main/target/windll/image/frame_bridge";

// Users load a pointer once into a local, so the null test and the call see the same function even
// if it is replaced in between.
std::atomic<AVFrameAllocator> g_allocator{nullptr};
std::atomic<AVFrameReleaser> g_releaser{nullptr};
std::atomic<AVFrameLogger> g_logger{nullptr};

// Runs where the last reference goes, often in a destructor: whatever the host's releaser throws
// is reported like a failure of an export and goes no further.
void Release(AVFrame* frame) noexcept {
    // The function is noexcept, so an exception that got past this block would end the process.
    try {
        if (AVFrameReleaser releaser = g_releaser.load(std::memory_order_acquire)) releaser(frame);
    } catch (...) {
        ReportExportException("KWLibAVFrameReleaser", kSourceFile, __LINE__);
    }
}

// The deleter of a frame-backed buffer: it holds the frame, so that GetAVFrame finds it through
// std::get_deleter. Armed only once the image is complete, so a half-made image leaves the frame
// to whoever made the call.
template <class T>
struct FrameRelease {
    AVFrame* frame = nullptr;
    bool armed = false;
    void operator()(TCSharedImage<T>* buffer) const noexcept {
        // The pixels are the frame's memory, which the release may free; clearing the pointer
        // first keeps the delete below from seeing a dangling one.
        buffer->pixels = nullptr;
        if (armed) Release(frame);
        delete buffer;
    }
};

template <class T>
std::unique_ptr<CKWImageImplBase> ImageOverFrame(AVFrame* frame, int32_t dx, int32_t dy) {
    // If allocating the control block throws, shared_ptr calls the deleter on the new buffer; with
    // armed still false that deletes the buffer and leaves the frame alone.
    std::shared_ptr<TCSharedImage<T>> buffer(new TCSharedImage<T>, FrameRelease<T>{frame, false});
    buffer->stride = dx;
    buffer->pixels = reinterpret_cast<T*>(frame->data[0]);
    buffer->dx = dx;
    buffer->dy = dy;
    buffer->owns = false;  // the deleter gives the memory back, as a frame
    TCImageView<T> view;
    view.stride = dx;
    view.ptr = buffer->pixels;
    view.dx = dx;
    view.dy = dy;
    view.storage = buffer;
    auto image = std::make_unique<TCKWImageImpl<T>>(view);
    // get_deleter reaches the copy stored in the control block. Arming comes after make_unique,
    // the last step that can throw, so a failure leaves exactly one party responsible for the
    // frame.
    std::get_deleter<FrameRelease<T>>(buffer)->armed = true;
    return image;
}

}  // namespace

void SetAVFrameCallbacks(AVFrameAllocator allocator, AVFrameReleaser releaser, AVFrameLogger logger) noexcept {
    g_allocator.store(allocator, std::memory_order_release);
    g_releaser.store(releaser, std::memory_order_release);
    g_logger.store(logger, std::memory_order_release);
}

std::unique_ptr<CKWImageImplBase> CreateFrameImage(int format, int dx, int dy) {
    return VisitSampleType(
        format,
        [&](auto* tag) -> std::unique_ptr<CKWImageImplBase> {
            using T = std::remove_pointer_t<decltype(tag)>;
            using Traits = TPixelTraits<T>;
            // Sizes are checked before the allocator is called, so a refused size costs no frame.
            const int64_t bytes =
                CheckedBufferBytes(dx, dy, Traits::kSampleDx, Traits::kSampleDy, sizeof(T), dx, "CreateFrameImage");
            if (bytes == 0) return std::make_unique<TCKWImageImpl<T>>(dx, dy);  // nothing to hold
            const AVFrameAllocator allocator = g_allocator.load(std::memory_order_acquire);
            if (!allocator) KWLIB_RAISE(CException, kSourceFile, "CreateFrameImage", "No frame allocator registered");
            // The host counts in pixels and the library in samples: 5 x 3 samples of the 16 x 16
            // block format ask for an 80 x 48 frame.
            AVFrame* frame = allocator(dx * Traits::kSampleDx, dy * Traits::kSampleDy, format);
            if (!frame) KWLIB_RAISE(CException, kSourceFile, "CreateFrameImage", "The frame allocator gave no frame");
            if (!frame->data[0]) {
                // The frame has already changed hands, so it goes back before the raise.
                Release(frame);
                KWLIB_RAISE(CException, kSourceFile, "CreateFrameImage", "The frame allocator gave no frame");
            }
            try {
                return ImageOverFrame<T>(frame, dx, dy);
            } catch (...) {
                // The deleter was not armed if ImageOverFrame threw, so this is the only release
                // of the frame.
                Release(frame);  // the library asked for it, so it gives it back
                throw;
            }
        },
        "CreateFrameImage");
}

std::unique_ptr<CKWImageImplBase> WrapFrame(AVFrame* frame, int format) {
    // The format is judged before the pointer: a null frame with a bad format reports the wrong
    // format.
    if (format < kPixelFormatBool8 || format > kPixelFormatYUV420Block)
        KWLIB_RAISE(CException, kSourceFile, "kwlib_kwimage_create_avframe", kMsgWrongFormat);
    if (!frame) KWLIB_RAISE(CException, kSourceFile, "kwlib_kwimage_create_avframe", kMsgNullPointer);
    return VisitSampleType(
        format,
        [&](auto* tag) -> std::unique_ptr<CKWImageImplBase> {
            using T = std::remove_pointer_t<decltype(tag)>;
            using Traits = TPixelTraits<T>;
            // Whole samples only, as the division drops a remainder: 640 x 480 pixels in the 16 x
            // 16 block format become 40 x 30 samples.
            const int32_t dx = frame->width / Traits::kSampleDx;
            const int32_t dy = frame->height / Traits::kSampleDy;
            // Called for its checks; the byte count is not needed because the memory already
            // exists.
            CheckedBufferBytes(dx, dy, Traits::kSampleDx, Traits::kSampleDy, sizeof(T), dx, "kwlib_kwimage_create_avframe");
            return ImageOverFrame<T>(frame, dx, dy);
        },
        "kwlib_kwimage_create_avframe");
}

AVFrame* GetAVFrame(const CKWImageImplBase& image) {
    return VisitSampleType(
        image.GetPixelFormat(),
        [&](auto* tag) -> AVFrame* {
            using T = std::remove_pointer_t<decltype(tag)>;
            const TCImageView<T>& view = ViewOf<T>(image);
            if (!view.storage || !view.ptr) return nullptr;
            // get_deleter gives null when the buffer was made with another deleter type, which is
            // how a heap buffer is told from a frame.
            const FrameRelease<T>* release = std::get_deleter<FrameRelease<T>>(view.storage);
            return release ? release->frame : nullptr;
        },
        "GetAVFrame");
}

void MoveIntoFrame(CKWImage& image) {
    if (image.IsEmpty()) return;
    const CKWImageImplBase& current = *image.GetImpl();
    if (!current.GetPtr() || GetAVFrame(current)) return;
    std::unique_ptr<CKWImageImplBase> framed = CreateFrameImage(current.GetPixelFormat(), current.GetDx(), current.GetDy());
    CopyImageRows(current, *framed);
    // Assigned after the copy has succeeded, so a failing allocator leaves the image with its old
    // pixels.
    image = CKWImage(std::move(framed));
}

}  // namespace kwlib
