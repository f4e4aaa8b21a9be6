// The facade driving the real module: loading, the exports, create and destroy with the host's
// census, failed creates and what they leave in the journals, exceptions turned into statuses,
// and the out-of-memory paths of create driven by the host's fault injection.
#include <algorithm>
#include <array>
#include <cfenv>
#include <cstring>
#include <vector>

#include "host/extensions.h"
#include "host/lock.h"
#include "host/locale.h"
#include "host/module.h"
#include "host/pool.h"
#include "host_test_support.h"
#include "zuvarta/common.h"
#include "zuvarta/fpenv.h"

namespace {

using hosttest::HostTest;

bool hasCode(const std::vector<zuhost::JournalLine>& lines, std::uint32_t code, int severity) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const zuhost::JournalLine& l) { return l.code == code && l.severity == severity; });
}

// Three means, all pairs, a diagonal covariance.
struct ThreeMeans {
  double estimates[3] = {1.0, 2.0, 4.0};
  double covariance[6] = {0.5, 0.0, 0.5, 0.0, 0.0, 0.5};
  ZuResultRecord results[3] = {};
  ZuComparisonRequest request{};

  ThreeMeans() {
    request.k = 3;
    request.comparisonType = zu::kTypeAllPairs;
    request.method = zu::kMethodExact;
    request.sidedness = 'B';
    request.df = 20;
    request.alpha = 0.05;
    request.scale = 1;
    request.estimates = estimates;
    request.covariance = covariance;
    request.results = results;
  }
};

class ModuleFacade : public HostTest {};

TEST_F(ModuleFacade, LoadsFromTheBuildDirectoryAndHandsOverTheHostTable) {
  for (const std::string& location :
       {std::string(ZU_BINARY_DIR), std::string(ZU_BINARY_DIR) + "/" + zuhost::Module::moduleFileName(),
        std::string()}) {
    zuhost::Module module(location);
    ASSERT_TRUE(module.ok()) << location << ": " << module.error();
    EXPECT_EQ(module.versionMajor(), 7u);
    EXPECT_EQ(module.versionMinor(), 1u);
    ZuExtensionEntry* entry = module.entry();
    std::uint64_t a = 0, b = 0, c = 0;
    EXPECT_EQ(entry->query1(entry, &a, &b, &c), 0u);
    EXPECT_EQ((std::array<std::uint64_t, 3>{a, b, c}), (std::array<std::uint64_t, 3>{7, 1, 1}));
    EXPECT_EQ(entry->query2(entry, &a, &b, &c), 0u);
    EXPECT_EQ((std::array<std::uint64_t, 3>{a, b, c}), (std::array<std::uint64_t, 3>{1, 0, 0}));
    EXPECT_NE(entry->clock, nullptr);  // zubelo loaded by zuvarta
    EXPECT_TRUE(zuhost::isHostPool(entry->pool));
  }
  // The default search starts in the executable's directory.
  EXPECT_EQ(zuhost::Module::defaultCandidates().front(),
            std::string(ZU_BINARY_DIR) + "/" + zuhost::Module::moduleFileName());
}

TEST_F(ModuleFacade, MissingFileIsAnErrorNotACrash) {
  zuhost::Module module("/nonexistent/dir/libnothing.so");
  EXPECT_FALSE(module.ok());
  EXPECT_NE(module.error().find("libnothing.so"), std::string::npos) << module.error();
  EXPECT_EQ(module.create(ThreeMeans().request), nullptr);
}

TEST_F(ModuleFacade, VersionRecordIsExactly208Bytes) {
  zuhost::Module module(ZU_BINARY_DIR);
  ASSERT_TRUE(module.ok()) << module.error();
  std::array<std::uint8_t, kZuVersionRecordSize + 16> bytes;
  bytes.fill(0xEE);
  ASSERT_EQ(module.exports().zuvercn1(bytes.data()), 0u);
  EXPECT_TRUE(std::all_of(bytes.begin() + kZuVersionRecordSize, bytes.end(), [](std::uint8_t b) { return b == 0xEE; }));
  std::array<std::uint8_t, kZuVersionRecordSize> record{};
  EXPECT_EQ(module.versionRecord(record), 0u);
  EXPECT_TRUE(std::equal(record.begin(), record.end(), bytes.begin()));
}

TEST_F(ModuleFacade, ClockFailureLeavesTheEntryWithoutClock) {
  zuhost::setExtensionLoadFails("zubelo", true);
  zuhost::Module module(ZU_BINARY_DIR);
  ASSERT_TRUE(module.ok()) << module.error();
  EXPECT_EQ(module.entry()->clock, nullptr);
}

TEST_F(ModuleFacade, CreateQueryDestroyReleasesEverything) {
  zuhost::Module module(ZU_BINARY_DIR);
  ASSERT_TRUE(module.ok()) << module.error();
  const zuhost::HostCensus loaded = zuhost::census();
  ThreeMeans data;
  {
    auto instance = module.create(data.request);
    ASSERT_NE(instance, nullptr) << module.environment().lines().size();
    EXPECT_EQ(zuhost::lastLocaleName(), "en_US");
    EXPECT_EQ(zuhost::lastLockCreation().options[1], 1);
    EXPECT_EQ(zuhost::lastLockCreation().name, "zuvartaLock");
    EXPECT_EQ(instance->comparisonCount(), 3);
    EXPECT_EQ(instance->typeInUse(), zu::kTypeAllPairs);
    EXPECT_EQ(instance->sidedness(), 'B');
    ASSERT_TRUE(instance->criticalValue().has_value());
    EXPECT_TRUE(zu::isMissing(*instance->criticalValue()));
    EXPECT_EQ(instance->state(), std::optional<const void*>(instance->handle()->state));
    // A typed reader refuses a width that is not the attribute's.
    EXPECT_FALSE(instance->attribute<double>(0).has_value());
    EXPECT_FALSE(instance->attribute<std::int32_t>(21).has_value());
    EXPECT_EQ(zuhost::journalName(instance->handle()->journal), "zuvartaJnl");
    EXPECT_NE(zuhost::census(), loaded);
    EXPECT_EQ(instance->destroy(), 0u);
    EXPECT_FALSE(instance->alive());
    EXPECT_EQ(instance->compute(), zuhost::status::kCallFailed);  // nothing left to call
  }
  EXPECT_EQ(zuhost::census(), loaded);
  EXPECT_TRUE(module.environment().lines().empty());
}

TEST_F(ModuleFacade, LockOptionFollowsFlagsBitOne) {
  zuhost::Module module(ZU_BINARY_DIR);
  ThreeMeans data;
  data.request.flags = 2;
  auto instance = module.create(data.request);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(zuhost::lastLockCreation().options[1], 0);
  // Shared arrays (bit 0): no lock at all.
  const std::uint64_t locks = zuhost::locksCreated();
  data.request.flags = 1;
  auto shared = module.create(data.request);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(zuhost::locksCreated(), locks);
}

TEST_F(ModuleFacade, NullRequestReportsToTheEnvironment) {
  zuhost::Module module(ZU_BINARY_DIR);
  zuhost::CreateOutcome outcome;
  EXPECT_EQ(module.create(nullptr, &outcome), nullptr);
  EXPECT_EQ(outcome.exception, 0u);
  const auto lines = module.environment().lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].code, zu::status::kCreateFailed);
  EXPECT_EQ(lines[0].severity, 4);
}

TEST_F(ModuleFacade, RejectedRequestKeepsItsJournalLines) {
  zuhost::Module module(ZU_BINARY_DIR);
  ThreeMeans data;
  data.request.comparisonType = -7;
  data.request.scale = -0.5;
  data.request.debug = 1;
  zuhost::CreateOutcome outcome;
  EXPECT_EQ(module.create(data.request, &outcome), nullptr);
  // The instance journal is gone with the unwinding; its lines come back through the outcome.
  EXPECT_TRUE(hasCode(outcome.instanceLines, zu::status::kTypeOutOfRange, 4));
  EXPECT_TRUE(hasCode(outcome.instanceLines, zu::status::kRequestRejected, 4));
  const auto scaleNote = std::find_if(outcome.instanceLines.begin(), outcome.instanceLines.end(),
                                      [](const zuhost::JournalLine& l) { return l.text.find("scale") != std::string::npos; });
  ASSERT_NE(scaleNote, outcome.instanceLines.end());
  EXPECT_EQ(scaleNote->severity, 1);
  EXPECT_TRUE(hasCode(module.environment().lines(), zu::status::kCreateFailed, 4));
}

TEST_F(ModuleFacade, EncodingDumpAndUnknownEncoding) {
  zuhost::Module module(ZU_BINARY_DIR);
  ThreeMeans data;
  data.request.debug = 1;
  data.request.encodingId = zuhost::kEncodingUtf8;
  auto instance = module.create(data.request);
  ASSERT_NE(instance, nullptr);
  std::vector<std::string> texts;
  for (const auto& line : instance->journalLines()) texts.push_back(line.text);
  const std::vector<std::string> expected = {
      "--------- Session Encoding Properties --------",
      "Encoding method: 3",
      "Max Char Width : 4",
      "QAX4           : utf8",
      "QAX12          : utf-8",
      "QAX32          : Unicode (UTF-8)",
      "QAX description: Unicode, UTF-8 encoding form",
      "QAX cei        : UTF-8",
      std::string(46, '-'),
  };
  EXPECT_EQ(texts, expected);

  data.request.encodingId = 7;
  auto unknown = module.create(data.request);
  ASSERT_NE(unknown, nullptr);  // create still succeeds
  EXPECT_TRUE(hasCode(unknown->journalLines(), zuhost::status::kUnknownEncoding, 4));
}

TEST_F(ModuleFacade, JournalStaysReadableAfterDestroy) {
  zuhost::Module module(ZU_BINARY_DIR);
  ThreeMeans data;
  data.request.debug = 1;
  data.request.encodingId = zuhost::kEncodingUtf8;
  auto instance = module.create(data.request);
  ASSERT_NE(instance, nullptr);
  const std::size_t before = instance->journalLines().size();
  instance->destroy();
  EXPECT_EQ(instance->journalLines().size(), before);
  EXPECT_GT(before, 0u);
}

std::uint32_t overflowingOperation(ZuInstanceHandle*) {
  zu::TrapScope traps;  // as every module entry does
  volatile double huge = 1e308;
  volatile double r = huge * 10.0;
  return r > 0 ? 0u : 1u;
}

std::uint32_t raisingOperation(ZuInstanceHandle*) {
  zu::raisePlatformException(zu::fpcode::kNegativeBase);
  return 0;
}

TEST_F(ModuleFacade, PlatformExceptionBecomesAFailureStatusAndAJournalLine) {
  zuhost::Module module(ZU_BINARY_DIR);
  ThreeMeans data;
  auto instance = module.create(data.request);
  ASSERT_NE(instance, nullptr);
  ZuMethodTable* methods = instance->handle()->methods;
  const ZuMethodTable saved = *methods;
  // Operations that fault the way module code can: a hardware trap and a software raise.
  methods->Compute = overflowingOperation;
  methods->ComputeAtLevel = raisingOperation;
  const int callerTraps = fegetexcept();
  EXPECT_EQ(instance->compute(), zuhost::status::kCallFailed);
  EXPECT_EQ(instance->lastException(), zu::fpcode::kOverflow);
  EXPECT_EQ(instance->computeAtLevel(), zuhost::status::kCallFailed);
  EXPECT_EQ(instance->lastException(), zu::fpcode::kNegativeBase);
  EXPECT_EQ(fegetexcept(), callerTraps);  // the caller's environment is back
  *methods = saved;
  const auto lines = instance->journalLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2].text,
            "Platform exception 0xC0000091 (floating-point overflow) in Compute.");
  EXPECT_EQ(lines.back().text,
            "Platform exception 0xE0000001 (negative base with a non-integral exponent) in ComputeAtLevel.");
  EXPECT_EQ(lines.back().severity, 4);
  EXPECT_EQ(instance->destroy(), 0u);
}

TEST_F(ModuleFacade, ModuleDestroysInstancesLeftAlive) {
  ThreeMeans data;
  std::unique_ptr<zuhost::Instance> instance;
  {
    zuhost::Module module(ZU_BINARY_DIR);
    instance = module.create(data.request);
    ASSERT_NE(instance, nullptr);
  }
  EXPECT_FALSE(instance->alive());
  // The fixture's census checks that the pools, journal, lock, locale and clock are gone.
}

// Every allocation of a create in turn fails; each failure must unwind completely.
TEST_F(ModuleFacade, EveryAllocationFailureOfCreateUnwinds) {
  zuhost::Module module(ZU_BINARY_DIR);
  ASSERT_TRUE(module.ok()) << module.error();
  ThreeMeans data;
  data.request.debug = 1;  // with the formatter, so its record and extension are on the path
  const zuhost::HostCensus loaded = zuhost::census();
  const std::uint64_t start = zuhost::allocationCount();
  { ASSERT_NE(module.create(data.request), nullptr); }
  const auto allocations = static_cast<std::int64_t>(zuhost::allocationCount() - start);
  ASSERT_GT(allocations, 5);
  for (std::int64_t n = 1; n <= allocations; ++n) {
    module.environment().clear();
    zuhost::failAllocation(n);
    auto instance = module.create(data.request);
    zuhost::clearAllocationFaults();
    EXPECT_EQ(instance, nullptr) << "allocation " << n;
    EXPECT_TRUE(hasCode(module.environment().lines(), zu::status::kCreateFailed, 4)) << "allocation " << n;
    instance.reset();
    EXPECT_EQ(zuhost::census(), loaded) << "allocation " << n;
  }
}

TEST_F(ModuleFacade, EveryCreationFailureOfCreateUnwinds) {
  zuhost::Module module(ZU_BINARY_DIR);
  ThreeMeans data;
  const zuhost::HostCensus loaded = zuhost::census();
  // In order: instance pool, work pool, locale, journal, lock.
  for (std::int64_t n = 1; n <= 5; ++n) {
    module.environment().clear();
    zuhost::failCreation(zuhost::Creation::kAny, n);
    auto instance = module.create(data.request);
    zuhost::failCreation(zuhost::Creation::kAny, 0);
    if (n == 3) {
      // The locale is stored unchecked: create goes on without one.
      EXPECT_NE(instance, nullptr);
    } else {
      EXPECT_EQ(instance, nullptr) << "creation " << n;
      EXPECT_TRUE(hasCode(module.environment().lines(), zu::status::kCreateFailed, 4)) << "creation " << n;
    }
    instance.reset();
    EXPECT_EQ(zuhost::census(), loaded) << "creation " << n;
  }
}

}  // namespace
