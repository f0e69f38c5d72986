/*
 * Each export runs its body as a lambda inside an exception frame, passing its own name for
 * reports and, where it returns a value, the result to give back on failure. The handle is the
 * detector object itself: create allocates it, destroy deletes it, and configure and detect check
 * it before use. Calls on one handle share its state, as detect works with what configure stored.
 */
#include "main/target/windll/kit/simplemotion_api.h"

#include "main/lib/base/exception.h"
#include "main/lib/base/export_frame.h"
#include "main/lib/base/kwmem.h"
#include "main/lib/vca/simple_motion_context.h"
#include "main/target/windll/image/kit_args.h"
#include "main/target/windll/kit/config_tree.h"

using kwlib::CData;
using kwlib::ExportFrame;
using kwlib::ExportFrameVoid;
using kwlib::kit::Required;

namespace {

constexpr const char* kSourceFile = "main/target/windll/kit/simplemotion_api";

}  // namespace

extern "C" {

KWLibSimpleMotion* kwlib_simplemotion_create(void) {
    return ExportFrame("kwlib_simplemotion_create", kSourceFile, __LINE__, static_cast<KWLibSimpleMotion*>(nullptr),
                       [] { return new kwlib::CSimpleMotionContext; });
}

void kwlib_simplemotion_configure(KWLibSimpleMotion* context, const KWLibBuffer* config, int32_t width, int32_t height) {
    ExportFrameVoid("kwlib_simplemotion_configure", kSourceFile, __LINE__, [=] {
        Required(context, kSourceFile, "kwlib_simplemotion_configure");
        if (width <= 0 || height <= 0)
            KWLIB_RAISE(kwlib::CException, kSourceFile, "kwlib_simplemotion_configure", kwlib::kMsgInvalidRange);
        // The tree is read before the context is touched, so a configuration that cannot be read
        // leaves the context as it was.
        const CData tree = kwlib::kit::ReadConfigTree(config, kSourceFile, "kwlib_simplemotion_configure");
        context->ConfigureForSize(tree, width, height);
    });
}

uint8_t kwlib_simplemotion_detect(KWLibSimpleMotion* context, void* user, KWLibDataCallback cb, KWLibImage* image,
                                  int64_t time) {
    return ExportFrame("kwlib_simplemotion_detect", kSourceFile, __LINE__, uint8_t{0}, [=]() -> uint8_t {
        Required(context, kSourceFile, "kwlib_simplemotion_detect");
        Required(image, kSourceFile, "kwlib_simplemotion_detect");
        Required(cb, kSourceFile, "kwlib_simplemotion_detect");
        CData status;
        const bool motion = context->Detect(status, *image, time);
        kwlib::CKWMem block(0);
        block.WriteCData(status);
        // The bytes belong to the local block and go with it, so cb must copy what it wants to
        // keep before it returns.
        cb(user, block.GetPtr(), static_cast<uint32_t>(block.GetSize()));
        return motion ? 1 : 0;
    });
}

void kwlib_simplemotion_destroy(KWLibSimpleMotion* context) {
    ExportFrameVoid("kwlib_simplemotion_destroy", kSourceFile, __LINE__, [=] { delete context; });
}

}  // extern "C"
