/*
 * Lets C callers drive a motion detector context through an opaque pointer. The bodies run inside
 * export frames, which take the export's name and, for create and detect, the result to give on
 * failure. Configuration arrives and status leaves as CData trees held in memory blocks, and the
 * context keeps the detector's state between calls.
 */
#include "main/target/windll/full/simplemotion_api.h"

#include "main/lib/base/cdata/cdata.h"
#include "main/lib/base/exception.h"
#include "main/lib/base/export_frame.h"
#include "main/lib/base/kwmem.h"
#include "main/lib/vca/simple_motion_context.h"
#include "main/target/windll/export_args.h"

using kwlib::CData;
using kwlib::ExportFrame;
using kwlib::ExportFrameVoid;

namespace {

constexpr const char* kSourceFile = "main/target/windll/full/simplemotion_api";

template <class T>
T& Required(T* pointer, const char* exportName) {
    return kwlib::Required(pointer, kSourceFile, exportName);
}

}  // namespace

extern "C" {

KWLibSimpleMotion* kwlib_simplemotion_create(void) {
    return ExportFrame("kwlib_simplemotion_create", kSourceFile, __LINE__, static_cast<KWLibSimpleMotion*>(nullptr),
                       [] { return new kwlib::CSimpleMotionContext; });
}

void kwlib_simplemotion_configure(KWLibSimpleMotion* context, KWLibMem* config, int width, int height) {
    ExportFrameVoid("kwlib_simplemotion_configure", kSourceFile, __LINE__, [=] {
        kwlib::CSimpleMotionContext& c = Required(context, "kwlib_simplemotion_configure");
        // Sizes are checked before the config block is looked at, so a width of 0 is reported as
        // an invalid range even when config is null.
        if (width <= 0 || height <= 0)
            KWLIB_RAISE(kwlib::CException, kSourceFile, "kwlib_simplemotion_configure", kwlib::kMsgInvalidRange);
        CData tree;
        // An unreadable block is not an error: the tree is emptied of whatever the failed read may
        // have left, and the detector is configured from an empty tree.
        if (!Required(config, "kwlib_simplemotion_configure").ReadCData(tree)) tree = CData();
        c.ConfigureForSize(tree, width, height);
    });
}

int kwlib_simplemotion_detect(KWLibSimpleMotion* context, KWLibMem* result, KWLibFullImage* image, int64_t time) {
    return ExportFrame("kwlib_simplemotion_detect", kSourceFile, __LINE__, 0, [=] {
        kwlib::CSimpleMotionContext& c = Required(context, "kwlib_simplemotion_detect");
        kwlib::CKWMem& out = Required(result, "kwlib_simplemotion_detect");
        CData status;
        const bool motion = c.Detect(status, Required(image, "kwlib_simplemotion_detect"), time);
        // Reached only when Detect returns, so a raise from it leaves the result block as it was.
        out.WriteCData(status);
        return motion ? 1 : 0;
    });
}

void kwlib_simplemotion_destroy(KWLibSimpleMotion* context) {
    // Deleting null does nothing, so Required is not needed here.
    ExportFrameVoid("kwlib_simplemotion_destroy", kSourceFile, __LINE__, [=] { delete context; });
}

}  // extern "C"
