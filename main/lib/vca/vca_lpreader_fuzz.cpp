// libFuzzer target: the plate-reader detector inside its alarm detector, configured with an
// arbitrary tree (the serial form over arbitrary bytes), handed the same tree as a stored status,
// then driven through scripted frames: text-like stripe patches or drawn plates at places, sizes
// and times from the bytes (time may go backwards or stand still), some steps reconfiguring,
// resetting or replacing the detector. The model is one whose every net accepts (so every
// patch becomes plates, tracks and events), a missing file or a file cut short. Nothing may
// crash, hang or read out of bounds.
//
// Input: byte 0 the mode (bits 0-1 the model, bit 2 the OSD, bits 3-4 the frame size), bytes 1-2
// the length of the configuration bytes that follow; the rest is the script, 6 bytes a step:
// time step, patch x, patch y, patch width, stripe period and height, flags.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "main/lib/base/cdata/HAData.h"
#include "main/lib/base/cdata/cdata_serial.h"
#include "main/lib/base/osd.h"
#include "main/lib/lpr/testing/lpr_test_models.h"
#include "main/lib/lpr/testing/lpr_test_plates.h"
#include "main/lib/vca/testing/vca_test_support.h"
#include "main/lib/vca/vca_lpreader.h"

namespace {

using namespace kwlib;

struct CModelFiles {
    std::string accepting, truncated, missing;
    ~CModelFiles() {
        std::remove(accepting.c_str());
        std::remove(truncated.c_str());
    }
};

// Written once per process: an accepting model and the same file cut inside its nets.
const CModelFiles& ModelFiles() {
    static const CModelFiles files = [] {
        CModelFiles f;
        const std::string stem = "/tmp/kw-lpr-fuzz-" + std::to_string(::getpid());
        f.accepting = stem + ".lprdat";
        f.truncated = stem + "-cut.lprdat";
        f.missing = stem + "-none/lpr.lprdat";
        lprtest::ModelWriter model;
        lprtest::AddReaderNets(model);
        model.AddCascade([](const std::string&, char net) -> lprtest::ModelWriter::NetMaker {
            if (net == 'd') return {};
            return [](uint32_t in) { return lprtest::AcceptNet(in); };
        });
        lprtest::Params(model);
        HAData back;
        model.RoundTrip(f.accepting, back);
        std::ifstream in(f.accepting, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        bytes.resize(bytes.size() / 2);
        std::ofstream(f.truncated, std::ios::binary) << bytes;
        return f;
    }();
    return files;
}

struct CFrameSize {
    int32_t width, height;
};
constexpr CFrameSize kSizes[] = {{160, 120}, {320, 180}, {64, 48}, {8, 8}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    test::FreshLog();
    if (size < 3 || size > (1 << 16)) return 0;
    const uint8_t mode = data[0];
    const CModelFiles& models = ModelFiles();
    const std::string& modelPath = (mode & 3) == 1 ? models.missing : (mode & 3) == 2 ? models.truncated : models.accepting;
    const std::size_t configBytes = std::min<std::size_t>(size - 3, std::size_t(data[1]) | std::size_t(data[2]) << 8);
    CData config;
    CDataSerialRead(config, reinterpret_cast<const char*>(data + 3), static_cast<unsigned>(configBytes), 0);
    const uint8_t* script = data + 3 + configBytes;
    const std::size_t steps = std::min<std::size_t>((size - 3 - configBytes) / 6, 32);

    COsdTree osd;
    SetOsdTree(mode & 4 ? &osd : nullptr);
    const CFrameSize frameSize = kSizes[(mode >> 3) & 3];
    // Keeps what the detector sends for the one input (a few dozen steps at most).
    test::CRecordingReceiver receiver;
    test::CLumaFrames frames(frameSize.width, frameSize.height);
    auto detector = std::make_unique<CAlarmDetectorANPR>(&receiver, CGuid(), false, &frames.cache);
    detector->GetPlateReader().SetModelPath(modelPath);
    const auto configure = [&] {
        try {
            detector->Configure(config, false);
            detector->SetStatus(config);
        } catch (const CDataException&) {
            // A malformed tree may be refused this way and no other.
        }
        detector->Activate();
    };
    configure();

    int64_t t = 1'700'000'000'000;
    for (std::size_t k = 0; k < steps; ++k) {
        const uint8_t* s = script + 6 * k;
        const uint8_t flags = s[5];
        // Mostly forwards, sometimes standing still or going back.
        t += static_cast<int8_t>(s[0]) * 9;
        const int32_t px = s[1] * frameSize.width / 256, py = s[2] * frameSize.height / 256;
        const int32_t pw = 8 + s[3], period = 2 + (s[4] & 7), ph = 6 + (s[4] >> 3) * 2;
        CLPImage scene;
        if (flags & 0x40)
            lprtest::DrawScene(scene, "HK 4725", px, py + ph, ph, static_cast<uint32_t>(frameSize.width),
                               static_cast<uint32_t>(frameSize.height));
        frames.Paint([&](int32_t x, int32_t y) {
            if (flags & 0x40) return scene.At(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
            const bool inPatch = x >= px && x < px + pw && y >= py && y < py + ph;
            if (!inPatch) return static_cast<uint8_t>((flags & 0x10) ? (x * 7 + y * 3) & 0xff : 128);
            const bool ink = ((x - px) / period) % 2 == 0 && y > py + 1 && y < py + ph - 2;
            return static_cast<uint8_t>((flags & 0x20) ? (ink ? 230 : 20) : (ink ? 20 : 230));
        });
        frames.Show(t);
        CData status;
        bool alarm = false;
        detector->Process(status, alarm);
        if (flags & 0x01) detector->SetStatus(detector->GetStatus());
        if (flags & 0x02) configure();
        if (flags & 0x04) detector->GetPlateReader().Reset();
        if ((flags & 0x88) == 0x88) {
            // A new detector on the same frames: the model is read again.
            detector = std::make_unique<CAlarmDetectorANPR>(&receiver, CGuid(), false, &frames.cache);
            detector->GetPlateReader().SetModelPath(modelPath);
            configure();
        }
    }
    detector.reset();
    SetOsdTree(nullptr);
    return 0;
}
