// Host pools: zero fill, free, destroy, fault injection and the counters used for leak checks.
#include <algorithm>
#include <thread>
#include <vector>

#include "host/pool.h"
#include "host_test_support.h"

namespace {

using hosttest::HostTest;

class Pools : public HostTest {
 protected:
  ZuPool* create(const char16_t* name = u"WORKPOOL") {
    const ZuPoolOptions options{kZuPoolNamed, {0, 0}};
    return host()->PoolCreate(&options, nullptr, name);
  }
  static void* alloc(ZuPool* pool, std::uint64_t bytes) { return pool->PoolAlloc(pool, bytes, kZuAllocZeroFill); }
};

TEST_F(Pools, BlocksAreZeroFilledEvenAfterReuse) {
  ZuPool* pool = create();
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(zuhost::poolName(pool), "WORKPOOL");
  EXPECT_EQ(zuhost::poolKind(pool), kZuPoolNamed);
  for (int round = 0; round < 3; ++round) {
    for (std::uint64_t bytes : {1u, 8u, 72u, 568u, 4096u, 1u << 20}) {
      auto* block = static_cast<unsigned char*>(alloc(pool, bytes));
      ASSERT_NE(block, nullptr);
      EXPECT_TRUE(std::all_of(block, block + bytes, [](unsigned char b) { return b == 0; })) << bytes;
      std::fill(block, block + bytes, 0xAB);  // dirty it, so reuse after free would show
      pool->PoolFree(pool, block);
    }
  }
  EXPECT_EQ(zuhost::poolBlocks(pool), 0);
  pool->PoolDestroy(pool);
}

TEST_F(Pools, ZeroBytesStillGiveADistinctBlock) {
  ZuPool* pool = create();
  void* a = alloc(pool, 0);
  void* b = alloc(pool, 0);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_NE(a, b);
  pool->PoolDestroy(pool);
}

TEST_F(Pools, FreeReleasesOneBlockAndIgnoresForeignOnes) {
  ZuPool* pool = create();
  ZuPool* other = create(nullptr);
  const std::int64_t blocks = zuhost::liveBlocks();
  void* a = alloc(pool, 16);
  void* b = alloc(pool, 16);
  void* c = alloc(other, 16);
  EXPECT_EQ(zuhost::liveBlocks(), blocks + 3);
  pool->PoolFree(pool, a);
  EXPECT_EQ(zuhost::poolBlocks(pool), 1);
  EXPECT_EQ(zuhost::liveBlocks(), blocks + 2);
  pool->PoolFree(pool, nullptr);  // harmless
  // A block of another pool is neither freed nor forgotten by its owner; the slip is counted.
  const std::uint64_t foreign = zuhost::foreignFrees();
  pool->PoolFree(pool, c);
  EXPECT_EQ(zuhost::foreignFrees(), foreign + 1);
  EXPECT_EQ(zuhost::poolBlocks(other), 1);
  other->PoolFree(other, c);
  pool->PoolFree(pool, b);
  EXPECT_EQ(zuhost::liveBlocks(), blocks);
  pool->PoolDestroy(pool);
  other->PoolDestroy(other);
  allowForeignFrees(1);
}

TEST_F(Pools, DestroyFreesEverythingLeft) {
  const std::int64_t pools = zuhost::livePools();
  const std::int64_t blocks = zuhost::liveBlocks();
  ZuPool* pool = create();
  for (int i = 0; i < 100; ++i) ASSERT_NE(alloc(pool, 24 + i), nullptr);
  EXPECT_EQ(zuhost::poolBlocks(pool), 100);
  EXPECT_EQ(zuhost::livePools(), pools + 1);
  pool->PoolDestroy(pool);
  EXPECT_FALSE(zuhost::isHostPool(pool));
  EXPECT_EQ(zuhost::livePools(), pools);
  EXPECT_EQ(zuhost::liveBlocks(), blocks);
}

TEST_F(Pools, ProcessWideFaultFailsTheNthAllocationOnly) {
  ZuPool* a = create();
  ZuPool* b = create();
  zuhost::failAllocation(3);
  EXPECT_NE(alloc(a, 8), nullptr);   // 1
  EXPECT_NE(alloc(b, 8), nullptr);   // 2: counted across pools
  EXPECT_EQ(alloc(a, 8), nullptr);   // 3
  EXPECT_NE(alloc(b, 8), nullptr);   // 4
  EXPECT_EQ(zuhost::poolBlocks(a) + zuhost::poolBlocks(b), 3);

  zuhost::failAllocation(2, /*persistent=*/true);
  EXPECT_NE(alloc(a, 8), nullptr);
  EXPECT_EQ(alloc(a, 8), nullptr);
  EXPECT_EQ(alloc(b, 8), nullptr);
  zuhost::clearAllocationFaults();
  EXPECT_NE(alloc(b, 8), nullptr);
  a->PoolDestroy(a);
  b->PoolDestroy(b);
}

TEST_F(Pools, PerPoolFaultsLeaveOtherPoolsAlone) {
  ZuPool* a = create();
  ZuPool* b = create();
  zuhost::failPoolAllocation(a, 2);
  EXPECT_NE(alloc(b, 8), nullptr);
  EXPECT_NE(alloc(a, 8), nullptr);
  EXPECT_NE(alloc(b, 8), nullptr);
  EXPECT_EQ(alloc(a, 8), nullptr);
  EXPECT_NE(alloc(a, 8), nullptr);
  EXPECT_EQ(zuhost::poolAllocationCount(a), 3u);
  a->PoolDestroy(a);
  b->PoolDestroy(b);
}

TEST_F(Pools, FaultCanTargetAPoolCreatedLater) {
  // The second pool created from now fails its first allocation: how a test reaches a pool the
  // module creates inside one of its calls.
  zuhost::failAllocationInCreatedPool(2, 1);
  ZuPool* first = create();
  ZuPool* second = create();
  EXPECT_NE(alloc(first, 8), nullptr);
  EXPECT_EQ(alloc(second, 8), nullptr);
  EXPECT_NE(alloc(second, 8), nullptr);
  ZuPool* third = create();
  EXPECT_NE(alloc(third, 8), nullptr);
  first->PoolDestroy(first);
  second->PoolDestroy(second);
  third->PoolDestroy(third);
}

TEST_F(Pools, CreationFaultsByKind) {
  zuhost::failCreation(zuhost::Creation::kPool, 2);
  ZuPool* a = create();
  ZuPool* b = create();
  ZuPool* c = create();
  EXPECT_NE(a, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_NE(c, nullptr);
  a->PoolDestroy(a);
  c->PoolDestroy(c);

  // kAny counts pools, journals, locks and locales together.
  zuhost::failCreation(zuhost::Creation::kAny, 2);
  ZuPool* d = create();
  const ZuJournalOptions options{1024000, 0, 0, nullptr};
  EXPECT_EQ(host()->JournalCreate(&options, nullptr, u"zuvartaJnl"), nullptr);
  ZuLocale* locale = host()->LocaleService->LocaleCreate(u"en_US", 5);
  EXPECT_NE(locale, nullptr);
  locale->LocaleRelease(locale);
  d->PoolDestroy(d);
}

TEST_F(Pools, ConcurrentAllocationsAreCounted) {
  ZuPool* pool = create();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([pool] {
      for (int i = 0; i < 1000; ++i) {
        void* block = alloc(pool, 32);
        if (i % 2 == 0) pool->PoolFree(pool, block);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(zuhost::poolBlocks(pool), 2000);
  pool->PoolDestroy(pool);
}

}  // namespace
