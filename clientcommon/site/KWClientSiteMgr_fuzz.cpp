// The answers a client reads from a server, built from any tree a peer sends: site servers and
// clients, domain sites, server addresses and features, the security features, and the remote
// errors with their message arguments. None may crash; a remote error raises its own exception.

#include <cstddef>
#include <cstdint>

#include "clientcommon/site/KWClientSecurityMgr.h"
#include "clientcommon/site/KWClientSiteMgr.h"
#include "clientcommon/site/KWDomainCommon.h"
#include "clientcommon/site/KWServerConnection.h"
#include "clientcommon/site/KWSiteCommon.h"
#include "clientcommon/transport/KWTCPChannel.h"
#include "platform/WinDebug.h"

using namespace kw;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetDebugOutputSink(nullptr);
    InitMessagesHandler();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    IKWDataPtr tree = CreateKWData();
    try {
        tree->LoadFromBuffer(data, static_cast<int64_t>(size));
    } catch (const Exception&) {
        return 0;
    }
    // Every reader sees the whole tree and each tree nested in it, as the answers carry them.
    std::vector<IKWDataPtr> trees = NestedTrees(tree);
    trees.insert(trees.begin(), tree);
    for (const IKWDataPtr& t : trees) {
        try {
            CreateSiteServer(t);
        } catch (const Exception&) {
        }
        try {
            CreateSiteClient(t);
        } catch (const Exception&) {
        }
        try {
            if (IKWDomainSitePtr site = CreateDomainSite(t)) site->SaveToKWData(true);
        } catch (const Exception&) {
        }
        try {
            CreateDomainSiteServer(t);
        } catch (const Exception&) {
        }
        try {
            TKWServerAddress(t).GetAddress(true);
        } catch (const Exception&) {
        }
        try {
            TKWServerFeatures features;
            features.LoadFromKWData(t);
            features.SaveToKWData(CreateKWData());
        } catch (const Exception&) {
        }
        try {
            TKWSecurityManagerServerFeatures features;
            features.LoadFromKWData(t);
        } catch (const Exception&) {
        }
        try {
            TKWTCPChannel::RaiseErrorTree(t);
        } catch (const std::exception& e) {
            (void)e.what();
        }
    }
    return 0;
}
