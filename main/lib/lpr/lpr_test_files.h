// Scratch files for the plate reader's tests.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kwlib::lprtest {

// A file name in a fresh scratch folder, removed with the folder.
class ScratchDir {
public:
    ScratchDir() {
        // A writable array, since mkdtemp puts the chosen name in place of the X's.
        char name[] = "/tmp/kw-lpr-XXXXXX";
        if (::mkdtemp(name)) path_ = name;
    }
    ~ScratchDir() {
        // With an error code remove_all reports a failed removal there instead of throwing, which
        // in a destructor would end the test program.
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    // A copy would remove the folder while the other still uses it.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators take the bytes raw, without skipping white space. A file that cannot
    // be opened gives an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace kwlib::lprtest
