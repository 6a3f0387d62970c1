/*
 * Tests how login records are read from JSON, written back to JSON, saved through the application
 * databases and listed as a login history. The JSON tests pin down the type rules a page record
 * must follow. The fixture tests build a fresh sandbox, a database set opened with kKey, a null
 * error reporter and an in-memory secret store. They then call SaveLoginUserInfo and HisLoginJson
 * and read the rows back with GetLoginInfo. A last test checks that no desktop keyring is opened
 * when no session bus can be reached.
 */
#include "account/user_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "account/desktop_secret_store.h"
#include "support/sandbox.h"

namespace kelda {

// Lets gtest print a LoginInfo field by field when an EXPECT_EQ fails, instead of raw bytes. It
// sits in the namespace of LoginInfo so that gtest finds it by argument-dependent lookup.
void PrintTo(const LoginInfo& r, std::ostream* os) {
  *os << "{" << r.strUserName << ", pw=" << r.strPassword << ", " << r.strDefSaveDir
      << ", save=" << r.bSavePass << " auto=" << r.bAutoLogin << " prompt=" << r.bClosePrompt
      << " min=" << r.bCloseMinimize << " last=" << r.bLastLoginUser << " del=" << r.bDelFile
      << " order=" << r.bAutoDownOrder << " content=" << r.iDefContent << "}";
}

namespace {

// The key every fixture database is opened with. The test at the end shows that a file written
// with this key reads as nothing under another key.
const std::string kKey = "{5D0E7B3A-91C4-4E17-A6E1-3B7C09D2F46E}";

// Starts from a default LoginInfo and applies one change, so each expected record in the tables
// names only the fields that differ from the defaults. The lambdas capture nothing, so they
// convert to this function pointer.
LoginInfo Record(void (*change)(LoginInfo&)) {
  LoginInfo record;
  change(record);
  return record;
}

TEST(LoginInfoJsonTest, PageRecordsFollowTheTypeRules) {
  struct Case {
    std::string json;
    LoginInfo expected;
    bool hasUserName;
  };
  // Each case gives the record expected and whether strUserName was present. A present but empty
  // name still counts as present. A field of the wrong type stays at its default and does not fail
  // the parse: "3" as text, 3.0, a number beyond int range, 1 or "true" for a flag. A number for a
  // text field is read as its digits.
  const Case cases[] = {
      {R"({"strUserName":"u"})", Record([](LoginInfo& r) { r.strUserName = "u"; }), true},
      {R"({"strUserName":""})", LoginInfo{}, true},
      {R"({"iDefContent":3})", Record([](LoginInfo& r) { r.iDefContent = 3; }), false},
      {R"({"iDefContent":"3"})", LoginInfo{}, false},
      {R"({"iDefContent":3.0})", LoginInfo{}, false},
      {R"({"iDefContent":99999999999})", LoginInfo{}, false},
      {R"({"bAutoLogin":1})", LoginInfo{}, false},
      {R"({"bAutoLogin":"true"})", LoginInfo{}, false},
      {R"({"bAutoLogin":true,"bClosePrompt":false,"bCloseMinimize":false,"bSavePass":true,"bLastLoginUser":true,)"
       R"("bDelFile":true,"bAutoDownOrder":true})",
       Record([](LoginInfo& r) {
         // Every flag is set to the opposite of its default (bClosePrompt and bCloseMinimize
         // default to true, the rest to false), so a flag the reader skipped would show as a
         // mismatch.
         r.bAutoLogin = r.bSavePass = r.bLastLoginUser = r.bDelFile = r.bAutoDownOrder = true;
         r.bClosePrompt = r.bCloseMinimize = false;
       }),
       false},
      {R"({"strUserName":12,"strPassword":"p&w","strDefSaveDir":null})", Record([](LoginInfo& r) {
         r.strUserName = "12";
         r.strPassword = "p&w";
       }),
       true},
      {R"({"strUserName":"张三","strDefSaveDir":"/home/张三/dl/"})", Record([](LoginInfo& r) {
         r.strUserName = "张三";
         r.strDefSaveDir = "/home/张三/dl/";
       }),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto page = LoginInfoFromJson(c.json);
    // ASSERT rather than EXPECT, because page-> below would be invalid without a value.
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->record, c.expected);
    EXPECT_EQ(page->hasUserName, c.hasUserName);
  }
  // Input that is no JSON object at all gives no page: empty text, garbage, an array, a bare
  // string, or an object missing its closing brace.
  for (const std::string bad : {"", "not json", "[1,2]", "\"u\"", R"({"strUserName":"u")"}) {
    EXPECT_FALSE(LoginInfoFromJson(bad).has_value()) << bad;
  }
}

TEST(LoginInfoJsonTest, RecordsRoundTripThroughTheirJson) {
  // The quote and the backslash force LoginInfoToJson to escape and the reader to unescape them;
  // 0x3f is 63, a value other than the default 1.
  const LoginInfo record = Record([](LoginInfo& r) {
    r.strUserName = "u\"1";
    r.strPassword = "p\\w";
    r.strDefSaveDir = "/dl/";
    r.bAutoLogin = r.bDelFile = true;
    r.bClosePrompt = false;
    r.iDefContent = 0x3f;
  });
  const auto page = LoginInfoFromJson(LoginInfoToJson(record));
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->record, record);
}

// Members are built in declaration order. The sandbox comes before the locations that use its
// folder, and databases comes after every value it is built from.
class UserSettingsTest : public ::testing::Test {
 protected:
  // Reads every stored row; a failed read marks the test failed but still returns what was read.
  std::vector<LoginInfo> logins() {
    std::vector<LoginInfo> list;
    EXPECT_TRUE(databases.GetLoginInfo(list));
    return list;
  }

  test::Sandbox sandbox;
  // The data folder and the download folder both sit under the sandbox; the third entry is left
  // empty.
  DataLocations locations{sandbox.folderText() + "data/", sandbox.folderText() + "dl/", ""};
  NullErrorReporter reporter;
  MemorySecretStore secrets;
  AppDatabases databases{locations, kKey, reporter, &secrets};
  UserSettings settings;
};

TEST_F(UserSettingsTest, SavingANamedRecordStoresItWithDefaultsAndMakesItCurrent) {
  // A save with only a name stores the defaults plus that name, with bLastLoginUser set to true,
  // and makes the same record current.
  EXPECT_TRUE(SaveLoginUserInfo(R"({"strUserName":"u"})", settings, databases));
  const auto rows = logins();
  ASSERT_EQ(rows.size(), 1u);
  LoginInfo expected;
  expected.strUserName = "u";
  expected.bLastLoginUser = true;
  EXPECT_EQ(rows[0], expected);
  EXPECT_EQ(settings.current(), expected);
}

TEST_F(UserSettingsTest, RecordsWithoutAUserNameOrNotJsonChangeNothing) {
  LoginInfo current;
  current.strUserName = "before";
  settings.set(current);
  // Each rejected input leaves the current record untouched and never creates the settings file,
  // so rejection happens before anything is written.
  for (const std::string text : {R"({"strPassword":"x","iDefContent":3})", "{", "[]", ""}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(SaveLoginUserInfo(text, settings, databases));
    EXPECT_EQ(settings.current(), current);
    EXPECT_FALSE(std::filesystem::exists(locations.appSettingDbPath()));
  }
}

TEST_F(UserSettingsTest, SavedPasswordsNeverReachTheFileYetComeBackFromTheStore) {
  ASSERT_TRUE(SaveLoginUserInfo(R"({"strUserName":"u","strPassword":"secret-pw","bSavePass":true})", settings,
                                databases));
  // The raw file bytes must not contain the password, yet the row read back carries it, so it is
  // kept in the secret store.
  EXPECT_EQ(test::readFile(locations.appSettingDbPath()).find("secret-pw"), std::string::npos);
  const auto rows = logins();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].strPassword, "secret-pw");
  EXPECT_TRUE(rows[0].bSavePass);

  // Without a keyring nothing is remembered, and the record says so.
  AppDatabases withoutKeyring(locations, kKey, reporter, nullptr);
  ASSERT_TRUE(SaveLoginUserInfo(R"({"strUserName":"v","strPassword":"other-pw","bSavePass":true})", settings,
                                withoutKeyring));
  // With a null store the saved record has bSavePass cleared, and the password still stays out of
  // the file.
  EXPECT_FALSE(settings.current().bSavePass);
  EXPECT_EQ(test::readFile(locations.appSettingDbPath()).find("other-pw"), std::string::npos);
}

TEST_F(UserSettingsTest, HistoryListsEverySavedUserInTableOrder) {
  // With no rows the history is an exact text: three-space indentation and an empty line inside
  // the empty array. Any change to the writer's layout fails this test.
  EXPECT_EQ(HisLoginJson(databases), "{\n   \"HisUser\": [\n\n   ]\n}");

  // Rows are listed in the order they were saved, "b" before "a", not sorted by name.
  ASSERT_TRUE(SaveLoginUserInfo(R"({"strUserName":"b","strDefSaveDir":"/dl/b/","iDefContent":5})", settings,
                                databases));
  ASSERT_TRUE(SaveLoginUserInfo(R"({"strUserName":"a","bDelFile":true})", settings, databases));
  // "a" chose no folder: the answer adds the download folder, made for it; the saved row stays empty.
  const std::string history = HisLoginJson(databases);
  EXPECT_TRUE(std::filesystem::is_directory(sandbox.folderText() + "dl/"));
  EXPECT_EQ(logins().back().strDefSaveDir, "");
  // Only "a", which has no folder of its own, gets strDownloadDir. Row "b" still shows
  // bLastLoginUser true after "a" was saved.
  EXPECT_EQ(history,
            "{\n"
            "   \"HisUser\": [\n"
            "      {\n"
            "         \"strUserName\": \"b\",\n"
            "         \"strPassword\": \"\",\n"
            "         \"strDefSaveDir\": \"/dl/b/\",\n"
            "         \"bSavePass\": false,\n"
            "         \"bAutoLogin\": false,\n"
            "         \"bClosePrompt\": true,\n"
            "         \"bCloseMinimize\": true,\n"
            "         \"bLastLoginUser\": true,\n"
            "         \"bDelFile\": false,\n"
            "         \"bAutoDownOrder\": false,\n"
            "         \"iDefContent\": 5\n"
            "      },\n"
            "      {\n"
            "         \"strUserName\": \"a\",\n"
            "         \"strPassword\": \"\",\n"
            "         \"strDefSaveDir\": \"\",\n"
            "         \"bSavePass\": false,\n"
            "         \"bAutoLogin\": false,\n"
            "         \"bClosePrompt\": true,\n"
            "         \"bCloseMinimize\": true,\n"
            "         \"bLastLoginUser\": true,\n"
            "         \"bDelFile\": true,\n"
            "         \"bAutoDownOrder\": false,\n"
            "         \"iDefContent\": 1,\n"
            "         \"strDownloadDir\": \"" +
                sandbox.folderText() +
                "dl/\"\n"
                "      }\n"
                "   ]\n"
                "}");
}

TEST_F(UserSettingsTest, HistoryIsEmptyTextWhenTheFileCannotBeRead) {
  ASSERT_TRUE(SaveLoginUserInfo(R"({"strUserName":"u"})", settings, databases));
  AppDatabases otherKey(locations, "another key", reporter, &secrets);
  // An unreadable file gives empty text, not the empty-list JSON of an empty table.
  EXPECT_EQ(HisLoginJson(otherKey), "");
}

TEST(DesktopSecretStoreTest, NoSessionBusMeansNoKeyring) {
  // No keyring opens in any of three cases: an empty environment, a bus address naming a socket
  // path that does not exist in the sandbox, or only a runtime folder pointing at the sandbox
  // root.
  EXPECT_EQ(OpenDesktopSecretStore(Environment{}), nullptr);
  test::Sandbox sandbox;
  Environment env;
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + sandbox.path("no-bus").string());
  EXPECT_EQ(OpenDesktopSecretStore(env), nullptr);
  Environment runtimeOnly;
  runtimeOnly.set("XDG_RUNTIME_DIR", sandbox.root().string());
  EXPECT_EQ(OpenDesktopSecretStore(runtimeOnly), nullptr);
}

}  // namespace
}  // namespace kelda
