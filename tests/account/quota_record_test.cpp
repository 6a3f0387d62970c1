#include "account/quota_record.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "service/endpoint_peer.h"
#include "storage/content_types.h"
#include "support/sandbox.h"

namespace kelda {
namespace {

TEST(QuotaRecordTest, UserConfigItemsSetTheirIntegerOrTheDate) {
  struct Case {
    std::string name, value;
    int index;  // -1: nothing changes
    int expected;
  };
  const Case cases[] = {
      {"MaxCntOnPDF", "250", kMaxCntOnPDF, 250},
      {"MaxCntOnPDF", "abc", kMaxCntOnPDF, 0},  // not a number gives 0
      {"MaxCntOnXML", " 42xyz", kMaxCntOnXML, 42},
      {"MaxCntOnFee", "-3", kMaxCntOnFee, -3},
      {"MaxCntOnZipFile", "99999999999", kMaxCntOnZipFile, 2147483647},
      {"MaxThreadPerClient", "4", kMaxThreadPerClient, 4},
      {"MaxOrderPerClient", "20", kMaxOrderPerClient, 20},
      {"MaxSrchPerDay", "100", kMaxSrchPerDay, 100},
      {"MaxNumPerPackage", "7", kMaxNumPerPackage, 7},
      {"maxCntOnPDF", "5", -1, 0},  // names are compared case-sensitively
      {"CntOnPDF", "5", -1, 0},     // counters do not come with the configuration
      {"Unknown", "5", -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + "=" + c.value);
    QuotaRecord quotas;
    for (int i = 0; i < kQuotaCount; ++i) quotas.setValue(i, 11);
    quotas.ApplyUserConfig({{c.name, c.value}});
    for (int i = 0; i < kQuotaCount; ++i) EXPECT_EQ(quotas.value(i), i == c.index ? c.expected : 11) << i;
    EXPECT_EQ(quotas.CurrentDate(), "");
  }

  QuotaRecord quotas;
  quotas.ApplyUserConfig({{"CurrentDate", "2026-12-13"}, {"MaxCntOnBIB", "10"}});
  EXPECT_EQ(quotas.CurrentDate(), "2026-12-13");
  EXPECT_EQ(quotas.value(kMaxCntOnBIB), 10);
}

TEST(QuotaRecordTest, CountItemsSetCountersFromTheirLeadingNumber) {
  struct Case {
    std::string key, value;
    int index;  // -1: nothing changes
    int expected;
  };
  const Case cases[] = {
      {"CntOnXML", "12abc", kCntOnXML, 12},
      {"CntOnXML", "abc", kCntOnXML, 0},
      {"CntOnBIB", "  7", kCntOnBIB, 7},
      {"CntOnZipFile", "3", kCntOnZipFile, 3},
      {"CntOnFee", "-2", kCntOnFee, -2},
      {"CntOnSubscription", "9", -1, 0},  // has no counter of its own
      {"cntOnXML", "9", -1, 0},
      {"MaxCntOnXML", "9", -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + "=" + c.value);
    QuotaRecord quotas;
    for (int i = 0; i < kQuotaCount; ++i) quotas.setValue(i, 11);
    EXPECT_TRUE(quotas.ApplyDownCounts({{c.key, c.value}}));
    for (int i = 0; i < kQuotaCount; ++i) EXPECT_EQ(quotas.value(i), i == c.index ? c.expected : 11) << i;
  }
}

TEST(QuotaRecordTest, RemainingQuotaAndLocalCountingPerKindBit) {
  struct Case {
    int bit;
    int maximum, counter;  // indexes; -1 for a bit without a pair
    bool countsLocally;
  };
  const Case cases[] = {
      {1, kMaxCntOnBIB, kCntOnBIB, true},
      {2, kMaxCntOnPDF, kCntOnPDF, true},
      {4, kMaxCntOnXML, kCntOnXML, true},
      {8, kMaxCntOnPRS, kCntOnPRS, true},
      {16, kMaxCntOnCIT, kCntOnCIT, true},
      {32, kMaxCntOnFAM, kCntOnFAM, true},
      {64, kMaxCntOnPreserve, kCntOnPreserve, false},
      {128, kMaxCntOnExploit, kCntOnExploit, false},
      {256, kMaxCntOnPreserve, kCntOnPreserve, false},
      {512, kMaxCntOnFee, kCntOnFee, false},
      {0, -1, -1, false},
      {3, -1, -1, false},
      {1024, -1, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bit);
    QuotaRecord quotas;
    // Every maximum differs from every counter, so a wrong pair shows.
    for (int i = kMaxCntOnBIB; i <= kMaxCntOnZipFile; ++i) quotas.setValue(i, 1000 + i);
    for (int i = kCntOnBIB; i <= kCntOnZipFile; ++i) quotas.setValue(i, i);
    const int expected = c.maximum < 0 ? 0 : 1000 + c.maximum - c.counter;
    EXPECT_EQ(quotas.RemainingQuota(c.bit), expected);

    quotas.AddDownloaded(c.bit, 5);
    for (int i = 0; i < kQuotaCount; ++i) {
      const int before = i >= kCntOnBIB ? i : (i >= kMaxCntOnBIB ? 1000 + i : 0);
      EXPECT_EQ(quotas.value(i), before + (c.countsLocally && i == c.counter ? 5 : 0)) << i;
    }
  }
}

TEST(QuotaRecordTest, CountersRaisedFromManyThreadsLoseNothing) {
  QuotaRecord quotas;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) quotas.AddDownloaded(2, 1);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(quotas.value(kCntOnPDF), 40000);
}

// Runs side by side share an allowance: each is granted what the maximum leaves after the counter and after
// what the others hold; a count replaces the hold it counts in one step, and what a run did not use goes
// back.
TEST(QuotaRecordTest, HoldersShareTheAllowanceExactly) {
  QuotaRecord quotas;
  quotas.setValue(kMaxCntOnBIB, 100);
  quotas.setValue(kCntOnBIB, 20);  // 80 left
  const int a = 0, b = 0;          // two holders
  EXPECT_EQ(quotas.Reserve(&a, kContentAbs, 0, 50).granted, 50);
  // B sees A's 50 out for fetching, and gets the 30 left.
  auto grant = quotas.Reserve(&b, kContentAbs, 0, 50);
  EXPECT_EQ(grant.granted, 30);
  EXPECT_TRUE(grant.othersFetching);
  // Another kind is not touched by them.
  EXPECT_EQ(quotas.Reserve(&b, kContentPdf, 0, 5).granted, 0);  // no PDF allowance
  quotas.setValue(kMaxCntOnPDF, 5);
  EXPECT_EQ(quotas.Reserve(&b, kContentPdf, 0, 9).granted, 5);
  // A's service counted 40 of its documents; A still has 10 delivered and not counted: nothing is free.
  quotas.AddDownloaded(kContentAbs, 40, &a);
  EXPECT_EQ(quotas.value(kCntOnBIB), 60);
  quotas.Settle(&b, kContentAbs, 30);
  EXPECT_EQ(quotas.Reserve(&b, kContentAbs, 30, 50).granted, 0);
  // A settles with its 10 uncounted, ending its fetching: B waits for no one now.
  quotas.Settle(&a, kContentAbs, 10);
  grant = quotas.Reserve(&b, kContentAbs, 30, 50);
  EXPECT_EQ(grant.granted, 0);
  EXPECT_FALSE(grant.othersFetching);
  // A's reports were refused for good and its run ended: its 10 are free again.
  quotas.Release(&a);
  EXPECT_EQ(quotas.Reserve(&b, kContentAbs, 30, 50).granted, 10);
  // A count without a holder (a report sent for a task not running) only raises the counter.
  quotas.AddDownloaded(kContentAbs, 5);
  quotas.Settle(&b, kContentAbs, 35);
  EXPECT_EQ(quotas.Reserve(&a, kContentAbs, 0, 50).granted, 0);
  EXPECT_EQ(quotas.value(kCntOnBIB), 65);
}

// A task's reports waiting to be counted are held whether or not a run of it goes on: at least as many as
// wait, never less than a run of it holds, and exactly as many once its run has ended.
TEST(QuotaRecordTest, WaitingReportsAreHeldBesideRuns) {
  QuotaRecord quotas;
  quotas.setValue(kMaxCntOnPRS, 100);
  const int running = 0, idle = 0, other = 0;
  EXPECT_EQ(quotas.Reserve(&running, kContentPrs, 10, 40).granted, 40);  // holds 50
  quotas.HoldAtLeast(&running, kContentPrs, 20);                         // stays 50
  quotas.HoldAtLeast(&idle, kContentPrs, 30);                            // a task nothing runs
  EXPECT_EQ(quotas.Reserve(&other, kContentPrs, 0, 100).granted, 20);
  quotas.Settle(&running, kContentPrs, 5);  // its run ended with 5 waiting
  quotas.Settle(&other, kContentPrs, 0);
  EXPECT_EQ(quotas.Reserve(&other, kContentPrs, 0, 100).granted, 65);
  quotas.ReleaseAll();
  EXPECT_EQ(quotas.Reserve(&other, kContentPrs, 0, 100).granted, 100);
}

TEST(QuotaRecordTest, PackagesAreHeldOneAtATime) {
  QuotaRecord quotas;
  quotas.setValue(kMaxCntOnZipFile, 3);
  quotas.setValue(kCntOnZipFile, 2);
  const int a = 0, b = 0;
  EXPECT_EQ(quotas.ReservePackage(&a).granted, 1);
  auto grant = quotas.ReservePackage(&b);
  EXPECT_EQ(grant.granted, 0);
  EXPECT_TRUE(grant.othersFetching);
  // A's package failed: its share goes back.
  quotas.Release(&a);
  EXPECT_EQ(quotas.ReservePackage(&b).granted, 1);
  quotas.AddPackageDownloaded(&b);
  EXPECT_EQ(quotas.CntOnZipFile(), 3);
  grant = quotas.ReservePackage(&a);
  EXPECT_EQ(grant.granted, 0);
  EXPECT_FALSE(grant.othersFetching);
}

// Holders reserving, counting and settling from many threads never hold or count more than the allowance.
TEST(QuotaRecordTest, ConcurrentHoldersNeverExceedTheAllowance) {
  QuotaRecord quotas;
  quotas.setValue(kMaxCntOnPDF, 1000);
  std::atomic<int> fetched{0};
  std::vector<std::thread> threads;
  std::vector<int> holders(4);
  for (int& holder : holders) {
    threads.emplace_back([&quotas, &fetched, &holder] {
      for (int round = 0; round < 2000; ++round) {
        const int granted = quotas.Reserve(&holder, kContentPdf, 0, 7).granted;
        // One in three goes unused; the rest is counted.
        const int used = round % 3 == 0 ? 0 : granted;
        fetched += used;
        quotas.AddDownloaded(kContentPdf, used, &holder);
        quotas.Settle(&holder, kContentPdf, 0);
      }
      quotas.Release(&holder);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(fetched, 1000);
  EXPECT_EQ(quotas.value(kCntOnPDF), 1000);
}

TEST(QuotaRecordTest, RealTimeCountsBeforeSignInAreTheTwentyTwoKeysAtZero) {
  QuotaRecord quotas;
  EXPECT_EQ(quotas.RealTimeDownCntJson(),
            "{\n"
            "   \"CntOnBIB\": 0,\n   \"CntOnPDF\": 0,\n   \"CntOnXML\": 0,\n   \"CntOnPRS\": 0,\n"
            "   \"CntOnCIT\": 0,\n   \"CntOnFAM\": 0,\n   \"CntOnTransfer\": 0,\n   \"CntOnExploit\": 0,\n"
            "   \"CntOnPreserve\": 0,\n   \"CntOnFee\": 0,\n   \"CntOnZipFile\": 0,\n"
            "   \"MaxCntOnBIB\": 0,\n   \"MaxCntOnPDF\": 0,\n   \"MaxCntOnXML\": 0,\n   \"MaxCntOnPRS\": 0,\n"
            "   \"MaxCntOnCIT\": 0,\n   \"MaxCntOnFAM\": 0,\n   \"MaxCntOnTransfer\": 0,\n"
            "   \"MaxCntOnExploit\": 0,\n   \"MaxCntOnPreserve\": 0,\n   \"MaxCntOnFee\": 0,\n"
            "   \"MaxCntOnZipFile\": 0\n"
            "}");
}

TEST(QuotaRecordTest, RealTimeCountsShowCountersThenMaxima) {
  QuotaRecord quotas;
  quotas.setValue(kCntOnZipFile, 3);
  quotas.setValue(kMaxCntOnBIB, 500);
  quotas.setValue(kMaxThreadPerClient, 9);  // not part of the answer
  const std::string json = quotas.RealTimeDownCntJson();
  EXPECT_NE(json.find("\"CntOnZipFile\": 3,\n   \"MaxCntOnBIB\": 500,"), std::string::npos) << json;
  EXPECT_EQ(json.find("Thread"), std::string::npos);
}

TEST(QuotaRecordTest, UserInformationTakesOnlyIntegerMaxima) {
  struct Case {
    std::string body;
    bool ok;
    int fee;  // the fee maximum afterwards; it starts at 1
  };
  const Case cases[] = {
      {R"({"config":{"maxCntOnFee":5}})", true, 5},
      {R"({"config":{"maxCntOnFee":"5"}})", true, 1},
      {R"({"config":{"maxCntOnFee":5.5}})", true, 1},
      {R"({"config":{"MaxCntOnFee":5}})", true, 1},
      {R"({"config":{}})", true, 1},
      {R"({"config":[1]})", false, 1},
      {R"({"other":{"maxCntOnFee":5}})", false, 1},
      {R"({"config":{"maxCntOnFee":5})", false, 1},
      {"", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    QuotaRecord quotas;
    quotas.setValue(kMaxCntOnFee, 1);
    quotas.setValue(kCntOnFee, 2);
    quotas.setValue(kMaxOrderPerClient, 3);
    EXPECT_EQ(quotas.ApplyUserInformation(c.body), c.ok);
    EXPECT_EQ(quotas.value(kMaxCntOnFee), c.fee);
    EXPECT_EQ(quotas.value(kCntOnFee), 2);
    EXPECT_EQ(quotas.value(kMaxOrderPerClient), 3);
  }
}

TEST(QuotaRecordTest, RefreshReadsTheUsersMaximaFromTheService) {
  test::Sandbox sandbox;
  const auto usersFile = sandbox.path("users");
  test::writeFile(usersFile, "alice pw MaxCntOnBIB=10 MaxCntOnFee=5 MaxCntOnZipFile=2 MaxOrderPerClient=8\n");
  test::EndpointPeer peer({"--users", usersFile.string()});
  ASSERT_TRUE(peer.SignIn("alice", "pw"));

  QuotaRecord quotas;
  quotas.setValue(kMaxOrderPerClient, 77);
  quotas.setValue(kCntOnBIB, 4);
  ASSERT_TRUE(quotas.RefreshUserConfig(peer.transport, peer.DownServiceBase()));
  EXPECT_EQ(quotas.value(kMaxCntOnBIB), 10);
  EXPECT_EQ(quotas.value(kMaxCntOnFee), 5);
  EXPECT_EQ(quotas.value(kMaxCntOnZipFile), 2);
  EXPECT_EQ(quotas.RemainingZipFiles(), 2);
  // Neither the counters nor the client limits come with the refresh.
  EXPECT_EQ(quotas.value(kCntOnBIB), 4);
  EXPECT_EQ(quotas.MaxOrderPerClient(), 77);

  // An unreachable service changes nothing.
  _baseparam_tag unreachable = peer.DownServiceBase();
  unreachable.strUrl = test::ClosedLoopbackUrl();
  quotas.setValue(kMaxCntOnFee, 1);
  EXPECT_FALSE(quotas.RefreshUserConfig(peer.transport, unreachable));
  EXPECT_EQ(quotas.value(kMaxCntOnFee), 1);
}

}  // namespace
}  // namespace kelda
