// Locks, locales, encoding properties, the session record and the sibling extensions.
#include <atomic>
#include <cstring>
#include <ctime>
#include <thread>

#include "host/extensions.h"
#include "host/locale.h"
#include "host/lock.h"
#include "host/message_catalogue.h"
#include "host/status.h"
#include "host_test_support.h"

namespace {

using hosttest::HostTest;

class PlatformServices : public HostTest {};

TEST_F(PlatformServices, EncodingInfoFillsTheOffsetsTheDumpReads) {
  ZuEncodingInfo info;
  std::memset(&info, 0x5A, sizeof info);
  ASSERT_EQ(host()->LocaleService->EncodingInfo(zuhost::kEncodingUtf8, &info), 0);
  // Read back at the byte offsets, as the encoding dump does.
  const auto* bytes = reinterpret_cast<const unsigned char*>(&info);
  std::int32_t method;
  std::memcpy(&method, bytes + 4, 4);
  EXPECT_EQ(method, 3);
  EXPECT_EQ(static_cast<std::int8_t>(bytes[20]), 4);
  auto textAt = [&](std::size_t offset) {
    return hosttest::utf8(std::u16string(reinterpret_cast<const char16_t*>(bytes + offset)));
  };
  EXPECT_EQ(textAt(22), "utf8");
  EXPECT_EQ(textAt(40), "utf-8");
  EXPECT_EQ(textAt(80), "Unicode (UTF-8)");
  EXPECT_EQ(textAt(160), "UTF-8");
  EXPECT_EQ(textAt(208), "Unicode, UTF-8 encoding form");
}

TEST_F(PlatformServices, UnknownEncodingIsAStatusWithACatalogueText) {
  ZuEncodingInfo info{};
  const int r = host()->LocaleService->EncodingInfo(7, &info);
  EXPECT_EQ(static_cast<std::uint32_t>(r), zuhost::status::kUnknownEncoding);
  EXPECT_EQ(info.method, 0);  // untouched
  EXPECT_TRUE(zuhost::catalogueText(static_cast<std::uint32_t>(r)).has_value());
}

TEST_F(PlatformServices, LocaleCarriesItsName) {
  ZuLocale* locale = host()->LocaleService->LocaleCreate(u"de_CHxyz", 5);
  ASSERT_NE(locale, nullptr);
  EXPECT_EQ(zuhost::localeName(locale), "de_CH");
  EXPECT_EQ(zuhost::lastLocaleName(), "de_CH");
  EXPECT_EQ(zuhost::liveLocales(), 1);
  locale->LocaleRelease(locale);
}

TEST_F(PlatformServices, SessionMessageModeIsSwitchable) {
  EXPECT_EQ(host()->SessionInfo()->messageMode, 0);
  zuhost::setMessageMode(1);
  EXPECT_EQ(host()->SessionInfo()->messageMode, 1);
  zuhost::resetHostHooks();
  EXPECT_EQ(host()->SessionInfo()->messageMode, 0);
}

TEST_F(PlatformServices, LockExcludesOtherThreads) {
  ZuLockOptions options{};
  options.bytes[1] = 1;
  ZuLock* lock = host()->LockCreate(&options, nullptr, u"zuvartaLock");
  ASSERT_NE(lock, nullptr);
  const zuhost::LockCreation created = zuhost::lastLockCreation();
  EXPECT_EQ(created.name, "zuvartaLock");
  EXPECT_EQ(created.options[0], 0);
  EXPECT_EQ(created.options[1], 1);

  ASSERT_EQ(lock->LockAcquire(lock, 1, 1), 0);
  std::atomic<int> tried{-1}, released{-1};
  std::thread other([&] {
    tried = lock->LockAcquire(lock, 1, 0);   // busy: does not wait
    released = lock->LockRelease(lock);      // not the holder
  });
  other.join();
  EXPECT_EQ(static_cast<std::uint32_t>(tried.load()), zuhost::status::kLockBusy);
  EXPECT_EQ(static_cast<std::uint32_t>(released.load()), zuhost::status::kInvalidArgument);
  EXPECT_EQ(lock->LockRelease(lock), 0);

  std::atomic<bool> acquired{false};
  std::thread waiter([&] {
    acquired = lock->LockAcquire(lock, 1, 1) == 0;
    lock->LockRelease(lock);
  });
  waiter.join();
  EXPECT_TRUE(acquired);
  lock->LockDestroy(lock);
}

TEST_F(PlatformServices, ClockReadsTheWallClock) {
  auto* clock = static_cast<ZuClockExtension*>(host()->ExtensionLoad(u"zubelo", 6, nullptr));
  ASSERT_NE(clock, nullptr);
  ZuClockTime a{}, b{};
  ASSERT_EQ(clock->ClockRead(clock, &a), 0);
  ASSERT_EQ(clock->ClockRead(clock, &b), 0);
  // time() reads the coarse clock, which can lag the precise one by a tick: a read just after a
  // second boundary may be one second ahead of it.
  const auto now = static_cast<std::uint64_t>(std::time(nullptr));
  EXPECT_LE(a.seconds, now + 1);
  EXPECT_GE(a.seconds + 2, now);
  EXPECT_LT(a.microseconds, 1000000u);
  EXPECT_GE(b.seconds * 1000000 + b.microseconds, a.seconds * 1000000 + a.microseconds);
  clock->ExtensionRelease(reinterpret_cast<ZuExtension*>(clock));
}

TEST_F(PlatformServices, SteppingClockForDeterministicTimeLimits) {
  auto* clock = static_cast<ZuClockExtension*>(host()->ExtensionLoad(u"zubelo", 6, nullptr));
  ASSERT_NE(clock, nullptr);
  zuhost::setClockStep(2.5);
  ZuClockTime t[3];
  for (ZuClockTime& r : t) clock->ClockRead(clock, &r);
  EXPECT_EQ(t[0].seconds, 1000000000u);
  EXPECT_EQ(t[0].microseconds, 0u);
  EXPECT_EQ(t[1].seconds, 1000000002u);
  EXPECT_EQ(t[1].microseconds, 500000u);
  EXPECT_EQ(t[2].seconds, 1000000005u);
  clock->ExtensionRelease(reinterpret_cast<ZuExtension*>(clock));
}

TEST_F(PlatformServices, ExtensionLoadByNameAndFailureHook) {
  // The simulation executor and worker load by name and release themselves.
  for (const char16_t* name : {u"zuromil", u"zuvendi"}) {
    auto* sibling = static_cast<ZuExtension*>(host()->ExtensionLoad(name, 7, nullptr));
    ASSERT_NE(sibling, nullptr);
    EXPECT_EQ(zuhost::liveExtensions(), 1);
    sibling->ExtensionRelease(sibling);
    EXPECT_EQ(zuhost::liveExtensions(), 0);
  }
  EXPECT_EQ(host()->ExtensionLoad(u"zubel", 5, nullptr), nullptr);       // exact names only
  EXPECT_EQ(host()->ExtensionLoad(u"zubeloo", 7, nullptr), nullptr);
  zuhost::setExtensionLoadFails("zubelo", true);
  EXPECT_EQ(host()->ExtensionLoad(u"zubelo", 6, nullptr), nullptr);
  void* formats = host()->ExtensionLoad(u"zufarn", 6, nullptr);  // other names unaffected
  ASSERT_NE(formats, nullptr);
  static_cast<ZuFormatExtension*>(formats)->ops->ExtensionRelease(static_cast<ZuExtension*>(formats));
  zuhost::setExtensionLoadFails("zubelo", false);
  auto* clock = static_cast<ZuExtension*>(host()->ExtensionLoad(u"zubelo", 6, nullptr));
  ASSERT_NE(clock, nullptr);
  EXPECT_EQ(zuhost::liveExtensions(), 1);
  clock->ExtensionRelease(clock);
}

}  // namespace
