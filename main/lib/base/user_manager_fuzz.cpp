// Any user file: the store loads what it can, answers for its accounts and writes a file that
// loads back to the same accounts. The file lies in memory (/dev/shm): every save is flushed to
// disk.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "main/lib/base/base_test_support.h"
#include "main/lib/base/user_manager.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kwlib::test::EnsureLoggerRegistered();  // as the library's start-up does
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using kwlib::CUserManager;
    static const std::string path = [] {
        CUserManager::SetInitialAdminPassword(std::string("fuzz"));
        return "/dev/shm/kw-users-fuzz-" + std::to_string(::getpid());
    }();
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    size_t count = 0;
    {
        CUserManager store(path);
        for (const kwlib::CUserRecord& user : store.GetUsers()) {
            store.CheckPassword(user.name, "fuzz");
            store.CheckDigest(user.name, CUserManager::ComputeDigest(user.name, "x"));
        }
        count = store.GetUsers().size();
    }
    CUserManager again(path);
    if (again.GetUsers().size() > count) std::abort();
    return 0;
}
