// libFuzzer target over the branding file reader. The input is read twice: as the tree the sealed
// file holds (its stream form), loaded into a handler whose pictures are decoded by extension, and
// as the file itself, which no key opens, so the handler must come out empty. Nothing may crash,
// hang or leak; a loaded handler must save a tree that loads back to the same tree.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "sdk/visual/overlay/KWClientOEM.h"

using namespace kw;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string file = "/tmp/kwclientoem_fuzz_" + std::to_string(::getpid()) + ".kwe";
    static const bool removedAtExit = std::atexit([] { std::remove(file.c_str()); }) == 0;
    (void)removedAtExit;
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), std::streamsize(size));
    {
        TKWClientOEMHandler sealed(file, true);
        if (sealed.TextCount() + sealed.ColorCount() + sealed.PictureCount() + sealed.SoundCount() != 0) std::abort();
    }
    IKWDataPtr tree;
    try {
        tree = CreateKWDataFromBytes(std::vector<uint8_t>(data, data + size));
    } catch (const std::exception&) {
        return 0;
    }
    for (bool force : {false, true}) {
        TKWClientOEMHandler oem(tree, force);
        for (int32_t i = 0; i < oem.PictureCount(); ++i) {
            const std::string name = oem.GetPictureName(i);
            (void)oem.GetImageStreamSize(name);
            (void)oem.GetImageByIndex(i);
        }
        const std::vector<uint8_t> saved = oem.SaveToKWData()->SaveToBytes();
        TKWClientOEMHandler again(CreateKWDataFromBytes(saved), force);
        if (again.SaveToKWData()->SaveToBytes() != saved) std::abort();
    }
    return 0;
}
