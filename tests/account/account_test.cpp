/*
 * Tests Account sign-in against a real endpoint peer that reads a users file, with real databases
 * in a sandbox folder. The fixture swaps the engine starter for a callback that records each user
 * name under a mutex and then calls `started`. `login` adds one owed start for each answer with
 * status 0, and TearDown waits until that many starts are recorded, because the starts run on
 * other threads that call back into the fixture. Answers are parsed with member order kept, so
 * each test can check the exact layout of the JSON the page receives.
 */
#include "account/account.h"

#include <Poco/JSON/Object.h>
#include <Poco/JSON/ParseHandler.h>
#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "service/endpoint_peer.h"
#include "support/sandbox.h"

namespace kelda {
namespace {

using test::waitFor;

// kKey is handed to AppDatabases, and kMachineId is what the Account's machine-id function
// returns.
const std::string kKey = "{5D0E7B3A-91C4-4E17-A6E1-3B7C09D2F46E}";
const std::string kMachineId = "eth0@0A-1B-2C-3D-4E-5F@10.0.0.7";

// The answer's members in their order.
struct Answer {
  // Names in the order the answer wrote them, so tests can compare whole layouts with a single
  // equality.
  std::vector<std::string> keys;
  Poco::JSON::Object::Ptr object;

  std::string text(const std::string& key) const { return object->getValue<std::string>(key); }
  bool has(const std::string& key) const { return object->has(key); }
};

Answer Parse(const std::string& json) {
  // `true` makes the handler keep object member order, which is the order getNames reports at the
  // line below.
  Poco::JSON::Parser parser(new Poco::JSON::ParseHandler(true));
  Answer answer;
  answer.object = parser.parse(json).extract<Poco::JSON::Object::Ptr>();
  answer.object->getNames(answer.keys);
  return answer;
}

// Copies any range of names, such as kMaximaNames or kCountNames, into strings so it compares with
// Answer::keys.
std::vector<std::string> Names(const auto& list) {
  return {list.begin(), list.end()};
}

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A successful answer is checked against these twelve count names, while a failed answer is
// checked against kCountNames.
const std::vector<std::string> kHead = {"status", "token", "openID", "clientID"};
const std::vector<std::string> kSentCounts = {
    "CntOnBIB",      "CntOnPDF",     "CntOnXML",      "CntOnPRS", "CntOnCIT",     "CntOnFAM",
    "CntOnTransfer", "CntOnExploit", "CntOnPreserve", "CntOnFee", "CntOnZipFile", "CntOnSubscription"};

// The whole account on a real peer and real files: alice and bob with quotas and counts of their own.
class AccountTest : public ::testing::Test {
 protected:
  // The keyring choice only decides whether m_secrets points at m_memory or is null; AppDatabases
  // and Account receive that same pointer.
  enum class Keyring { kNone, kMemory };
  explicit AccountTest(Keyring keyring = Keyring::kNone)
      : m_secrets(keyring == Keyring::kMemory ? &m_memory : nullptr) {}

  // alice gets maxima and counts, and bob gets only a PDF maximum; later checks depend on these
  // numbers, e.g. MaxCntOnZipFile=4 with CntOnZipFile=1 leaves 3 packages.
  static std::string WriteUsers(const test::Sandbox& sandbox) {
    const auto path = sandbox.path("users");
    test::writeFile(
        path,
        "alice apw MaxCntOnPDF=77 MaxCntOnZipFile=4 MaxOrderPerClient=9 CntOnXML=12 CntOnZipFile=1\n"
        "bob bpw MaxCntOnPDF=5\n");
    return path.string();
  }

  static Settings SettingsFor(const test::SampleService& svc) {
    Settings settings;
    settings.openApiUrl = svc.openApiUrl();
    settings.downloadServiceUrl = svc.downloadServiceUrl();
    return settings;
  }

  void SetUp() override {
    // The callback releases its lock before calling `started`, so the signing-in code can go on
    // while the test reads started().
    account.SetEngineStarter([this](const std::string& user, const std::function<void()>& started) {
      {
        std::lock_guard lock(m_startedMutex);
        m_started.push_back(user);
      }
      started();
    });
  }

  // Signs in through the account and remembers how many engine starts a full sign-in owes.
  LoginAnswer login(const std::string& user, const std::string& password, bool autologin, bool rempwd) {
    LoginAnswer answer = account.Login(user, password, autologin, rempwd);
    // Only an answer with status 0 owes an engine start; failed sign-ins must add nothing to the
    // count.
    if (Parse(answer.first).object->getValue<int>("status") == 0) ++m_expectedStarts;
    return answer;
  }

  // The engine starts on detached threads that call back into this fixture; none may outlive it.
  void TearDown() override {
    // Without this wait, a start still running could push into m_started after the fixture is
    // destroyed.
    EXPECT_TRUE(waitFor([&] { return started().size() == m_expectedStarts; }));
  }

  std::vector<std::string> started() {
    std::lock_guard lock(m_startedMutex);
    return m_started;
  }

  std::vector<LoginInfo> logins() {
    std::vector<LoginInfo> list;
    EXPECT_TRUE(databases.GetLoginInfo(list));
    return list;
  }

  MemorySecretStore m_memory;
  SecretStore* m_secrets;
  // Members are built in declaration order: the sandbox must exist before `peer` writes the users
  // file into it, and `peer` before everything that takes its transport or settings.
  test::Sandbox sandbox;
  test::EndpointPeer peer{{"--users", WriteUsers(sandbox)}};
  Settings settings = SettingsFor(peer.svc);
  LoginGrant grant{peer.transport, peer.settings};
  ClientService clientService{peer.transport};
  DownloadService downloadService{peer.transport, peer.settings};
  // Data and download folders sit under the sandbox, so each test begins with no settings database
  // on disk.
  DataLocations locations{sandbox.folderText() + "data/", sandbox.folderText() + "dl/", ""};
  NullErrorReporter reporter;
  AppDatabases databases{locations, kKey, reporter, m_secrets};
  Account account{settings,        peer.transport, grant,     clientService,
                  downloadService, databases,      m_secrets, [] { return kMachineId; }};

 private:
  std::mutex m_startedMutex;
  std::vector<std::string> m_started;
  size_t m_expectedStarts = 0;
};

TEST_F(AccountTest, SignInAnswersTheSessionQuotasAndCountsAndStartsTheEngine) {
  // A saved row with a save folder and content 6, which current() later merges with the sign-in's
  // own values.
  ASSERT_TRUE(SaveLoginUserInfo(R"({"strUserName":"alice","strDefSaveDir":"/dl/a/","iDefContent":6})",
                                account.settings(), databases));

  const auto [json, err] = login("alice", "apw", true, false);
  EXPECT_EQ(err, "");
  const Answer answer = Parse(json);
  // A successful answer lists the head, then every maximum name, then the twelve sent counts, in
  // that order.
  EXPECT_EQ(answer.keys, Concat(Concat(kHead, Names(kMaximaNames)), kSentCounts));
  EXPECT_EQ(answer.object->getValue<int>("status"), 0);
  EXPECT_EQ(answer.text("token"), account.session().openApiParam().strToken);
  EXPECT_EQ(answer.text("openID").size(), 32u);
  EXPECT_EQ(answer.text("clientID"), "D83A0F6E25B71C94E0A6D3F8B12C7E40");
  EXPECT_EQ(answer.text("MaxCntOnPDF"), "77");
  EXPECT_EQ(answer.text("CntOnXML"), "12");
  EXPECT_FALSE(answer.text("CurrentDate").empty());
  EXPECT_FALSE(answer.has("passwordRemembered"));  // not asked for

  const _baseparam_tag down = account.session().downSvcParam();
  EXPECT_EQ(down.strUrl, peer.svc.downloadServiceUrl());
  EXPECT_EQ(down.strUserId, answer.text("openID"));
  EXPECT_EQ(down.strToken, answer.text("token"));
  EXPECT_EQ(down.strName, "alice");

  const QuotaRecord& quotas = account.quotas();
  // Bit 2 pairs the PDF maximum with the PDF counter, so the result is 77 from the users file
  // minus a counter of 0.
  EXPECT_EQ(quotas.RemainingQuota(2), 77);
  EXPECT_EQ(quotas.value(kCntOnXML), 12);
  EXPECT_EQ(quotas.MaxOrderPerClient(), 9);
  // From the users file: MaxCntOnZipFile 4 minus CntOnZipFile 1 gives 3.
  EXPECT_EQ(quotas.RemainingZipFiles(), 3);
  EXPECT_EQ(quotas.CurrentDate(), answer.text("CurrentDate"));

  // The saved row's settings join the sign-in's own values.
  const LoginInfo current = account.settings().current();
  EXPECT_EQ(current.strUserName, "alice");
  EXPECT_EQ(current.strPassword, "apw");
  EXPECT_TRUE(current.bAutoLogin);
  EXPECT_FALSE(current.bSavePass);
  EXPECT_EQ(current.strDefSaveDir, "/dl/a/");
  EXPECT_EQ(current.iDefContent, 6);

  // The page lists and creates tasks right after the answer, so the engine has loaded them by then.
  EXPECT_EQ(started(), std::vector<std::string>{"alice"});
}

TEST_F(AccountTest, WrongPasswordAnswersTheServiceStatusAndTouchesNothing) {
  const auto [json, err] = login("alice", "wrong", false, false);
  // The status and error text come from the service's refusal of the wrong password.
  EXPECT_EQ(err, "用户名或密码错误");
  const Answer answer = Parse(json);
  EXPECT_EQ(answer.keys, Concat(Concat(kHead, Names(kMaximaNames)), Names(kCountNames)));
  EXPECT_EQ(answer.object->getValue<int>("status"), 10003);
  // Starting at 1 skips `status`, so every other member of the refused answer is an empty string.
  for (size_t i = 1; i < answer.keys.size(); ++i)
    EXPECT_EQ(answer.text(answer.keys[i]), "") << answer.keys[i];

  EXPECT_FALSE(account.session().signedIn());
  // The quotas still match a freshly built record, so nothing from the refused sign-in was
  // applied.
  EXPECT_EQ(account.quotas().RealTimeDownCntJson(), QuotaRecord().RealTimeDownCntJson());
  // A refused sign-in must not create the settings database file.
  EXPECT_FALSE(std::filesystem::exists(locations.appSettingDbPath()));

  // A sign-in that follows is the only one that starts the engine.
  ASSERT_EQ(Parse(login("bob", "bpw", false, false).first).object->getValue<int>("status"), 0);
  ASSERT_TRUE(waitFor([&] { return !started().empty(); }));
  EXPECT_EQ(started(), std::vector<std::string>{"bob"});
}

TEST_F(AccountTest, FailedConfigurationKeepsTheSessionButRecordsAndStartsNothing) {
  // With every second response malformed, the grant succeeds but the configuration request fails
  // with status 2567.
  peer.SetFaults(R"({"badJsonEvery":2})");  // the grant parses, the user configuration does not
  const auto [json, err] = login("alice", "apw", false, false);
  const Answer answer = Parse(json);
  EXPECT_EQ(answer.object->getValue<int>("status"), 2567);
  EXPECT_EQ(err, "解析JSON内容失败");
  EXPECT_FALSE(answer.text("token").empty());
  for (const char* name : kMaximaNames) EXPECT_EQ(answer.text(name), "") << name;
  EXPECT_EQ(account.session().openApiParam().strToken, answer.text("token"));
  EXPECT_FALSE(std::filesystem::exists(locations.appSettingDbPath()));
  // The current settings stay empty because nothing was recorded for this half-finished sign-in.
  EXPECT_EQ(account.settings().current(), LoginInfo{});

  peer.SetFaults(R"({"badJsonEvery":0})");
  ASSERT_EQ(Parse(login("bob", "bpw", false, false).first).object->getValue<int>("status"), 0);
  ASSERT_TRUE(waitFor([&] { return !started().empty(); }));
  EXPECT_EQ(started(), std::vector<std::string>{"bob"});
}

TEST_F(AccountTest, SigningInAsBobAfterAliceMovesTheSessionAndTheLastSignIn) {
  // Two saved rows, so logins() below can check that exactly one of them carries the last-login
  // flag.
  for (const char* user : {"alice", "bob"}) {
    ASSERT_TRUE(
        SaveLoginUserInfo(std::string(R"({"strUserName":")") + user + "\"}", account.settings(), databases));
  }
  const Answer alice = Parse(login("alice", "apw", false, false).first);
  const Answer bob = Parse(login("bob", "bpw", false, false).first);
  ASSERT_EQ(bob.object->getValue<int>("status"), 0);
  EXPECT_NE(bob.text("openID"), alice.text("openID"));
  EXPECT_EQ(account.session().openApiParam().strToken, bob.text("token"));
  EXPECT_EQ(account.session().userName(), "bob");
  // Entries bob's answers do not carry differently keep their values; those they carry are his.
  EXPECT_EQ(account.quotas().RemainingQuota(2), 5);
  EXPECT_EQ(account.settings().current().strUserName, "bob");

  const auto rows = logins();
  ASSERT_EQ(rows.size(), 2u);
  for (const LoginInfo& row : rows)
    EXPECT_EQ(row.bLastLoginUser, row.strUserName == "bob") << row.strUserName;
  // Both sign-ins succeeded, so two starts are owed, one for each user.
  ASSERT_TRUE(waitFor([&] { return started().size() == 2; }));
}

TEST_F(AccountTest, WithoutAKeyringThePasswordIsNotRememberedAndThePageIsTold) {
  ASSERT_TRUE(SaveLoginUserInfo(R"({"strUserName":"alice"})", account.settings(), databases));
  // Both auto-login and remember-password are asked for, but with no keyring the password cannot
  // be kept.
  const Answer answer = Parse(login("alice", "apw", true, true).first);
  ASSERT_EQ(answer.object->getValue<int>("status"), 0);
  EXPECT_EQ(answer.keys.back(), "passwordRemembered");
  EXPECT_FALSE(answer.object->getValue<bool>("passwordRemembered"));
  EXPECT_FALSE(account.settings().current().bSavePass);
  const auto rows = logins();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_FALSE(rows[0].bSavePass);
  EXPECT_EQ(rows[0].strPassword, "");
  // The raw bytes of the settings file are searched, so the password is stored in no column,
  // encrypted or not.
  EXPECT_EQ(test::readFile(locations.appSettingDbPath()).find("apw"), std::string::npos);

  // The session still renews with the password it holds in memory.
  const std::string token = account.session().openApiParam().strToken;
  // The session still holds the password in memory and uses it to get a new token, which must
  // differ from the old one.
  const std::string renewed = account.session().RenewToken(token);
  EXPECT_FALSE(renewed.empty());
  EXPECT_NE(renewed, token);
}

class AccountWithKeyringTest : public AccountTest {
 protected:
  AccountWithKeyringTest() : AccountTest(Keyring::kMemory) {}
};

TEST_F(AccountWithKeyringTest, RememberedPasswordGoesToTheStoreAndComesBackInTheHistory) {
  ASSERT_TRUE(SaveLoginUserInfo(R"({"strUserName":"alice"})", account.settings(), databases));
  const Answer answer = Parse(login("alice", "apw", false, true).first);
  ASSERT_EQ(answer.object->getValue<int>("status"), 0);
  EXPECT_TRUE(answer.object->getValue<bool>("passwordRemembered"));
  EXPECT_TRUE(account.settings().current().bSavePass);
  // With a keyring, the password goes to the memory store under the user name, and the settings
  // file still never holds it.
  EXPECT_EQ(m_memory.Lookup("alice"), std::optional<std::string>("apw"));
  EXPECT_EQ(test::readFile(locations.appSettingDbPath()).find("apw"), std::string::npos);
  // HisLogin returns the password taken from the store, even though the file does not contain it.
  EXPECT_NE(account.HisLogin().find("\"strPassword\": \"apw\""), std::string::npos);

  // Signing in without remembering forgets it again.
  ASSERT_EQ(Parse(login("alice", "apw", false, false).first).object->getValue<int>("status"), 0);
  EXPECT_EQ(m_memory.Lookup("alice"), std::nullopt);
}

// When the maxima or counts list is empty, every name of that group is written with an empty
// value; when a list is given, only its items are written. A null grant leaves token, openID and
// clientID empty, and passing the remembered flag adds passwordRemembered at the end.
TEST(LoginResultJsonTest, NamesStandInForItemsTheServiceDidNotSend) {
  _userinfo_tag grant;
  grant.strAccessToken = "t";
  grant.strOpenId = "o";
  grant.strClientId = "c";
  std::string expected = R"({"status":0,"token":"t","openID":"o","clientID":"c")";
  for (const char* name : kMaximaNames) expected += std::string(",\"") + name + "\":\"\"";
  expected += R"(,"CntOnBIB":"3"})";
  EXPECT_EQ(LoginResultJson(0, &grant, {}, {{"CntOnBIB", "3"}}), expected);

  expected = R"({"status":7,"token":"","openID":"","clientID":"","MaxCntOnFee":"5")";
  for (const char* name : kCountNames) expected += std::string(",\"") + name + "\":\"\"";
  expected += R"(,"passwordRemembered":false})";
  EXPECT_EQ(LoginResultJson(7, nullptr, {{"MaxCntOnFee", "5"}}, {}, false), expected);
}

}  // namespace
}  // namespace kelda
