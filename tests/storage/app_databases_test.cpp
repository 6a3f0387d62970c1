/*
 * Tests AppDatabases, which keeps one settings database of saved sign-ins and two databases per
 * user for the task list and its sub-downloads. The fixture points DataLocations at a sandbox
 * whose data root does not exist yet, and hands AppDatabases a recording reporter and an in-memory
 * secret store. logins() and tasks() read through the program's own readers. storedColumn reads
 * the settings file directly with the same key. The cases cover first start and spoiled or briefly
 * unreachable settings files, the record and sign-in forms of SerializeLoginInfo, how passwords
 * reach the secret store, task rows, and the per-user task files.
 */
#include "storage/app_databases.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/sandbox.h"

namespace kelda {

// Readable failure output for the two records.
void PrintTo(const LoginInfo& r, std::ostream* os) {
  *os << "{" << r.strUserName << ", pw=" << r.strPassword << ", " << r.strDefSaveDir
      << ", save=" << r.bSavePass << " auto=" << r.bAutoLogin << " prompt=" << r.bClosePrompt
      << " min=" << r.bCloseMinimize << " last=" << r.bLastLoginUser << " del=" << r.bDelFile
      << " order=" << r.bAutoDownOrder << " content=" << r.iDefContent << "}";
}

void PrintTo(const DownTaskRecord& t, std::ostream* os) {
  *os << "{" << t.strId << "/" << t.strDownID << " topic=" << t.strTopicID << " expr=" << t.strSrchExpr
      << " status=" << t.iDownStatus << " type=" << t.iDownType << " order=" << t.iOrderStatus
      << " url=" << t.strDownUrl << " dbs=" << t.strDbs << " prs=" << t.strPrsValue << " des=" << t.strFileDes
      << " path=" << t.strDesFullPath << " ok=" << t.strDownOKTime << " " << t.strBeginTime << ".."
      << t.strEndTime << " sum=" << t.iSumPat << " check=" << t.iByteCheck << " sub=" << t.iSubByteCheck
      << " total=" << t.rDlTotal << " have=" << t.rDlHave << " dbsValue=" << t.iDbsValue << "}";
}

namespace {

namespace fs = std::filesystem;

// The one key used by the fixture's AppDatabases and by every direct CppSQLite3DB here, so a file
// written either way opens the other way; a file made under a different key is how the tests spoil
// one.
const std::string kKey = "{5D0E7B3A-91C4-4E17-A6E1-3B7C09D2F46E}";

// Keeps every report as (text, code) in arrival order, so tests can count reports and check both
// the text prefix and the SQLite code.
class RecordingReporter : public ErrorReporter {
 public:
  void ReportErrorLog(const std::string& text, int code) override { reports.emplace_back(text, code); }
  std::vector<std::pair<std::string, int>> reports;
};

// A keyring that is there but refuses to keep anything.
class RefusingSecretStore : public SecretStore {
 public:
  // Refuses every store, so a request to remember a password cannot be kept; the tests expect
  // bSavePass to end up false.
  bool Store(const std::string&, const std::string&) override { return false; }
  std::optional<std::string> Lookup(const std::string&) override { return std::nullopt; }
  void Remove(const std::string&) override {}
};

// Members are built in declaration order, and m_db is built from m_locations, m_reporter and
// m_secrets, so those must stay declared above it.
class AppDatabasesTest : public ::testing::Test {
 protected:
  std::string settingsPath() const { return m_locations.appSettingDbPath(); }

  // Each helper expects its read to succeed and returns the rows in the order the reader gives
  // them.
  std::vector<LoginInfo> logins() {
    std::vector<LoginInfo> list;
    EXPECT_TRUE(m_db.GetLoginInfo(list));
    return list;
  }

  std::vector<DownTaskRecord> tasks() {
    std::vector<DownTaskRecord> list;
    EXPECT_TRUE(m_db.GetDownTaskInfo(list));
    return list;
  }

  // What the settings file holds, read past the program's own reading code.
  std::vector<std::string> storedColumn(const std::string& column) {
    // Opens the settings file with the fixture's key, bypassing AppDatabases, so a test sees what
    // the file really holds. One example is that user_pass stays empty. The column name is pasted
    // into the SQL text and comes only from the tests.
    CppSQLite3DB db(kKey);
    db.open(settingsPath());
    std::vector<std::string> values;
    for (auto q = db.runQuery("select " + column + " from userinfo order by user_name"); !q.atEnd(); q.next())
      values.push_back(q.textAt(0));
    return values;
  }

  test::Sandbox m_sandbox;
  // The data root does not exist yet, as on a machine where the program never ran.
  DataLocations m_locations{m_sandbox.folderText() + "data/", m_sandbox.folderText() + "dl/", ""};
  RecordingReporter m_reporter;
  MemorySecretStore m_secrets;
  // Takes a pointer to the store; the password cases also build AppDatabases with a refusing store
  // and with nullptr.
  AppDatabases m_db{m_locations, kKey, m_reporter, &m_secrets};
};

// Only the user name is set and every other field keeps its LoginInfo default, so expectations
// built from it match a default record after a save and a read.
LoginInfo loginOf(const std::string& user) {
  LoginInfo info;
  info.strUserName = user;
  return info;
}

// ---- settings database ----

TEST_F(AppDatabasesTest, FirstStartListsNothingAndCreatesNoFile) {
  // With no settings file, the read succeeds with no rows, leaves no file behind and reports
  // nothing.
  EXPECT_TRUE(logins().empty());
  EXPECT_FALSE(fs::exists(settingsPath()));
  EXPECT_TRUE(m_reporter.reports.empty());
}

// Each case spoils the file its own way and names the code the failed read must report. A wrong
// key and random bytes give SQLITE_NOTADB. The right key with a userinfo table lacking the
// expected columns gives SQLITE_ERROR.
TEST_F(AppDatabasesTest, UnreadableSettingsFileIsDeletedAndTheNextSignInStartsAFreshOne) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> spoil;
    int code;
  };
  const Case cases[] = {
      {"written under another key",
       [](const std::string& path) {
         CppSQLite3DB other("another key");
         other.open(path);
         other.runUpdate("create table userinfo(user_name TEXT PRIMARY KEY)");
       },
       SQLITE_NOTADB},
      {"garbage bytes", [](const std::string& path) { test::writeFile(path, std::string(4096, '\x5a')); },
       SQLITE_NOTADB},
      {"a table of another shape",
       [](const std::string& path) {
         CppSQLite3DB other(kKey);
         other.open(path);
         other.runUpdate("create table userinfo(user_name TEXT PRIMARY KEY)");
       },
       SQLITE_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m_reporter.reports.clear();
    // The data root must exist before spoil writes the file, and the previous case's cleanup
    // removed only the file.
    fs::create_directories(m_locations.dataRootFolder());
    c.spoil(settingsPath());

    // Pre-filled, so the check below shows a failed read leaves the caller's list as it was.
    std::vector<LoginInfo> list{loginOf("kept")};
    EXPECT_FALSE(m_db.GetLoginInfo(list));
    EXPECT_EQ(list, std::vector<LoginInfo>{loginOf("kept")}) << "a failed read adds nothing";
    ASSERT_EQ(m_reporter.reports.size(), 1u);
    EXPECT_EQ(m_reporter.reports[0].first.rfind("GetLoginInfo failed,ERR:", 0), 0u)
        << m_reporter.reports[0].first;
    EXPECT_EQ(m_reporter.reports[0].second, c.code);
    // A file that cannot be read this way is deleted. The sign-in after it makes a fresh file, but
    // it adds no row, because "anna" was never saved.
    EXPECT_FALSE(fs::exists(settingsPath()));

    LoginInfo record;
    EXPECT_TRUE(m_db.SerializeLoginInfo("anna", "pw", false, false, record));
    EXPECT_TRUE(fs::exists(settingsPath()));
    EXPECT_TRUE(logins().empty());
    fs::remove(settingsPath());
  }
}

TEST_F(AppDatabasesTest, SettingsFileOutOfReachForAMomentIsKept) {
  LoginInfo anna = loginOf("anna");
  ASSERT_TRUE(m_db.SerializeLoginInfo(anna));
  // A folder where SQLite looks for its rollback journal makes the read fail with an I/O error while the file
  // itself is sound.
  const std::string journal = settingsPath() + "-journal";
  fs::create_directory(journal);

  std::vector<LoginInfo> list;
  EXPECT_FALSE(m_db.GetLoginInfo(list));
  ASSERT_EQ(m_reporter.reports.size(), 1u);
  EXPECT_EQ(m_reporter.reports[0].second, SQLITE_IOERR);
  // Unlike the cases above, an I/O error leaves the file in place; once the journal folder is
  // gone, the saved row reads back unchanged.
  EXPECT_TRUE(fs::exists(settingsPath()));

  fs::remove(journal);
  EXPECT_EQ(logins(), std::vector<LoginInfo>{anna});
}

TEST_F(AppDatabasesTest, RecordFormRoundTripsEveryField) {
  LoginInfo allSet;
  allSet.strUserName = "anna";
  allSet.strPassword = "pw-anna";
  allSet.strDefSaveDir = "/srv/patents/";
  allSet.bSavePass = allSet.bAutoLogin = allSet.bClosePrompt = allSet.bCloseMinimize = true;
  allSet.bDelFile = allSet.bAutoDownOrder = true;
  // Every flag is true here and the content value is nonzero, while allClear has the flags it sets
  // false and content 0, so each field is seen in both states.
  allSet.iDefContent = 0x3F;
  LoginInfo allClear;
  allClear.strUserName = "bert";
  allClear.bClosePrompt = allClear.bCloseMinimize = false;
  allClear.iDefContent = 0;

  for (LoginInfo* record : {&allSet, &allClear}) EXPECT_TRUE(m_db.SerializeLoginInfo(*record));

  // Both were saved as the last signed-in user; the record form leaves other rows alone.
  allSet.bLastLoginUser = allClear.bLastLoginUser = true;
  EXPECT_EQ(logins(), (std::vector<LoginInfo>{allSet, allClear}));
  EXPECT_TRUE(m_reporter.reports.empty());
}

// The sign-in form (user, password, save-password, auto-login, record) sets the last-sign-in flag
// on that user's row and clears it on every other row. lastFlags reads the flags in list order,
// anna then bert.
TEST_F(AppDatabasesTest, SigningInAsAnotherUserMovesTheLastSignInMark) {
  LoginInfo anna = loginOf("anna");
  LoginInfo bert = loginOf("bert");
  bert.strDefSaveDir = "/srv/bert/";
  bert.bClosePrompt = false;
  bert.bAutoDownOrder = bert.bDelFile = true;
  bert.iDefContent = 0x06;
  ASSERT_TRUE(m_db.SerializeLoginInfo(anna));
  ASSERT_TRUE(m_db.SerializeLoginInfo(bert));

  auto lastFlags = [&] {
    std::vector<bool> flags;
    for (const LoginInfo& info : logins()) flags.push_back(info.bLastLoginUser);
    return flags;
  };
  LoginInfo record;
  // Both rows carry the flag after the two record-form saves; signing in as anna leaves it on her
  // row only.
  ASSERT_TRUE(m_db.SerializeLoginInfo("anna", "pw", false, false, record));
  EXPECT_EQ(lastFlags(), (std::vector<bool>{true, false}));

  record = LoginInfo();
  ASSERT_TRUE(m_db.SerializeLoginInfo("bert", "pw-bert", true, true, record));
  EXPECT_EQ(lastFlags(), (std::vector<bool>{false, true}));

  // The sign-in record carries what was handed over plus the user's saved settings.
  LoginInfo expected = bert;
  expected.strPassword = "pw-bert";
  expected.bSavePass = expected.bAutoLogin = true;
  expected.bLastLoginUser = false;  // the sign-in form leaves that field of the record alone
  EXPECT_EQ(record, expected);
}

// Signing in as a user without a row adds none, yet still clears the mark on the existing rows.
// The record gets only the name and the handed-over flags, so strDefSaveDir keeps what the caller
// put there.
TEST_F(AppDatabasesTest, SignInOfAUserNeverSavedAddsNoRow) {
  LoginInfo anna = loginOf("anna");
  ASSERT_TRUE(m_db.SerializeLoginInfo(anna));
  LoginInfo record;
  record.strDefSaveDir = "/untouched/";
  ASSERT_TRUE(m_db.SerializeLoginInfo("carl", "pw", false, true, record));

  std::vector<LoginInfo> list = logins();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].strUserName, "anna");
  EXPECT_FALSE(list[0].bLastLoginUser);
  EXPECT_EQ(record.strUserName, "carl");
  EXPECT_TRUE(record.bAutoLogin);
  EXPECT_EQ(record.strDefSaveDir, "/untouched/");
}

TEST_F(AppDatabasesTest, PasswordsGoToTheSecretStoreAndNeverIntoTheFile) {
  RefusingSecretStore refusing;
  struct Case {
    const char* name;
    SecretStore* store;
    bool savePassword;
    bool remembered;
    std::string readBack;
  };
  // The password is remembered only when it was asked for and a store accepted it. With a refusing
  // store or no store, bSavePass comes back false, and the list read afterwards holds no password.
  const Case cases[] = {
      {"remembered in the store", &m_secrets, true, true, "pw-secret"},
      {"not asked to remember", &m_secrets, false, false, ""},
      {"store refuses", &refusing, true, false, ""},
      {"no store at all", nullptr, true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the data root and anna's stored secret, so every case starts as a first run;
    // AppDatabases is rebuilt with the case's store.
    fs::remove_all(m_locations.dataRootFolder());
    m_secrets.Remove("anna");
    AppDatabases db(m_locations, kKey, m_reporter, c.store);

    LoginInfo saved = loginOf("anna");
    saved.strPassword = "pw-secret";
    saved.bSavePass = c.savePassword;
    ASSERT_TRUE(db.SerializeLoginInfo(saved));
    EXPECT_EQ(saved.bSavePass, c.remembered);
    EXPECT_EQ(storedColumn("user_pass"), std::vector<std::string>{""});
    // The raw file bytes must not hold the password either, not just the user_pass column.
    EXPECT_EQ(test::readFile(settingsPath()).find("pw-secret"), std::string::npos);

    LoginInfo signedIn;
    ASSERT_TRUE(db.SerializeLoginInfo("anna", "pw-secret", c.savePassword, false, signedIn));
    EXPECT_EQ(signedIn.bSavePass, c.remembered);
    EXPECT_EQ(signedIn.strPassword, "pw-secret") << "the session still needs it";
    EXPECT_EQ(storedColumn("user_pass"), std::vector<std::string>{""});
    // save_pass is "1" only when the store actually kept the password.
    EXPECT_EQ(storedColumn("save_pass"), std::vector<std::string>{c.remembered ? "1" : "0"});

    std::vector<LoginInfo> list;
    ASSERT_TRUE(db.GetLoginInfo(list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].strPassword, c.readBack);
  }
}

// A record-form save with an empty password and bSavePass true keeps the remembered password. The
// same save with bSavePass false clears it and removes it from the store.
TEST_F(AppDatabasesTest, SettingsSavedWithoutThePasswordKeepTheRememberedOne) {
  LoginInfo record = loginOf("anna");
  ASSERT_TRUE(m_db.SerializeLoginInfo(record));
  ASSERT_TRUE(m_db.SerializeLoginInfo("anna", "pw-secret", true, false, record));

  LoginInfo fromPage = loginOf("anna");
  fromPage.bSavePass = true;
  fromPage.strDefSaveDir = "/new/";
  ASSERT_TRUE(m_db.SerializeLoginInfo(fromPage));
  EXPECT_EQ(logins().at(0).strPassword, "pw-secret");

  fromPage.bSavePass = false;
  ASSERT_TRUE(m_db.SerializeLoginInfo(fromPage));
  EXPECT_EQ(logins().at(0).strPassword, "");
  EXPECT_FALSE(m_secrets.Lookup("anna").has_value()) << "switching it off forgets the password";
}

// ---- task-list and sub-download databases ----

DownTaskRecord sampleTask(const std::string& id, const std::string& downId) {
  DownTaskRecord t;
  t.strId = id;
  t.strDownID = downId;
  t.strTopicID = "topic-" + id;
  t.strSrchExpr = "TI=(\"battery\") and AD>=2001";
  t.iDownStatus = 3;
  t.iDownType = 5;
  t.iOrderStatus = 1;
  t.strDownUrl = "http://127.0.0.1/files/p.zip";
  t.strDbs = "FMZL,SYXX";
  t.strPrsValue = "prs";
  t.strFileDes = "电池 'quoted'";
  t.strDesFullPath = "/srv/dl/anna/task.pt";
  t.strDownOKTime = "2024-05-06 07:08:09";
  t.strBeginTime = "2001-01-01";
  t.strEndTime = "2024-12-31";
  t.iSumPat = 1234;
  t.iByteCheck = 0x010003;
  t.iSubByteCheck = 0x04;
  t.rDlTotal = 57;
  t.rDlHave = 3.75;
  t.iDbsValue = 7;
  return t;
}

// Rows are keyed by (strId, strDownID): t1/d1 and t1/d2 are two rows, the updates touch only d2,
// and deleting d1 leaves d2 alone.
TEST_F(AppDatabasesTest, TaskRowsRoundTripThroughSaveUpdateAndDelete) {
  m_db.OpenUserDatabases("anna");
  DownTaskRecord first = sampleTask("t1", "d1");
  DownTaskRecord second = sampleTask("t1", "d2");
  ASSERT_TRUE(m_db.SaveTaskInfo(first));
  ASSERT_TRUE(m_db.SaveTaskInfo(second));
  EXPECT_EQ(tasks(), (std::vector<DownTaskRecord>{first, second}));

  std::string errorText;
  ASSERT_TRUE(m_db.UpdateDBTaskInfoOneCol("iDownStatus", 4, "t1", "d2", errorText)) << errorText;
  ASSERT_TRUE(
      m_db.UpdateDBTaskInfoOneCol("strDownOKTime", std::string("2025-01-02 03:04:05"), "t1", "d2", errorText))
      << errorText;
  second.iDownStatus = 4;
  second.strDownOKTime = "2025-01-02 03:04:05";
  EXPECT_EQ(tasks(), (std::vector<DownTaskRecord>{first, second}));

  ASSERT_TRUE(m_db.DeleteTaskInfo("t1", "d1", errorText)) << errorText;
  EXPECT_EQ(tasks(), std::vector<DownTaskRecord>{second});
  EXPECT_TRUE(m_reporter.reports.empty());
}

// A task list written before failure messages were kept gains their column when opened, keeps its rows, and
// then stores a message and clears it like any other column.
TEST_F(AppDatabasesTest, OlderTaskListGainsTheFailureMessageColumn) {
  const std::string path = m_locations.downTaskDbPath("anna");
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  {
    CppSQLite3DB old(kKey);
    old.open(path);
    old.runUpdate(
        "create table downtaskinfo(strId TEXT, strDownID TEXT, strTopicID TEXT, strSrchExpr TEXT, "
        "iDownStatus INTEGER, iDownType INTEGER, iOrderStatus INTEGER, strDownUrl TEXT, strDbs TEXT, "
        "strPrsValue TEXT, strFileDes TEXT, strDesFullPath TEXT, strDownOKTime TEXT, strBeginTime TEXT, "
        "strEndTime TEXT, iSumPat INTEGER DEFAULT 0, iByteCheck INTEGER DEFAULT 0, iSubByteCheck INTEGER "
        "DEFAULT 0, rDlTotal DOUBLE, rDlHave DOUBLE, iDbsValue INTEGER, bContinueDown INTEGER, "
        "primary key(strId, strDownID))");
    old.runUpdate("insert into downtaskinfo(strId, strDownID, iDownStatus) values('old', '1', 5)");
  }
  for (int open = 0; open < 2; ++open) m_db.OpenUserDatabases("anna");  // a second open adds nothing
  ASSERT_EQ(tasks().size(), 1u);
  EXPECT_EQ(tasks()[0].strFailMsg, "");

  std::string errorText;
  // The column added on open is accepted by the single-column update like the older ones, and an
  // empty string clears the message again.
  ASSERT_TRUE(
      m_db.UpdateDBTaskInfoOneCol(kFailureMessageColumn, std::string("磁盘已满"), "old", "1", errorText))
      << errorText;
  EXPECT_EQ(tasks()[0].strFailMsg, "磁盘已满");
  DownTaskRecord saved = sampleTask("new", "1");
  saved.strFailMsg = "令牌过期";
  ASSERT_TRUE(m_db.SaveTaskInfo(saved));
  EXPECT_EQ(tasks().at(1), saved);
  ASSERT_TRUE(m_db.UpdateDBTaskInfoOneCol(kFailureMessageColumn, std::string(), "old", "1", errorText));
  EXPECT_EQ(tasks()[0].strFailMsg, "");
}

TEST_F(AppDatabasesTest, MissingValuesReadAsZeroAndTotalsAreRoundedUp) {
  m_db.OpenUserDatabases("anna");
  // A row holding only its two keys reads back as a default record, since NULL columns read as
  // empty text and zero.
  m_db.downTaskDb()->runUpdate("insert into downtaskinfo(strId, strDownID) values('bare', '1')");
  DownTaskRecord bare;
  bare.strId = "bare";
  bare.strDownID = "1";
  EXPECT_EQ(tasks(), std::vector<DownTaskRecord>{bare});

  // Pairs of the total handed to SaveTaskInfo and the value read back, which is rounded up: 12.2
  // gives 13, 0.001 gives 1, and whole values are kept. rDlHave, 3.75, is stored as given.
  const std::pair<double, double> totals[] = {{12.2, 13}, {12.0, 12}, {0.0, 0}, {0.001, 1}};
  for (const auto& [total, stored] : totals) {
    SCOPED_TRACE(total);
    DownTaskRecord task = sampleTask("sum", "1");
    task.rDlTotal = total;
    // Every round saves the same key and succeeds, so the query reads that round's row.
    ASSERT_TRUE(m_db.SaveTaskInfo(task));
    auto q = m_db.downTaskDb()->runQuery("select rDlTotal, rDlHave from downtaskinfo where strId = 'sum'");
    EXPECT_EQ(q.doubleAt(0), stored);
    EXPECT_EQ(q.doubleAt(1), 3.75);
  }
}

TEST_F(AppDatabasesTest, SingleColumnUpdateRefusesNamesThatAreNotItsColumns) {
  m_db.OpenUserDatabases("anna");
  ASSERT_TRUE(m_db.SaveTaskInfo(sampleTask("t1", "d1")));
  ASSERT_TRUE(m_db.SaveTaskInfo(sampleTask("t2", "d1")));
  const std::vector<DownTaskRecord> before = tasks();

  // Refused names are empty, unknown, differently cased, the key column strId, or a column
  // followed by further SQL. The int and string forms both fail, and the table is unchanged
  // afterwards.
  const std::string refused[] = {
      "",
      "bogus",
      "idownstatus",
      "strId",
      "iDownStatus = 9, strDownID",
      "iDownStatus = 9 where 1 = 1 --",
      "iDownStatus = 1; drop table downtaskinfo; --",
  };
  for (const std::string& column : refused) {
    SCOPED_TRACE(column);
    std::string errorText;
    EXPECT_FALSE(m_db.UpdateDBTaskInfoOneCol(column, 9, "t1", "d1", errorText));
    EXPECT_EQ(errorText.rfind("UpdateDBTaskInfoOneCol failed, errMsg:", 0), 0u) << errorText;
    errorText.clear();
    EXPECT_FALSE(m_db.UpdateDBTaskInfoOneCol(column, std::string("x"), "t1", "d1", errorText));
    EXPECT_FALSE(errorText.empty());
  }
  EXPECT_EQ(tasks(), before);
}

TEST_F(AppDatabasesTest, TaskOperationsBeforeOpeningFailWithTheirTexts) {
  // Before OpenUserDatabases the connections are closed, so each call fails with this wrapper
  // text. Only GetDownTaskInfo reports it, and DeleteTaskInfo returns it without a prefix.
  const std::string notOpen = "CPPSQLITE_ERROR[1000]: Database not open";
  std::vector<DownTaskRecord> list;
  EXPECT_FALSE(m_db.GetDownTaskInfo(list));
  ASSERT_EQ(m_reporter.reports.size(), 1u);
  EXPECT_EQ(m_reporter.reports[0], std::make_pair("GetDownTaskInfo failed,ERR:" + notOpen, CPPSQLITE_ERROR));

  EXPECT_FALSE(m_db.SaveTaskInfo(sampleTask("t1", "d1")));
  std::string errorText;
  EXPECT_FALSE(m_db.UpdateDBTaskInfoOneCol("iSumPat", 1, "t1", "d1", errorText));
  EXPECT_EQ(errorText, "UpdateDBTaskInfoOneCol failed, errMsg:" + notOpen);
  EXPECT_FALSE(m_db.DeleteTaskInfo("t1", "d1", errorText));
  EXPECT_EQ(errorText, notOpen);
  EXPECT_EQ(m_reporter.reports.size(), 1u) << "only the list load reports to the service";
}

// Switching users reopens the same connection objects on that user's files under users/<name>/,
// with the name used as given even when it is not ASCII. Switching back finds anna's row again.
TEST_F(AppDatabasesTest, EachUserHasTheirOwnTaskListOnTheSameConnections) {
  const auto connection = m_db.downTaskDb();
  const std::string nonAscii = "Zoë-李明";
  m_db.OpenUserDatabases("anna");
  ASSERT_TRUE(m_db.SaveTaskInfo(sampleTask("t1", "d1")));

  m_db.OpenUserDatabases(nonAscii);
  EXPECT_TRUE(tasks().empty());
  EXPECT_EQ(m_db.downTaskDb(), connection);
  const fs::path userFolder = fs::path(m_locations.dataRootFolder()) / "users" / nonAscii;
  EXPECT_TRUE(fs::exists(userFolder / "DownTask.db"));
  EXPECT_TRUE(fs::exists(userFolder / "SubDownTask.db"));
  EXPECT_EQ(m_db.subDownTaskDb()->runScalar("select count(*) from subdowntaskinfo"), 0);

  m_db.OpenUserDatabases("anna");
  EXPECT_EQ(tasks().size(), 1u);
}

TEST_F(AppDatabasesTest, OpeningFailuresReachTheCaller) {
  // A name that climbs out of the users folder throws, creates nothing in the sandbox or the data
  // root, and leaves the connection closed.
  EXPECT_THROW(m_db.OpenUserDatabases("../x"), CppSQLite3Exception);
  EXPECT_FALSE(fs::exists(m_sandbox.path("x")));
  EXPECT_FALSE(fs::exists(m_sandbox.path("data/x")));
  EXPECT_FALSE(m_db.downTaskDb()->isOpen()) << "no temporary stand-in database either";

  const std::string foreignPath = m_locations.downTaskDbPath("anna");
  {
    CppSQLite3DB other("another key");
    other.open(foreignPath);
    other.runUpdate("create table t(a)");
  }
  // A user task file written under another key throws from the open.
  EXPECT_THROW(m_db.OpenUserDatabases("anna"), CppSQLite3Exception);
}

}  // namespace
}  // namespace kelda
