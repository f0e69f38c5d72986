#include "main/lib/subdev/command_result.h"

#include "main/lib/base/cdata/record_serializers.h"

namespace kwlib {

void WriteRetVal(const CommandResult& result, CData& response) {
    switch (result.code) {
        case kApiSuccess: break;
        case kApiPermissionDenied: SetPermissionDenied(response); break;
        case kApiNotSupported:
            AddErrorReply(response, "NotSupportedException", "Requested feature is not available!");
            break;
        case kApiUnknownFailure: AddErrorReply(response, "UnknownException", result.exception.message.c_str()); break;
        case kApiOwnException:
            AddErrorReply(response, result.exception.exceptionClass.c_str(), result.exception.message.c_str());
            break;
        default: break;
    }
}

void SetPermissionDenied(CData& response) { AddErrorReply(response, "AuthenticationException", "Permission denied!"); }

}  // namespace kwlib
