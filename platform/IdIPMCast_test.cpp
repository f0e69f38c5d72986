#include "platform/IdIPMCast.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace kw;

namespace {

TEST(IdIPMCastTest, IPv4TextsAndRefusals) {
    EXPECT_EQ(IdIPv4ToNetwork(""), htonl(INADDR_ANY));
    EXPECT_EQ(IdIPv4ToNetwork("127.0.0.1"), htonl(0x7F000001));
    EXPECT_EQ(IdIPv4ToNetwork("239.1.2.3"), htonl(0xEF010203));
    for (const char* bad : {"localhost", "1.2.3", "256.1.1.1", "::1"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(IdIPv4ToNetwork(bad), EIdSocketError);
    }
}

TEST(IdIPMCastTest, ClientReceivesUnicastOnItsPortAndStopsCleanly) {
    TIdIPMCastClient client;
    std::atomic<int> received{0};
    client.OnIPMCastRead = [&](const uint8_t*, size_t ASize, const std::string& APeer, int32_t) {
        if (ASize == 3 && APeer == "127.0.0.1") ++received;
    };
    EXPECT_THROW(client.AddMembership("239.1.2.3"), EIdSocketError);
    client.SetActive(true);
    ASSERT_GT(client.BoundPort(), 0);
    TIdIPMCastServer server;
    server.SendTo("127.0.0.1", client.BoundPort(), {1, 2, 3});
    for (int i = 0; i < 10000 && received.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(received.load(), 1);
    EXPECT_THROW(client.AddMembership("not-a-group"), EIdSocketError);
    client.SetActive(false);
    EXPECT_FALSE(client.GetActive());
}

}  // namespace
