#include "common/KWInterfacePool.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kw {
namespace {

struct TCounters {
    std::atomic<int> created{0}, destroyed{0}, initialized{0}, finalized{0};
    bool failInitialize = false;
    bool failFinalize = false;
};

class ITestObject : public virtual IKWInterface {
public:
    KW_IID("{2714C7DC-F65E-4248-8887-7415401AA17B}");
    virtual int Id() = 0;
};

class TTestObject : public TKWInterfacedPoolObject, public ITestObject {
    KW_INTERFACES(TKWInterfacedPoolObject, ITestObject)
public:
    TTestObject(IKWInterfacePoolPtr APool, TCounters* ACounters)
        : TKWInterfacedPoolObject(std::move(APool)), FCounters(ACounters), FId(++ACounters->created) {}
    int Id() override { return FId; }
    void Initialize() override {
        ++FCounters->initialized;
        if (FCounters->failInitialize) throw EInvalidPointer("Initialize failed");
    }
    void Finalize() override {
        ++FCounters->finalized;
        if (FCounters->failFinalize) throw EInvalidPointer("Finalize failed");
    }

protected:
    ~TTestObject() override { ++FCounters->destroyed; }

private:
    TCounters* FCounters;
    int FId;
};

class InterfacePoolTest : public ::testing::Test {
protected:
    IPtr<TKWInterfacePool> MakePool(int32_t max) { return Create<TKWInterfacePool>(GetDefaultHeap(), max); }
    IPtr<ITestObject> Get(const IPtr<TKWInterfacePool>& pool) { return pool->GetPooled<TTestObject, ITestObject>(&c); }
    TCounters c;
};

TEST_F(InterfacePoolTest, KeepsUpToMaximumAndHandsOutLastInFirstOut) {
    auto pool = MakePool(2);
    auto a = Get(pool), b = Get(pool), x = Get(pool);
    EXPECT_EQ(a->Id(), 1);
    EXPECT_EQ(x->Id(), 3);
    a = nullptr;
    b = nullptr;
    x = nullptr;  // the pool is full: the third is destroyed
    EXPECT_EQ(c.destroyed, 1);
    EXPECT_EQ(c.finalized, 3);
    EXPECT_EQ(pool->IdleCount(), 2);

    auto first = Get(pool), second = Get(pool), third = Get(pool);
    EXPECT_EQ(first->Id(), 2);
    EXPECT_EQ(second->Id(), 1);
    EXPECT_EQ(third->Id(), 4);  // the list is empty: a new object
    EXPECT_EQ(c.initialized, 6);
}

TEST_F(InterfacePoolTest, AfterShutdownReturnedObjectsAreDestroyedAndRequestsConstruct) {
    auto pool = MakePool(8);
    auto held = Get(pool);
    Get(pool);  // released at once: idle
    EXPECT_EQ(pool->IdleCount(), 1);
    pool->Shutdown();
    EXPECT_EQ(c.destroyed, 1);
    EXPECT_TRUE(pool->IsShutdown());
    held = nullptr;
    EXPECT_EQ(c.destroyed, 2);
    EXPECT_EQ(pool->IdleCount(), 0);
    auto fresh = Get(pool);
    EXPECT_EQ(fresh->Id(), 3);
    fresh = nullptr;
    EXPECT_EQ(c.destroyed, 3);
}

TEST_F(InterfacePoolTest, ObjectsThatFailInitializeOrFinalizeAreNeverPooled) {
    auto pool = MakePool(8);
    c.failFinalize = true;
    Get(pool);  // Finalize raises while it goes back: destroyed, error logged
    EXPECT_EQ(c.destroyed, 1);
    EXPECT_EQ(pool->IdleCount(), 0);
    c.failFinalize = false;
    Get(pool);
    ASSERT_EQ(pool->IdleCount(), 1);
    c.failInitialize = true;
    EXPECT_THROW(Get(pool), EInvalidPointer);  // the idle one fails and is destroyed
    EXPECT_EQ(pool->IdleCount(), 0);
    EXPECT_EQ(c.destroyed, 2);
    EXPECT_THROW(Get(pool), EInvalidPointer);  // a new one fails too
    EXPECT_EQ(c.destroyed, 3);
    EXPECT_EQ(c.created, 3);
}

TEST_F(InterfacePoolTest, ReferenceCountingWithoutPool) {
    TTestObject* raw = TKWInterfacedPoolObject::New<TTestObject>(nullptr, &c);
    EXPECT_EQ(raw->RefCount(), 0);
    EXPECT_EQ(c.initialized, 1);
    {
        IPtr<ITestObject> ref(raw);
        EXPECT_EQ(raw->RefCount(), 1);
        EXPECT_THROW(raw->Free(), EInvalidPointer);
        EXPECT_TRUE(ref.Query<IKWInterface>());
        EXPECT_EQ(ref.Query<IKWInterface>()->GetClassName(), "TTestObject");
        EXPECT_FALSE(ref.Query<IKWInterfacePool>());
    }
    EXPECT_EQ(c.destroyed, 1);  // no pool: destroyed
    EXPECT_EQ(c.finalized, 1);

    TTestObject* unreferenced = TKWInterfacedPoolObject::New<TTestObject>(nullptr, &c);
    unreferenced->Free();
    EXPECT_EQ(c.destroyed, 2);
}

TEST_F(InterfacePoolTest, PoolLivesWhileItsObjectsAreInUseAndDiesWithItsIdleObjects) {
    auto pool = MakePool(8);
    auto obj = Get(pool);
    Get(pool);
    TKWInterfacePool* raw = pool.Get();
    pool = nullptr;  // the object in use keeps the pool
    EXPECT_EQ(c.destroyed, 0);
    EXPECT_EQ(raw->IdleCount(), 1);
    obj = nullptr;  // back to the pool, whose last reference goes with it
    EXPECT_EQ(c.destroyed, 2);
}

TEST_F(InterfacePoolTest, ConcurrentTakeAndReturnKeepsCounts) {
    auto pool = MakePool(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                auto a = Get(pool);
                auto b = Get(pool);
                EXPECT_NE(a->Id(), b->Id());
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_LE(pool->IdleCount(), 4);
    EXPECT_EQ(c.created - c.destroyed, pool->IdleCount());
    EXPECT_EQ(c.initialized, 8 * 2000 * 2);
    pool->Shutdown();
    EXPECT_EQ(c.created, c.destroyed);
}

class PoolPoolTest : public ::testing::Test {
protected:
    IPtr<TKWPoolPool> MakePoolPool(int32_t max) {
        return Create<TKWPoolPool>(GetDefaultHeap(), max, [this] {
            ++made;
            return IKWInterfacePoolPtr(Create<TKWInterfacePool, IKWInterfacePool>(CreateHeap(1 << 20), 16));
        });
    }
    int made = 0;
};

TEST_F(PoolPoolTest, SixteenHoldersShareOnePoolThenANewOneIsMade) {
    auto pools = MakePoolPool(1024);
    std::vector<IKWPoolFromPoolPtr> held{pools->GetPoolHolder()};
    EXPECT_EQ(pools->IdleCount(), 15);
    EXPECT_EQ(made, 1);
    for (int i = 0; i < 15; ++i) {
        held.push_back(pools->GetPoolHolder());
        EXPECT_EQ(held.back()->GetPool(), held.front()->GetPool());
    }
    EXPECT_EQ(made, 1);
    held.push_back(pools->GetPoolHolder());  // all 16 in use: a new member pool
    EXPECT_EQ(made, 2);
    EXPECT_NE(held.back()->GetPool(), held.front()->GetPool());
    EXPECT_NE(held.back()->GetPool()->GetHeap(), held.front()->GetPool()->GetHeap());
}

TEST_F(PoolPoolTest, DestroyingAHolderShutsItsMemberPoolDown) {
    auto pools = MakePoolPool(1024);
    IKWPoolFromPoolPtr holder = pools->GetPoolHolder();
    IKWInterfacePoolPtr member = holder->GetPool();
    auto* memberPool = dynamic_cast<TKWInterfacePool*>(member.Get());
    ASSERT_NE(memberPool, nullptr);
    holder = nullptr;  // goes back idle: the member pool stays open
    EXPECT_FALSE(memberPool->IsShutdown());
    pools->Shutdown();  // destroys the idle holders
    EXPECT_TRUE(memberPool->IsShutdown());
}

}  // namespace
}  // namespace kw
