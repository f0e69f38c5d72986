#pragma once
// For tests of the file repository and the sounds: a fresh temporary folder that holds the local
// store ("store/") and the sound folder ("sound/", with generated "signal.wav" and "alarm.wav"),
// set as the process's folders while the object lives. The real home is never touched.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "clientcommon/managers/KWClientFileRepository.h"
#include "clientcommon/testing/KWTestSiteFiles.h"

namespace kw::testing {

class TKWTestFileStore {
public:
    TKWTestFileStore() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/kw-file-store-XXXXXX";
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        Root = pattern + "/";
        Store = Root + "store/";
        Sound = Root + "sound/";
        std::filesystem::create_directories(Sound);
        Write(Sound + "signal.wav", TKWTestSiteFiles::ToneWav(1000, 100));
        Write(Sound + "alarm.wav", TKWTestSiteFiles::ToneWav(1500, 100));
        SetFileRepositoryFolder(Store);
        SetSoundFolder(Sound);
    }
    ~TKWTestFileStore() {
        SetFileRepositoryFolder("");
        SetSoundFolder("");
        std::error_code ignored;
        std::filesystem::remove_all(Root, ignored);
    }
    TKWTestFileStore(const TKWTestFileStore&) = delete;
    TKWTestFileStore& operator=(const TKWTestFileStore&) = delete;

    static void Write(const std::string& APath, const std::vector<uint8_t>& ABytes) {
        std::ofstream out(APath, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(ABytes.data()), std::streamsize(ABytes.size()));
    }
    static std::vector<uint8_t> Read(const std::string& APath) {
        std::ifstream in(APath, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    // The names in a folder (empty when it is missing).
    static std::set<std::string> Names(const std::string& AFolder) {
        std::set<std::string> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(AFolder, error))
            names.insert(entry.path().filename().string());
        return names;
    }

    std::string Root, Store, Sound;
};

}  // namespace kw::testing
