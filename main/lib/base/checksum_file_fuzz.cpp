// Any file in the checksummed form's place: opening it to read and to update verifies it, reads
// what it holds and appends; whatever it held, an update that succeeds leaves a valid file.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "main/lib/base/checksum_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using kwlib::CChecksumFile;
    static const std::string path = "/dev/shm/kw-checksum-fuzz-" + std::to_string(::getpid());
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    {
        CChecksumFile file(path, CChecksumFile::kRead);
        if (file.Status() == 0) {
            std::vector<uint8_t> bytes(4096);
            while (file.Read(bytes.data(), bytes.size()) == bytes.size()) {
            }
            file.SeekRead(-3, CChecksumFile::kFromEnd);
            file.TellRead();
        }
    }
    {
        CChecksumFile file(path, CChecksumFile::kUpdate);
        if (file.Status() == 0) {
            file.SeekWrite(size / 3);
            const bool wrote = file.Write(data, size / 2);
            file.Close();
            CChecksumFile check;
            if (wrote && !check.Verify(path)) std::abort();
        }
    }
    return 0;
}
