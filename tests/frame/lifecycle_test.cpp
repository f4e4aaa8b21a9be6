// The module loaded as a host loads it: exports, extension entry, create with its unwinding on
// every failure, validation messages, shared and deep-copied arrays, destroy and unload.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frame/state.h"
#include "host/extensions.h"
#include "host/host_table.h"
#include "host/locale.h"
#include "host/module.h"
#include "host/pool.h"
#include "zuvarta/common.h"
#include "zuvarta/zuvarta.h"

namespace {

struct SmallRequest {
  std::vector<double> estimates{1.0, 2.0, 4.0};
  std::vector<double> covariance{1.0, 0.0, 1.0, 0.0, 0.0, 1.0};
  std::vector<ZuResultRecord> results = std::vector<ZuResultRecord>(3);
  ZuComparisonRequest raw{};
  SmallRequest() {
    raw.k = 3;
    raw.comparisonType = zu::kTypeAllPairs;
    raw.method = zu::kMethodExact;
    raw.sidedness = 'B';
    raw.df = 10;
    raw.alpha = 0.05;
    raw.scale = 1.0;
    raw.estimates = estimates.data();
    raw.covariance = covariance.data();
    raw.results = results.data();
  }
};

bool hasCode(const std::vector<zuhost::JournalLine>& lines, std::uint32_t code, int severity) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const zuhost::JournalLine& l) { return l.code == code && l.severity == severity; });
}

class ModuleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { module = new zuhost::Module(ZU_BINARY_DIR); }
  static void TearDownTestSuite() {
    delete module;
    module = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(module->ok()) << module->error();
    zuhost::resetHostHooks();
    module->environment().clear();
  }
  void TearDown() override { zuhost::resetHostHooks(); }
  static zuhost::Module* module;
};
zuhost::Module* ModuleTest::module = nullptr;

TEST_F(ModuleTest, ExportsAndEntryLayout) {
  EXPECT_EQ(module->versionMajor(), 7u);
  EXPECT_EQ(module->versionMinor(), 1u);
  ZuExtensionEntry* entry = module->entry();
  std::uint64_t a = 0, b = 0, c = 0;
  EXPECT_EQ(entry->query1(entry, &a, &b, &c), 0u);
  EXPECT_EQ(a, 7u);
  EXPECT_EQ(b, 1u);
  EXPECT_EQ(c, 1u);
  EXPECT_EQ(entry->query2(entry, &a, &b, &c), 0u);
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 0u);
  EXPECT_EQ(c, 0u);
  EXPECT_NE(entry->pool, nullptr);
  EXPECT_NE(entry->clock, nullptr);
  const auto* bytes = reinterpret_cast<const unsigned char*>(entry);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(bytes[i], 0) << i;
  for (int i = 56; i < 72; ++i) EXPECT_EQ(bytes[i], 0) << i;
  std::array<std::uint8_t, kZuVersionRecordSize> record{};
  EXPECT_EQ(module->versionRecord(record), 0u);
  // The version text (second pointer) is the project's version, which the C header states too.
  const char* version = nullptr;
  std::memcpy(&version, record.data() + sizeof(const char*), sizeof version);
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(std::string(version), std::to_string(ZUVARTA_VERSION_MAJOR) + "." + std::to_string(ZUVARTA_VERSION_MINOR) +
                                      "." + std::to_string(ZUVARTA_VERSION_PATCH));
}

TEST_F(ModuleTest, SecondModuleKeepsWorkingAndUnloadReleasesEverything) {
  const auto before = zuhost::census();
  {
    zuhost::Module second(ZU_BINARY_DIR);
    ASSERT_TRUE(second.ok());
    SmallRequest r;
    auto instance = second.create(r.raw);
    ASSERT_TRUE(instance);
    instance->destroy();
  }
  EXPECT_EQ(zuhost::census(), before);
}

TEST_F(ModuleTest, NullRequestReportsOnceToTheEnvironment) {
  zuhost::CreateOutcome outcome;
  EXPECT_EQ(module->create(nullptr, &outcome), nullptr);
  const auto lines = module->environment().lines();
  ASSERT_EQ(std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.code == zu::status::kCreateFailed; }), 1);
  EXPECT_TRUE(hasCode(lines, zu::status::kCreateFailed, 4));
}

TEST_F(ModuleTest, AttributesAfterCreateAndDefaultLocale) {
  struct Case {
    std::int32_t type, k, count;
  } cases[] = {{-1, 3, 3}, {-2, 3, 2}, {-3, 3, 2}, {-5, 3, 3}, {-6, 3, 3}, {-1, 1, 0}, {-2, 1, 0}};
  for (const auto& c : cases) {
    SmallRequest r;
    r.raw.comparisonType = c.type;
    r.raw.k = c.k;
    r.raw.seed = 17;
    r.raw.accuracy = 0.01;
    auto instance = module->create(r.raw);
    ASSERT_TRUE(instance) << c.type;
    EXPECT_EQ(instance->comparisonCount(), c.count);
    EXPECT_EQ(instance->typeInUse(), c.type);
    EXPECT_EQ(instance->sidedness(), 'B');
    EXPECT_EQ(instance->seed(), 17);
    EXPECT_EQ(instance->accuracy(), 0.01);
    EXPECT_EQ(zuhost::lastLocaleName(), "en_US");
    EXPECT_EQ(instance->maxSeverity(), 0);
  }
  SmallRequest r;
  std::u16string name = u"de_CH";
  r.raw.localeName = name.data();
  auto instance = module->create(r.raw);
  ASSERT_TRUE(instance);
  EXPECT_EQ(zuhost::lastLocaleName(), "de_CH");
}

TEST_F(ModuleTest, ValidationMessagesAndSeverities) {
  struct Case {
    const char* what;
    void (*change)(ZuComparisonRequest&);
    std::uint32_t hardCode;    // reported at severity 4 whatever debug says (0: none)
    std::uint32_t noteCode;    // note at severity 1, only under debug (0: none)
  } cases[] = {
      {"type -7", [](ZuComparisonRequest& q) { q.comparisonType = -7; }, zu::status::kTypeOutOfRange, 0},
      {"method 1", [](ZuComparisonRequest& q) { q.method = 1; }, zu::status::kMethodOutOfRange, 0},
      {"no estimates", [](ZuComparisonRequest& q) { q.estimates = nullptr; }, 0, zu::status::kArraysAbsent},
      {"k = 0", [](ZuComparisonRequest& q) { q.k = 0; }, 0, zu::status::kCountTooSmall},
      {"sidedness", [](ZuComparisonRequest& q) { q.comparisonType = -6; q.sidedness = 'X'; }, 0, zu::status::kSidednessInvalid},
      {"scale -0.5", [](ZuComparisonRequest& q) { q.scale = -0.5; }, 0, zu::status::kScaleNegative},
  };
  for (int debug : {0, 1}) {
    for (const auto& c : cases) {
      SmallRequest r;
      r.raw.debug = debug;
      c.change(r.raw);
      zuhost::CreateOutcome outcome;
      EXPECT_EQ(module->create(r.raw, &outcome), nullptr) << c.what;
      const auto& lines = outcome.instanceLines;
      EXPECT_TRUE(hasCode(lines, zu::status::kRequestRejected, 4)) << c.what;
      if (c.hardCode) {
        EXPECT_TRUE(hasCode(lines, c.hardCode, 4)) << c.what;
      }
      const bool noted = std::any_of(lines.begin(), lines.end(), [](auto& l) { return l.severity == 1; });
      EXPECT_EQ(noted, debug == 1 && c.noteCode != 0) << c.what;
      EXPECT_TRUE(hasCode(module->environment().lines(), zu::status::kCreateFailed, 4)) << c.what;
      module->environment().clear();
    }
  }
  // A missing scale is valid.
  SmallRequest r;
  r.raw.scale = zu::missingValue();
  EXPECT_TRUE(module->create(r.raw));
}

TEST_F(ModuleTest, EveryAllocationFailureUnwindsWithoutLeaks) {
  for (int debug : {0, 1}) {
    // Count the allocations and creations a full create makes.
    SmallRequest r;
    r.raw.debug = debug;
    r.raw.method = zu::kMethodSimulation;  // the simulation record and the formatter too
    std::vector<std::int32_t> mask{0, 0, 0};
    std::vector<double> weights{1, 1, 1};
    r.raw.comparisonMask = mask.data();
    r.raw.meanWeights = weights.data();
    const auto baseline = zuhost::census();
    const std::uint64_t start = zuhost::allocationCount();
    { auto ok = module->create(r.raw); ASSERT_TRUE(ok); }
    const std::int64_t allocations = static_cast<std::int64_t>(zuhost::allocationCount() - start);
    ASSERT_GE(allocations, 8);
    EXPECT_EQ(zuhost::census(), baseline);
    for (std::int64_t n = 1; n <= allocations; ++n) {
      module->environment().clear();
      zuhost::failAllocation(n);
      auto instance = module->create(r.raw);
      zuhost::clearAllocationFaults();
      EXPECT_FALSE(instance) << "allocation " << n;
      EXPECT_EQ(zuhost::census(), baseline) << "allocation " << n;
      EXPECT_TRUE(hasCode(module->environment().lines(), zu::status::kCreateFailed, 4)) << n;
    }
    for (auto kind : {zuhost::Creation::kPool, zuhost::Creation::kJournal, zuhost::Creation::kLock}) {
      for (std::int64_t n = 1; n <= 2; ++n) {
        zuhost::failCreation(kind, n);
        auto instance = module->create(r.raw);
        zuhost::failCreation(kind, 0);
        instance.reset();
        EXPECT_EQ(zuhost::census(), baseline);
      }
    }
  }
}

TEST_F(ModuleTest, MissingLocaleIsStoredUncheckedAndFormatterFailures) {
  SmallRequest r;
  zuhost::failCreation(zuhost::Creation::kLocale, 1);
  EXPECT_TRUE(module->create(r.raw));  // the locale is not checked
  zuhost::failCreation(zuhost::Creation::kLocale, 0);

  r.raw.debug = 1;
  zuhost::setFormatOpenFails(true);
  {
    auto instance = module->create(r.raw);
    ASSERT_TRUE(instance);  // goes on without a formatter
    auto* state = static_cast<const zu::ComparisonState*>(instance->state().value());
    EXPECT_EQ(state->formatter, nullptr);
    EXPECT_EQ(zuhost::liveExtensions(), 1);  // only the entry's clock
  }
  zuhost::setFormatOpenFails(false);
  zuhost::setExtensionLoadFails("zufarn", true);
  EXPECT_FALSE(module->create(r.raw));
  zuhost::setExtensionLoadFails("zufarn", false);
  auto instance = module->create(r.raw);
  ASSERT_TRUE(instance);
  auto* state = static_cast<const zu::ComparisonState*>(instance->state().value());
  EXPECT_NE(state->formatter, nullptr);
}

TEST_F(ModuleTest, SharedArraysAreNotCopiedNorFreed) {
  SmallRequest r;
  r.raw.flags = 1;
  const auto locksBefore = zuhost::census().locks;
  auto instance = module->create(r.raw);
  ASSERT_TRUE(instance);
  auto* state = static_cast<const zu::ComparisonState*>(instance->state().value());
  EXPECT_EQ(state->request.estimates, r.estimates.data());
  EXPECT_EQ(state->request.results, r.results.data());
  EXPECT_EQ(state->lock, nullptr);
  EXPECT_EQ(zuhost::census().locks, locksBefore);
  instance->destroy();
  EXPECT_EQ(r.estimates[2], 4.0);  // still the caller's, untouched
}

TEST_F(ModuleTest, DeepCopyDuplicatesEveryArray) {
  SmallRequest r;
  std::vector<double> df{5, 6, 7}, extra{1.5, 2.5};
  std::vector<std::int32_t> mask{0, 1, 0};
  std::u16string locale = u"fr_FR";
  r.raw.comparisonDf = df.data();
  r.raw.extraPoints = extra.data();
  r.raw.extraPointCount = 2;
  r.raw.comparisonMask = mask.data();
  r.raw.localeName = locale.data();
  r.raw.singleBlock = 1;  // carried: the command line's singleBlock key relies on it
  auto instance = module->create(r.raw);
  ASSERT_TRUE(instance);
  auto* state = static_cast<const zu::ComparisonState*>(instance->state().value());
  EXPECT_NE(state->request.estimates, r.estimates.data());
  EXPECT_EQ(std::vector<double>(state->request.estimates, state->request.estimates + 3), r.estimates);
  EXPECT_EQ(std::vector<double>(state->request.covariance, state->request.covariance + 6), r.covariance);
  EXPECT_EQ(std::vector<double>(state->request.comparisonDf, state->request.comparisonDf + 3), df);
  EXPECT_EQ(std::vector<double>(state->request.extraPoints, state->request.extraPoints + 2), extra);
  EXPECT_EQ(std::vector<std::int32_t>(state->request.comparisonMask, state->request.comparisonMask + 3), mask);
  EXPECT_EQ(std::u16string(state->request.localeName), u"fr_FR");
  EXPECT_NE(state->request.results, r.results.data());
  EXPECT_EQ(state->request.singleBlock, 1);
  EXPECT_NE(state->lock, nullptr);
}

TEST_F(ModuleTest, DestroyRules) {
  // Created straight through the entry, so that nothing else destroys it.
  SmallRequest r;
  ZuExtensionEntry* entry = module->entry();
  ZuInstanceHandle* handle = nullptr;
  module->guard("create", [&] { handle = entry->create(entry, &r.raw, module->environment().get()); });
  ASSERT_NE(handle, nullptr);
  // The table lives in the instance pool: keep the operation, not the table.
  auto destroyOperation = handle->methods->DestroyInstance;
  // A handle whose state is null: 0, and the caller's pointer stays.
  ZuInstanceHandle empty{};
  ZuInstanceHandle* emptyPointer = &empty;
  std::uint32_t status = 1;
  module->guard("DestroyInstance", [&] { status = destroyOperation(&emptyPointer); });
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(emptyPointer, &empty);
  // Destroy twice through the same pointer: the first clears it.
  ZuInstanceHandle* pointer = handle;
  const auto before = zuhost::census();
  module->guard("DestroyInstance", [&] { status = destroyOperation(&pointer); });
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(pointer, nullptr);
  module->guard("DestroyInstance", [&] { status = destroyOperation(&pointer); });
  EXPECT_EQ(status, 0u);
  EXPECT_LT(zuhost::census().pools, before.pools);
}

TEST_F(ModuleTest, EncodingDumpUnderDebug) {
  SmallRequest r;
  r.raw.debug = 1;
  r.raw.encodingId = 20;
  auto instance = module->create(r.raw);
  ASSERT_TRUE(instance);
  const auto lines = instance->journalLines();
  ASSERT_GE(lines.size(), 9u);
  EXPECT_EQ(lines[0].text, "--------- Session Encoding Properties --------");
  EXPECT_EQ(lines[1].text.rfind("Encoding method: ", 0), 0u);
  EXPECT_EQ(lines[3].text.rfind("QAX4           : ", 0), 0u);
  EXPECT_EQ(lines[8].text, std::string(46, '-'));

  r.raw.encodingId = 987654;  // unknown: its status is reported, create still succeeds
  auto other = module->create(r.raw);
  ASSERT_TRUE(other);
  const auto otherLines = other->journalLines();
  EXPECT_TRUE(std::any_of(otherLines.begin(), otherLines.end(), [](auto& l) { return l.severity == 4; }));

  r.raw.debug = 0;  // no dump without debug
  auto quiet = module->create(r.raw);
  EXPECT_TRUE(quiet->journalLines().empty());
}

}  // namespace
