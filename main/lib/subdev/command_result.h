// What travels with every command: the caller's Context, the handler result TRetVal, and the
// writers that turn results and refusals into the reply's ExceptionClass / ErrorMessage items.
#pragma once

#include <cstdint>
#include <string>

#include "main/lib/base/cdata/cdata.h"
#include "main/lib/base/user_manager.h"

namespace kwlib {

// The caller of a command. `host` marks the host itself, which holds every role
// (UserRole::Administrator); the C interface creates every context so. A context without it
// holds no role at all, so commands default to the least privilege.
struct Context {
    bool host = false;
    uint32_t session = 0;

    // The caller holds `required` or a higher role (roles compared by number).
    bool HasRole(UserRole::Enum required) const { return (host ? UserRole::Administrator : UserRole::None) >= required; }
};

enum ApiRetCode : int32_t {
    kApiSuccess = 0,
    kApiPermissionDenied = 1,
    kApiNotSupported = 2,
    kApiUnknownFailure = 3,
    kApiOwnException = 4,
};

struct ApiException {
    std::string exceptionClass;
    std::string message;
};

// A command handler's result: the code and, for codes 3 and 4, the exception to report.
template <class Code = ApiRetCode, class Exception = ApiException, class... More>
struct TRetVal {
    Code code{};
    Exception exception;
};
using CommandResult = TRetVal<ApiRetCode, ApiException>;

// Appends ExceptionClass and ErrorMessage for codes 1 to 4; 0 and unknown codes add nothing.
void WriteRetVal(const CommandResult& result, CData& response);
// Appends "AuthenticationException" / "Permission denied!".
void SetPermissionDenied(CData& response);
// Every bit set in `first` is also set in `second`.
inline bool FlagsContained(uint32_t first, uint32_t second) { return (first & second) == first; }

}  // namespace kwlib
