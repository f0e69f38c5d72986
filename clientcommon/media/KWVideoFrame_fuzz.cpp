// Random and truncated frame records through the live and playback filling and the frame's
// derived values. Bad records may raise the kit's own exceptions (stream format, GUID text); no
// read may leave the record.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "clientcommon/media/KWVideoFrame.h"

using namespace kw;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IKWDataPtr record;
    try {
        record = CreateKWDataFromBytes(std::vector<uint8_t>(data, data + size));
    } catch (const Exception&) {
        return 0;
    }
    IKWVideoFramePtr previous;
    for (int round = 0; round < 2; ++round) {
        try {
            TGUID site, camera;
            IKWVideoFramePtr frame;
            if (round == 0)
                LoadLiveVideoFrame(nullptr, record, site, frame, previous, 25, 1000, static_cast<int32_t>(size),
                                   false, 5, 1, [&](int32_t) { return previous; }, camera);
            else
                LoadPlaybackVideoFrame(record, previous, frame);
            frame->GetVideoFormat();
            frame->GetOriginalWidth();
            frame->GetRotatedHeight();
            frame->GetMaxScaleDown();
            frame->GetLayers();
            frame->IsInterFrameCodec();
            TKWVideoFrameMotionInfos infos = frame->GetMotionInfos();
            for (int32_t i = 0; i < infos.MotionInfoCount(); ++i) infos.GetMotionInfoByIndex(i);
            previous = frame;
        } catch (const Exception&) {
        }
    }
    return 0;
}
