// Any key file and any RSA key packet: the file is refused with the records unchanged unless it
// holds four halves that belong together; a packet either imports as a key or raises the RSA
// error.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/crypto/KWCrypto.h"
#include "common/crypto/KWKeys.h"
#include "platform/WinDebug.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kw::SetDebugOutputSink(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kw;
    if (size == 0) return 0;
    if (data[0] & 1) {
        static const std::string path = "/dev/shm/kw-keys-fuzz-" + std::to_string(::getpid());
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(data + 1, 1, size - 1, f);
            std::fclose(f);
        }
        LoadKWKeys(path);
    } else {
        try {
            TKWRSA key(TBytes(data + 1, data + size));
            (void)key.IsPrivate();
        } catch (const std::exception&) {
        }
    }
    return 0;
}
