// libFuzzer target over a camera's privacy masks as its frames bring them: the input is the
// analytics entry ({"Class", "Data": {"Zones": [{"Masks": [[{"X", "Y"}, ...]]}]}}) in the data
// tree's stream form. The masks are read, rotated and burnt into small pictures of every
// software format and into a planar 4:2:0 frame. Nothing may crash, hang or leak, and no fill
// may reach outside its picture.

#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "clientcommon/media/KWPrivacyMasks.h"

using namespace kw;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IKWDataPtr entry;
    try {
        entry = CreateKWDataFromBytes(std::vector<uint8_t>(data, data + size));
    } catch (const std::exception&) {
        return 0;
    }
    TKWPrivacyMasks masks(entry);
    (void)masks.ContainDataToDraw();
    for (const auto& zone : masks.Zones())
        for (const auto& area : zone)
            for (int32_t width : {1, 33, 640}) (void)TKWPrivacyMasks::ToPixels(area, width);
    for (TKWPixelFormat format : {TKWPixelFormat::pfBool, TKWPixelFormat::pfGray, TKWPixelFormat::pfRGB,
                                  TKWPixelFormat::pfYUV, TKWPixelFormat::pfYUYV, TKWPixelFormat::pfUYVY,
                                  TKWPixelFormat::pfYUV420Block, TKWPixelFormat::pfRGB16}) {
        try {
            masks.DrawToImage(CreateKWImageBySizeInPixels(format, 34, 22));
        } catch (const std::exception&) {
        }
    }
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = 34;
    frame->height = 22;
    if (av_frame_get_buffer(frame, 0) == 0) masks.DrawToYUV420Frame(frame);
    av_frame_free(&frame);
    // A picture turned on its side turns its masks with it.
    for (TKWRotationType rotation : {TKWRotationType::rt90, TKWRotationType::rt270}) {
        TKWPrivacyMasks rotated(entry);
        rotated.Rotate(rotation, 22, 34);
        try {
            rotated.DrawToImage(CreateKWImageBySizeInPixels(TKWPixelFormat::pfGray, 22, 34));
        } catch (const std::exception&) {
        }
    }
    return 0;
}
