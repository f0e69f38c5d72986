#pragma once
// For tests: writes a fuzz program's seed into this folder's fuzz-corpus/<program>/ of the source
// tree named by KW_FUZZ_SEEDS_ROOT; without it nothing is written (the seeds are committed).

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kw::testing {

inline void WriteOverlayFuzzSeed(const std::string& AProgram, const std::string& AName,
                                 const std::vector<uint8_t>& ABytes) {
    const char* root = std::getenv("KW_FUZZ_SEEDS_ROOT");
    if (!root || !*root) return;
    const std::filesystem::path dir = std::filesystem::path(root) / "sdk/visual/overlay/fuzz-corpus" / AProgram;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / AName, std::ios::binary)
        .write(reinterpret_cast<const char*>(ABytes.data()), static_cast<std::streamsize>(ABytes.size()));
}

}  // namespace kw::testing
