// Test helpers over the COM stand-in.
#pragma once

#include <string>

#include "platform/ComBase.h"

namespace kw::testing {

// The description of the calling thread's error information, which is taken and released;
// "<none>" when there is none.
inline std::string TakeErrorDescription() {
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK) return "<none>";
    TBStr text;
    info->GetDescription(text.ReleaseAndGetAddressOf());
    info->Release();
    return text.Utf8();
}

}  // namespace kw::testing
