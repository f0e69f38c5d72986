// The full library's exports that take a host's bytes, called through the C interface with
// arbitrary input: the frame readers and layer functions, a decoder slot that lives across
// inputs, an image read from the bytes, and one alarm manager that lives across inputs, given the
// bytes as a stored configuration, a command request, virtual mappings and one frame's metadata.
// The first byte picks the command (and whether the manager is configured again first); the rest
// is the input. Nothing may read outside the input, no exception may leave an export, and the
// host's floating-point masks come back unchanged from every call.
#include <algorithm>
#include <cfenv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "main/target/windll/kwlib.h"
#include "main/lib/alarm_mgr/testing/alarm_command_names.h"

namespace {

using kwlib::test::kAlarmCommandNames;

int Quiet(const char*) { return 0; }

void Touch(void*, const KWLibAlarmData* event) {
    KWLibMem* m = kwlib_kwmem_create1();
    kwlib_refDataToKWMem(m, event);
    kwlib_kwmem_destroy(m);
}

// A block holding exactly the bytes.
KWLibMem* Block(const uint8_t* data, std::size_t size) {
    KWLibMem* m = kwlib_kwmem_create2(static_cast<int>(size));
    if (size) std::memcpy(kwlib_kwmem_getPtr(m), data, size);
    return m;
}

void CheckMasks(int expected) {
    if (fegetexcept() != expected) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static KWLibAlarmMgr* manager = [] {
        kwlib_registerExceptionHandler(&Quiet);
        KWLibAlarmMgr* m = kwlib_alarmmgr_create();
        kwlib_alarmmgr_subscribeEvent(m, nullptr, &Touch);
        return m;
    }();
    static KWLibDecoder* slot = nullptr;
    if (size < 1 || size > 1 << 22) return 0;
    const uint8_t pick = data[0];
    ++data, --size;
    feenableexcept(FE_DIVBYZERO);
    const int masks = fegetexcept();

    // Frames: a copy of exactly `size` bytes, so that reading past the input is caught.
    std::vector<uint8_t> bytes(data, data + size);
    KWLibMem* frame = Block(bytes.data(), bytes.size());
    int w, h, format, difference, key, base, payloadSize, sizes[4];
    const unsigned char* payload;
    KWLibMem* view = kwlib_kwmem_create1();
    kwlib_getFrameInfo1(frame, &w, &h, &format, &difference, &key, &base, view);
    kwlib_getFrameInfo2(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &format, &difference, &key, &base, &payload,
                        &payloadSize);
    kwlib_getVideoFormat(frame);
    kwlib_getLayerCount(frame);
    kwlib_getLayerSizes(frame, sizes);
    KWLibMem* layers[4] = {};
    if (kwlib_decomposeToLayers(frame, layers) == 4) {
        KWLibMem* joined = kwlib_kwmem_create1();
        kwlib_composeFromLayers(joined, layers, 4);
        kwlib_kwmem_destroy(joined);
        for (KWLibMem* layer : layers) kwlib_kwmem_destroy(layer);
    }
    // Offsets and sizes of a view taken from the bytes: checked against the block.
    if (size >= 8) {
        int offset, length;
        std::memcpy(&offset, data, 4);
        std::memcpy(&length, data + 4, 4);
        kwlib_kwmem_map(view, frame, offset, length);
    }
    KWLibFullImage* image = kwlib_kwimage_create();
    kwlib_decoder_process(&slot, image, bytes.data(), static_cast<int>(bytes.size()));
    kwlib_kwimage_loadFromKWMem(image, frame);
    kwlib_kwimage_destroy(image);
    CheckMasks(masks);

    // Trees, into the manager.
    KWLibMem* answer = kwlib_kwmem_create1();
    if (pick & 0x80) kwlib_alarmmgr_configureVirtual(manager, answer, frame);
    const char* command = kAlarmCommandNames[(pick & 0x7F) % std::size(kAlarmCommandNames)];
    kwlib_alarmmgr_processCommand(manager, answer, command, frame);
    kwlib_alarmmgr_setVirtualMappings(manager, frame);
    static int64_t time = 11'644'473'600'000 + 1'000'000;
    time += (pick & 1) ? 40 : -40;  // frame times also go back
    kwlib_alarmmgr_virtualDoDetectors(manager, frame, time);
    uint8_t id[16] = {};
    std::memcpy(id, data, std::min<std::size_t>(size, 16));
    kwlib_alarmmgr_getMaxVirtualAlarmLatency(manager, id);
    kwlib_alarmmgr_reset(manager, id);
    CheckMasks(masks);

    kwlib_kwmem_destroy(answer);
    kwlib_kwmem_destroy(view);
    kwlib_kwmem_destroy(frame);
    fedisableexcept(FE_ALL_EXCEPT);
    return 0;
}
