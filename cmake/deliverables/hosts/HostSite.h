#pragma once
// What the object-model hosts share: a failure told in one line, and the connection to the
// simulated site the test started (its port in KW_SITE_PORT) as the site's demo user.
#include <bralvino/BralvinoVideoSDK_TLB.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace host {

using namespace BralvinoVideoSDK;

// Prints "PROGRAM: WHAT" on standard error; 1, the exit code.
inline int Fail(const char* AProgram, const std::string& AWhat) {
    std::fprintf(stderr, "%s: %s\n", AProgram, AWhat.c_str());
    return 1;
}

// The connection, or nil with the reason in AError.
inline ComPtr<ISiteConnection2> ConnectToTheSite(std::string& AError) {
    const char* port = std::getenv("KW_SITE_PORT");
    if (!port) {
        AError = "KW_SITE_PORT is not set";
        return nullptr;
    }
    ComPtr<ISiteConnector> connector;
    if (CoCreateInstance(CLSID_SiteConnector, nullptr, CLSCTX_INPROC_SERVER, ISiteConnector::IID,
                         reinterpret_cast<void**>(connector.ReleaseAndGetAddressOf())) != S_OK ||
        !connector) {
        AError = "no SiteConnector";
        return nullptr;
    }
    TBStr address("127.0.0.1"), user("demo"), password("demo-password");
    ComPtr<ISiteConnection2> connection;
    if (connector->Connect(address.Get(), std::atoi(port), user.Get(), password.Get(), connection.ReleaseAndGetAddressOf()) != S_OK ||
        !connection) {
        AError = "the connect failed";
        return nullptr;
    }
    return connection;
}

// The site's camera of that display name (and its ID in AID), or nil.
inline ComPtr<IVideoSource> CameraNamed(ISiteConnection2& AConnection, const std::string& AName, GUID& AID) {
    ComPtr<IVideoSourceManager> manager;
    ComPtr<IVideoSources> sources;
    LONG count = 0;
    if (AConnection.get_VideoSourceManager(manager.ReleaseAndGetAddressOf()) != S_OK || !manager ||
        manager->get_VideoSources(sources.ReleaseAndGetAddressOf()) != S_OK || !sources || sources->get_Count(&count) != S_OK)
        return nullptr;
    for (LONG i = 0; i < count; ++i) {
        ComPtr<IVideoSource> source;
        BSTR name = nullptr;
        if (sources->get_VideoSource(i, source.ReleaseAndGetAddressOf()) == S_OK && source && source->get_DisplayName(&name) == S_OK &&
            TBStr::Attach(name).Utf8() == AName && source->get_VideoSourceID(&AID) == S_OK)
            return source;
    }
    return nullptr;
}

}  // namespace host
