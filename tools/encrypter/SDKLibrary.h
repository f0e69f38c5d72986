#pragma once
// The kit's in-process COM server as the tool reaches it: the loaded BralvinoVideoSDK library's
// own class object for SiteConnector, and that library's error description and string release.
// The tool carries its own copy of the foundation units, so it calls these through the library's
// handle: a call to its own copy would see neither the library's classes nor its error state.

#include <string>

#include "platform/ComBase.h"
#include "platform/SysUtils.h"
#include "sdk/nonvisual/BralvinoVideoSDK_TLB.h"

namespace velmarck {

// Raised when the library cannot be found or a call of the object model fails; the text carries
// the kit's message.
class ESDKError : public kw::Exception {
public:
    using kw::Exception::Exception;
};

// A new SiteConnector of the loaded kit.
kw::ComPtr<BralvinoVideoSDK::ISiteConnector> CreateSiteConnector();
// The kit's description of the calling thread's last failed call; empty when there is none.
std::string SDKErrorDescription();
// A string the kit handed over, as UTF-8, released by the kit.
std::string SDKText(kw::BSTR AValue);
// Raises ESDKError with the kit's description when AResult is a failure.
void CheckSDK(kw::HRESULT AResult, const std::string& AWhat);

}  // namespace velmarck
