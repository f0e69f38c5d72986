#include "main/lib/base/component_repository.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "main/lib/base/logger.h"
#include "main/lib/base/startup.h"
#include "main/lib/base/base_test_support.h"
#include "main/lib/base/debug_output_test_support.h"

namespace kwlib {
namespace {

// Each test builds its own repository; these record what happens to the components.
std::vector<std::string> g_events;

template <int N>
struct Comp : IComponent {
    explicit Comp(std::string n) : name(std::move(n)) { g_events.push_back("create " + name); }
    ~Comp() override { g_events.push_back("delete " + name); }
    std::string name;
};
using A = Comp<1>;
using B = Comp<2>;
using C = Comp<3>;

// The repository's lines go to the library's debug output, never to standard output.
std::string Captured(const std::function<void()>& f) { return test::CapturedDebugOutput(f); }

std::string RaisedText(const std::function<void()>& f) {
    try {
        f();
    } catch (const CException& e) {
        const std::string text = e.what();
        return text.substr(text.find("] - ") + 4);
    }
    return "";
}

class RepositoryTest : public testing::Test {
protected:
    void SetUp() override { g_events.clear(); }
    CComponentRepository repo;
};

TEST_F(RepositoryTest, TeardownWithoutRequests) {
    // The base services' six; the library adds the calibration (see the KWLib load tests).
    RegisterBaseComponents(repo);
    EXPECT_EQ(Captured([&] { repo.DeleteComponents(); }),
              "[ComponentRepository] Deleting 0 components (6 registered)...\n"
              "[ComponentRepository] Done!\n");
}

TEST_F(RepositoryTest, SecondRegistrationKeepsTheFirst) {
    repo.Register<A>([] { return new A("first"); }, "first");
    EXPECT_EQ(Captured([&] { repo.Register<A>([] { return new A("second"); }, "second"); }),
              "-= Already registered component! =-\n");
    EXPECT_EQ(repo.Get<A>()->name, "first");
    repo.DeleteComponents();
}

TEST_F(RepositoryTest, UnregisteredTypeRaisesAndCreatesNothing) {
    std::string text;
    EXPECT_EQ(Captured([&] { text = RaisedText([&] { repo.Get<C>(); }); }),
              " -= Not registered component! =- \n");
    EXPECT_EQ(text, "Not registered component!");
    EXPECT_TRUE(g_events.empty());
}

TEST_F(RepositoryTest, DependencyOrderOfCreationAndDeletion) {
    repo.Register<A>(
        [this] {
            repo.Get<B>();
            return new A("a");
        },
        "A");
    repo.Register<B>([] { return new B("b"); }, "B");
    A* a = repo.Get<A>();
    EXPECT_EQ(repo.Get<A>(), a);
    Captured([&] { repo.DeleteComponents(); });
    EXPECT_EQ(g_events, (std::vector<std::string>{"create b", "create a", "delete a", "delete b"}));

    // A second teardown reports each id newest first; a new request makes a new instance.
    EXPECT_EQ(Captured([&] { repo.DeleteComponents(); }),
              "[ComponentRepository] Deleting 2 components (2 registered)...\n"
              "[ComponentRepository] (CRITICAL) Component of 'A' deleted twice!\n"
              "[ComponentRepository] (CRITICAL) Component of 'B' deleted twice!\n"
              "[ComponentRepository] Done!\n");
    g_events.clear();
    repo.Get<B>();
    EXPECT_EQ(g_events, std::vector<std::string>{"create b"});
    Captured([&] { repo.DeleteComponents(); });
}

TEST_F(RepositoryTest, CycleIsReportedWithTheRequestedName) {
    repo.Register<A>(
        [this] {
            repo.Get<B>();
            return new A("a");
        },
        "A");
    repo.Register<B>(
        [this] {
            repo.Get<A>();
            return new B("b");
        },
        "B");
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string text;
        EXPECT_EQ(Captured([&] { text = RaisedText([&] { repo.Get<A>(); }); }),
                  " -= Cycle in ComponentCreation (A)! =- \n");
        EXPECT_EQ(text, "Cycle in ComponentCreation");
    }
    std::string text;
    Captured([&] { text = RaisedText([&] { repo.Get<B>(); }); });
    EXPECT_EQ(text, "Cycle in ComponentCreation");
    EXPECT_TRUE(g_events.empty());
}

TEST_F(RepositoryTest, ThrowingFactoryCanBeRetried) {
    int calls = 0;
    repo.Register<A>(
        [&calls]() -> A* {
            if (++calls == 1) throw std::runtime_error("not yet");
            return new A("a");
        },
        "A");
    EXPECT_THROW(repo.Get<A>(), std::runtime_error);
    A* a = nullptr;
    EXPECT_EQ(Captured([&] { a = repo.Get<A>(); }), "");  // no false cycle report
    ASSERT_NE(a, nullptr);
    Captured([&] { repo.DeleteComponents(); });
}

TEST_F(RepositoryTest, NullFromAFactoryIsRetriedOnTheNextRequest) {
    int calls = 0;
    repo.Register<A>([&calls]() -> A* { return ++calls == 1 ? nullptr : new A("a"); }, "A");
    EXPECT_EQ(repo.Get<A>(), nullptr);
    EXPECT_NE(repo.Get<A>(), nullptr);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(Captured([&] { repo.DeleteComponents(); }),
              "[ComponentRepository] Deleting 2 components (1 registered)...\n"
              "[ComponentRepository] (CRITICAL) Component of 'A' deleted twice!\n"
              "[ComponentRepository] Done!\n");
}

TEST_F(RepositoryTest, ConcurrentFirstRequestsRunTheFactoryOnce) {
    std::atomic<int> calls{0};
    std::atomic<bool> go{false};
    repo.Register<A>(
        [&calls] {
            ++calls;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return new A("a");
        },
        "A");
    std::vector<A*> got(16, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            got[i] = repo.Get<A>();
        });
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(calls.load(), 1);
    for (A* p : got) EXPECT_EQ(p, got[0]);
    Captured([&] { repo.DeleteComponents(); });
}

// The process-wide repository with accessors: factories that log (and so fill the logger's
// cache under the repository's lock) while other threads make first requests through the
// accessors must not deadlock, and teardown must clear the caches.
struct LoggingComponent : IComponent {
    LoggingComponent() { KWLIB_LOG(3, "test", "created %d", 1); }
};
struct LoggingComponent2 : IComponent {
    LoggingComponent2() { KWLIB_LOG(3, "test", "created %d", 2); }
};

TEST(GetComponent, FirstRequestsFromManyThreadsAndTeardown) {
    test::EnsureLoggerRegistered();
    CComponentRepository* repo = CComponentRepository::Instance();
    repo->Register<LoggingComponent>([] { return new LoggingComponent; }, "LoggingComponent");
    repo->Register<LoggingComponent2>([] { return new LoggingComponent2; }, "LoggingComponent2");
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    std::vector<void*> got(16);
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            if (i % 3 == 0) got[i] = GetComponent<ILogger>();
            else if (i % 3 == 1) got[i] = GetComponent<LoggingComponent>();
            else got[i] = GetComponent<LoggingComponent2>();
        });
    go = true;
    for (auto& t : threads) t.join();
    ILogger* logger = GetComponent<ILogger>();
    LoggingComponent* first = GetComponent<LoggingComponent>();
    for (int i = 0; i < 16; i += 3) EXPECT_EQ(got[i], logger);
    for (int i = 1; i < 16; i += 3) EXPECT_EQ(got[i], first);

    Captured([&] { repo->DeleteComponents(); });
    // After the teardown the accessors hand out new instances, never the deleted ones.
    LoggingComponent* again = GetComponent<LoggingComponent>();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(repo->Get<LoggingComponent>(), again);
    Captured([&] { repo->DeleteComponents(); });
}

}  // namespace
}  // namespace kwlib
