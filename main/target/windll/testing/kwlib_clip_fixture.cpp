// Writes what the C host of KWLib feeds an alarm manager: the real tracker's metadata records of
// a synthetic clip (a textured square crossing the picture from left to right), a stored
// configuration with the library's tripwire on a vertical line, and the frames at which its
// signal is due. The host reads only these bytes and kwlib.h.
//
// Files in the directory given:
//   config.bin   the configuration request's serial tree
//   detector.bin the tripwire's identity (16 bytes, as the serial form writes it)
//   frames.bin   per frame: time (int64, ms since 1601, little-endian), size (uint32), the
//                serial tree {"MotionInfo": [tracker record]}
//   expect.txt   "<first> <last>": the frames the one signal may come with (the frame where the
//                tracked box has passed the line, give or take one tracker step)
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "main/lib/alarm_mgr/alarm_tree_bytes.h"
#include "main/lib/base/utils.h"
#include "main/lib/vca/testing/vca_test_support.h"

using namespace kwlib;

namespace {

std::vector<uint8_t> Serial(const CData& tree) {
    const std::vector<char> bytes = TreeBytes(tree);
    return {bytes.begin(), bytes.end()};
}

bool Write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

void Le(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    constexpr int32_t kLinePixels = 400, kLine = kLinePixels * 16384 / 640;
    const CGuid id(std::string("{0A1B2C3D-0000-4000-8000-0000000000C1}"));

    CData request;
    CData& entry = *request.AddData(tk::Config)->AddData(tk::Detectors)->AddData();
    entry.Add(tk::DetectorID, new CGuid(id));
    entry.Add(tk::DetectorClass, "AlarmDetectorTripwire");
    entry.Add(tk::IsConfigured, true);
    CData& config = *entry.AddData(tk::Config);
    CData& line = *config.AddData(tk::Lines)->AddData();
    line.Add(tk::X0, kLine);
    line.Add(tk::Y0, 0);
    line.Add(tk::X1, kLine);
    line.Add(tk::Y1, 16384);
    config.Add(tk::AlarmDirection, "Both");

    test::CTrackedClip clip;
    clip.stream.objects = {{40, 200, 4, 0, 96, 11}};
    std::vector<uint8_t> frames;
    int passed = -1;
    for (int i = 0; i < 120; ++i) {
        clip.Frame();
        const CData record = clip.tracker->GetMetadata();
        CData metadata;
        metadata.AddData(tk::MotionInfo)->AddData(Token{0}, CData(record));
        const std::vector<uint8_t> bytes = Serial(metadata);
        Le(frames, static_cast<uint64_t>(clip.stream.Time() + kFileTimeEpochOffsetMs), 8);
        Le(frames, bytes.size(), 4);
        frames.insert(frames.end(), bytes.begin(), bytes.end());
        const CData& data = *record.GetData(tk::Data);
        if (passed < 0 && data.FindData(tk::Figures) >= 0 && data.GetData(tk::Figures)->Count() == 1 &&
            data.GetData(tk::Figures)->GetDataAt(0)->GetData(tk::BoundingBox)->GetInt(tk::X1, 0) >= kLine)
            passed = i;
    }
    if (passed < 0) {
        std::fprintf(stderr, "kwlib_clip_fixture: the tracked box never passed the line\n");
        return 1;
    }
    const std::string expect = std::to_string(passed - 4) + " " + std::to_string(passed + 4) + "\n";
    const bool ok = Write(dir + "/config.bin", Serial(request)) &&
                    Write(dir + "/detector.bin", {id.Bytes(), id.Bytes() + CGuid::kSize}) &&
                    Write(dir + "/frames.bin", frames) && Write(dir + "/expect.txt", {expect.begin(), expect.end()});
    return ok ? 0 : 1;
}
