#pragma once
// For tests: while alive, no file of this process may grow past the given size. The kernel then
// refuses the write with EFBIG, as a full disk refuses it, at whatever point the limit falls.

#include <signal.h>
#include <sys/resource.h>

#include <cstddef>

namespace kw {

class TKWTestFileSizeLimit {
public:
    explicit TKWTestFileSizeLimit(size_t ABytes) {
        ::getrlimit(RLIMIT_FSIZE, &FOld);
        FOldHandler = ::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of ending the process
        rlimit limit{static_cast<rlim_t>(ABytes), FOld.rlim_max};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~TKWTestFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &FOld);
        ::signal(SIGXFSZ, FOldHandler);
    }
    TKWTestFileSizeLimit(const TKWTestFileSizeLimit&) = delete;
    TKWTestFileSizeLimit& operator=(const TKWTestFileSizeLimit&) = delete;

private:
    rlimit FOld{};
    sighandler_t FOldHandler = SIG_DFL;
};

}  // namespace kw
