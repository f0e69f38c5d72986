#include "main/lib/lpr/lpmodelfile.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>

// The data folder as seen from the library folder of the same install (set by the build from
// its install directories; the default is the usual lib -> share/bralvino layout).
#ifndef KW_LPR_DATA_FROM_LIBDIR
#define KW_LPR_DATA_FROM_LIBDIR "../share/bralvino"
#endif

namespace kwlib {

namespace {

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string InstalledLPRModelFile() {
    Dl_info dl{};
    if (::dladdr(reinterpret_cast<const void*>(&InstalledLPRModelFile), &dl) == 0 || !dl.dli_fname) return {};
    char resolved[PATH_MAX];
    std::string module = ::realpath(dl.dli_fname, resolved) ? resolved : dl.dli_fname;
    const size_t slash = module.rfind('/');
    if (slash == std::string::npos) return {};
    return module.substr(0, slash + 1) + KW_LPR_DATA_FROM_LIBDIR + "/" + kLPRModelFileName;
}

std::string ChooseLPRModelFile(const char* named, const std::string& installed) {
    if (named && *named) return named;
    if (IsRegularFile(installed)) return installed;
    return kLPRModelFixedPath;
}

std::string LocateLPRModelFile() { return ChooseLPRModelFile(std::getenv(kLPRModelVariable), InstalledLPRModelFile()); }

}  // namespace kwlib
