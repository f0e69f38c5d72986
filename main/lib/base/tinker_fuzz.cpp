// Any advanced-settings file: the component reads what it can, answers for every setting, and a
// setting written back never adds lines of its own.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "main/lib/base/base_test_support.h"
#include "main/lib/base/tinker.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kwlib::test::EnsureLoggerRegistered();  // as the library's start-up does
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/dev/shm/kw-tinker-fuzz-" + std::to_string(::getpid());
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    kwlib::CTinker tinker(path);
    for (int id = -1; id <= kwlib::CTinker::FULL_FPS + 1; ++id) {
        tinker.IsSet(id);
        tinker.Get(id);
    }
    tinker.Set(kwlib::CTinker::ADVANCED_OSD, std::string(reinterpret_cast<const char*>(data), size > 64 ? 64 : size));
    kwlib::CTinker again(path);
    again.Get(kwlib::CTinker::ADVANCED_OSD);
    return 0;
}
