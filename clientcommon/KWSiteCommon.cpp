#include "clientcommon/KWSiteCommon.h"

#include <atomic>

namespace kw {

namespace {
std::atomic<TKWClientType> GClientType{ctUnknown};
}

TKWClientType GetClientType() { return GClientType.load(); }
void SetClientType(TKWClientType AValue) { GClientType.store(AValue); }

}  // namespace kw
