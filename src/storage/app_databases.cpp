/*
 * Keeps the application's SQLite data: a settings file of saved sign-ins, opened anew per call,
 * and two per-user connections made unopened at construction and opened by OpenUserDatabases.
 * Sign-in passwords go through rememberPassword to the secret store, while the userinfo row stores
 * an empty text. Task rows are read, written whole, changed one allowed column at a time or
 * deleted over the shared task-list connection. Apart from OpenUserDatabases, which throws, each
 * operation turns a CppSQLite3Exception into false. The task operations need OpenUserDatabases to
 * have run first, since the connections start unopened.
 */
#include "storage/app_databases.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string_view>
#include <utility>

#include "platform/paths.h"

namespace kelda {

namespace {

// Run before each settings write, so the first sign-in creates the table; on later runs "if not
// exists" makes it do nothing.
const char* const kCreateUserInfo =
    "create table if not exists userinfo(user_name TEXT PRIMARY KEY, user_pass TEXT, def_savedir TEXT, "
    "save_pass INTEGER, auto_login INTEGER, close_prompt INTEGER, close_minimize INTEGER, "
    "auto_down_order INTEGER, byte_def_content INTEGER, last_login_user INTEGER DEFAULT 0 NOT NULL, "
    "byte_delfile INTEGER DEFAULT 0)";

// Rows are keyed by the pair strId, strDownID, which every update and delete below names together.
// The failure-message column is not in this statement; AddFailureMessageColumn adds it.
const char* const kCreateDownTaskInfo =
    "create table if not exists downtaskinfo(strId TEXT, strDownID TEXT, strTopicID TEXT, strSrchExpr TEXT, "
    "iDownStatus INTEGER, iDownType INTEGER, iOrderStatus INTEGER, strDownUrl TEXT, strDbs TEXT, "
    "strPrsValue TEXT, strFileDes TEXT, strDesFullPath TEXT, strDownOKTime TEXT, strBeginTime TEXT, "
    "strEndTime TEXT, iSumPat INTEGER DEFAULT 0, iByteCheck INTEGER DEFAULT 0, iSubByteCheck INTEGER DEFAULT "
    "0, "
    "rDlTotal DOUBLE, rDlHave DOUBLE, iDbsValue INTEGER, bContinueDown INTEGER, "
    "primary key(strId, strDownID))";

// No method here reads or writes these rows; the connection is handed out through subDownTaskDb().
const char* const kCreateSubDownTaskInfo =
    "create table if not exists subdowntaskinfo(strSubDownID TEXT, strParTaskID TEXT, dbParPath TEXT, "
    "downID TEXT, partDownType TEXT, numberList TEXT, iSumNumbers INTEGER DEFAULT 0, iStatus INTEGER DEFAULT "
    "0, "
    "strDownOKTime TEXT, primary key(strSubDownID))";

// The columns a single-column update may name. The key columns are left out: changing them would detach the
// row from the task it belongs to.
constexpr std::string_view kUpdatableColumns[] = {
    "strTopicID",    "strSrchExpr",  "iDownStatus", "iDownType",  "iOrderStatus",
    "strDownUrl",    "strDbs",       "strPrsValue", "strFileDes", "strDesFullPath",
    "strDownOKTime", "strBeginTime", "strEndTime",  "iSumPat",    "iByteCheck",
    "iSubByteCheck", "rDlTotal",     "rDlHave",     "iDbsValue",  kFailureMessageColumn};

// An exact, case-sensitive match against the list. This check alone decides which names reach the
// statement text, so "strid" or "iDownStatus " are refused.
bool isUpdatableColumn(const std::string& column) {
  return std::find(std::begin(kUpdatableColumns), std::end(kUpdatableColumns), column) !=
         std::end(kUpdatableColumns);
}

// Flags are stored as the integers 0 and 1.
int flagValue(bool flag) {
  return flag ? 1 : 0;
}

// Codes that say the file itself is wrong (another key, damaged, not our schema) rather than that it could
// not be reached just now.
bool isUnreadableContent(int code) {
  // SQLITE_ERROR is included because a missing userinfo table surfaces as that general code. Busy
  // or locked codes fall outside, so such a file is kept.
  return code == SQLITE_NOTADB || code == SQLITE_CORRUPT || code == SQLITE_ERROR;
}

// Task lists written before failure messages were kept have no column for them.
void AddFailureMessageColumn(CppSQLite3DB& db) {
  auto columns = db.runQuery("PRAGMA table_info(downtaskinfo)");
  const int nameIndex = columns.columnIndex("name");
  for (; !columns.atEnd(); columns.next()) {
    // Already present: adding it again would fail as a duplicate column.
    if (columns.textAt(nameIndex) == kFailureMessageColumn) return;
  }
  // Brackets quote the identifier; rows already in the table get NULL in the new column.
  db.runUpdate(std::string("alter table downtaskinfo add column [") + kFailureMessageColumn + "] TEXT");
}

}  // namespace

// m_databaseKey is declared before the two connections, so it is already moved in when they are
// built with it. m_locations is held by reference and must outlive this object.
AppDatabases::AppDatabases(const DataLocations& locations, std::string databaseKey, ErrorReporter& reporter,
                           SecretStore* secrets)
    : m_locations(locations),
      m_databaseKey(std::move(databaseKey)),
      m_reporter(reporter),
      m_secrets(secrets),
      m_downTaskDb(std::make_shared<CppSQLite3DB>(m_databaseKey)),
      m_subDownTaskDb(std::make_shared<CppSQLite3DB>(m_databaseKey)) {}

// ---- settings database ----

bool AppDatabases::GetLoginInfo(std::vector<LoginInfo>& list) {
  const std::string path = m_locations.appSettingDbPath();
  std::error_code error;
  // No file means no sign-ins yet, and nothing is created here. An exists() failure, held in
  // `error`, also counts as missing.
  if (!std::filesystem::exists(path, error)) return true;

  // Rows are gathered apart and appended only after the whole query succeeds, so a failure midway
  // leaves `list` unchanged.
  std::vector<LoginInfo> rows;
  try {
    // The connection lives only inside the try block, so it is already closed when the catch
    // deletes the file.
    CppSQLite3DB db(m_databaseKey);
    db.open(path);
    auto query = db.runQuery(
        "select "
        "user_name,user_pass,def_savedir,save_pass,auto_login,close_prompt,close_minimize,auto_down_order,"
        "byte_def_content,last_login_user,byte_delfile from userinfo");
    for (; !query.atEnd(); query.next()) {
      LoginInfo info;
      info.strUserName = query.textAt(0);
      info.strPassword = query.textAt(1);
      info.strDefSaveDir = query.textAt(2);
      info.bSavePass = query.flagAt(3);
      info.bAutoLogin = query.flagAt(4);
      info.bClosePrompt = query.flagAt(5);
      info.bCloseMinimize = query.flagAt(6);
      info.bAutoDownOrder = query.flagAt(7);
      info.iDefContent = query.intAt(8);
      info.bLastLoginUser = query.flagAt(9);
      info.bDelFile = query.flagAt(10);
      rows.push_back(std::move(info));
    }
  } catch (const CppSQLite3Exception& e) {
    // The connection is closed by now. A file that cannot be read would fail every later sign-in too; without
    // it the next sign-in starts a fresh one. A file that was only busy or out of reach this once still holds
    // every saved sign-in, so it stays.
    m_reporter.ReportErrorLog("GetLoginInfo failed,ERR:" + e.message(), e.code());
    if (isUnreadableContent(e.code())) DeleteFile(path);
    return false;
  }

  // Secret lookups run after the database is closed. A user without a stored secret keeps the text
  // read from the file.
  for (LoginInfo& info : rows) {
    if (m_secrets && info.bSavePass) {
      if (auto password = m_secrets->Lookup(info.strUserName)) info.strPassword = *password;
    }
    list.push_back(std::move(info));
  }
  return true;
}

// Returns what save_pass should become. It is false when saving was not asked for (the stored
// secret is then removed) or when there is no store. Otherwise it is the result of Store, or true
// without touching the store when the password is empty. Example: savePassword true, password ""
// gives true and keeps the earlier secret.
bool AppDatabases::rememberPassword(const std::string& user, const std::string& password, bool savePassword) {
  if (!savePassword) {
    if (m_secrets) m_secrets->Remove(user);
    return false;
  }
  if (!m_secrets) return false;
  // The settings page saves its record without the password; keep the one remembered at sign-in.
  if (password.empty()) return true;
  return m_secrets->Store(user, password);
}

bool AppDatabases::SerializeLoginInfo(const std::string& user, const std::string& password, bool savePassword,
                                      bool autoLogin, LoginInfo& record) {
  // Runs before the database work, so the secret store is already updated even if the settings
  // file then fails.
  const bool remembered = rememberPassword(user, password, savePassword);
  try {
    // The data folder may not exist yet on the first sign-in of a fresh machine.
    CreatePrivateFolder(m_locations.dataRootFolder());
    CppSQLite3DB db(m_databaseKey);
    db.open(m_locations.appSettingDbPath());
    db.runUpdate(kCreateUserInfo);

    // Changes an existing row only. For a user with no row nothing is written, and the settings
    // fields of `record` keep what the caller put there.
    auto markLast = db.prepare(
        "update userinfo set last_login_user = 1,user_pass=?,save_pass=?,auto_login=? where user_name = ?");
    markLast.bindText(1, "");  // the password itself lives in the secret store only
    markLast.bindInt(2, flagValue(remembered));
    markLast.bindInt(3, flagValue(autoLogin));
    markLast.bindText(4, user);
    markLast.runUpdate();

    // Clears the mark on every row whose name differs, leaving it on this user's row.
    auto unmarkOthers = db.prepare("update userinfo set last_login_user = 0 where user_name != ?");
    unmarkOthers.bindText(1, user);
    unmarkOthers.runUpdate();

    record.strUserName = user;
    // `record` carries the password as given, though the file keeps an empty text.
    record.strPassword = password;
    record.bSavePass = remembered;
    record.bAutoLogin = autoLogin;

    auto select = db.prepare(
        "select def_savedir,close_prompt,close_minimize,auto_down_order,byte_def_content,byte_delfile from "
        "userinfo where user_name=?");
    select.bindText(1, user);
    // At most one row, since user_name is the primary key; with none, the fields below keep their
    // previous values.
    for (auto query = select.runQuery(); !query.atEnd(); query.next()) {
      record.strDefSaveDir = query.textAt(0);
      record.bClosePrompt = query.flagAt(1);
      record.bCloseMinimize = query.flagAt(2);
      record.bAutoDownOrder = query.flagAt(3);
      record.iDefContent = query.intAt(4);
      record.bDelFile = query.flagAt(5);
    }
    return true;
  } catch (const CppSQLite3Exception& e) {
    m_reporter.ReportErrorLog("SerializeLoginInfo failed,ERR:" + e.message(), e.code());
    return false;
  }
}

// Unlike the other overload, this writes the full row with replace, creating it for a new user.
// last_login_user is bound to 1, but the mark is not cleared on other rows here.
bool AppDatabases::SerializeLoginInfo(LoginInfo& record) {
  record.bLastLoginUser = true;
  // The outcome overwrites the request, so a failed Store is saved as save_pass 0.
  record.bSavePass = rememberPassword(record.strUserName, record.strPassword, record.bSavePass);
  try {
    CreatePrivateFolder(m_locations.dataRootFolder());
    CppSQLite3DB db(m_databaseKey);
    db.open(m_locations.appSettingDbPath());
    db.runUpdate(kCreateUserInfo);
    auto replace = db.prepare(
        "replace into userinfo( user_name, user_pass, def_savedir, save_pass, auto_login,  close_prompt, "
        "close_minimize, auto_down_order, byte_def_content, last_login_user,byte_delfile ) "
        "values(?,?,?,?,?,?,?,?,?,?,?)");
    replace.bindText(1, record.strUserName);
    replace.bindText(2, "");  // the password itself lives in the secret store only
    replace.bindText(3, record.strDefSaveDir);
    replace.bindInt(4, flagValue(record.bSavePass));
    replace.bindInt(5, flagValue(record.bAutoLogin));
    replace.bindInt(6, flagValue(record.bClosePrompt));
    replace.bindInt(7, flagValue(record.bCloseMinimize));
    replace.bindInt(8, flagValue(record.bAutoDownOrder));
    replace.bindInt(9, record.iDefContent);
    replace.bindInt(10, 1);
    replace.bindInt(11, flagValue(record.bDelFile));
    replace.runUpdate();
    return true;
  } catch (const CppSQLite3Exception& e) {
    m_reporter.ReportErrorLog("SerializeLoginInfo failed,ERR:" + e.message(), e.code());
    return false;
  }
}

// ---- task-list and sub-download databases ----

void AppDatabases::OpenUserDatabases(const std::string& user) {
  const std::string taskListPath = m_locations.downTaskDbPath(user);
  // An empty path would make SQLite open a private temporary database and the tasks would silently vanish.
  if (taskListPath.empty()) throw CppSQLite3Exception(CPPSQLITE_ERROR, "Invalid user name: " + user);
  // The task list is opened first; if it throws, the sub-download connection is not touched.
  m_downTaskDb->open(taskListPath);
  m_downTaskDb->runUpdate(kCreateDownTaskInfo);
  // The create statement lacks the failure-message column, so on a fresh file this always adds it.
  AddFailureMessageColumn(*m_downTaskDb);
  m_subDownTaskDb->open(m_locations.subDownTaskDbPath(user));
  m_subDownTaskDb->runUpdate(kCreateSubDownTaskInfo);
}

bool AppDatabases::GetDownTaskInfo(const std::function<void(DownTaskRecord&&)>& onRow) {
  try {
    // The indexes read below follow this select list, with the failure-message column last, at 22.
    auto query = m_downTaskDb->runQuery(
        "select  strId, strDownID, strTopicID, strSrchExpr, iDownStatus, iDownType, iOrderStatus, "
        "strDownUrl, "
        "strDbs, strPrsValue,strFileDes, strDesFullPath, strDownOKTime, strBeginTime, strEndTime, iSumPat, "
        "iByteCheck,iSubByteCheck, rDlTotal, rDlHave, iDbsValue, bContinueDown, " +
        std::string(kFailureMessageColumn) + " from downtaskinfo");
    for (; !query.atEnd(); query.next()) {
      DownTaskRecord task;
      task.strId = query.textAt(0);
      task.strDownID = query.textAt(1);
      task.strTopicID = query.textAt(2);
      task.strSrchExpr = query.textAt(3);
      task.iDownStatus = query.intAt(4);
      task.iDownType = query.intAt(5);
      task.iOrderStatus = query.intAt(6);
      task.strDownUrl = query.textAt(7);
      task.strDbs = query.textAt(8);
      task.strPrsValue = query.textAt(9);
      task.strFileDes = query.textAt(10);
      task.strDesFullPath = query.textAt(11);
      task.strDownOKTime = query.textAt(12);
      task.strBeginTime = query.textAt(13);
      task.strEndTime = query.textAt(14);
      task.iSumPat = query.intAt(15);
      task.iByteCheck = query.intAt(16);
      task.iSubByteCheck = query.intAt(17);
      task.rDlTotal = query.doubleAt(18);
      task.rDlHave = query.doubleAt(19);
      task.iDbsValue = query.intAt(20);
      task.strFailMsg = query.textAt(22);
      // onRow runs while the query is still open on the shared connection.
      onRow(std::move(task));
    }
    return true;
  } catch (const CppSQLite3Exception& e) {
    m_reporter.ReportErrorLog("GetDownTaskInfo failed,ERR:" + e.message(), e.code());
    return false;
  }
}

bool AppDatabases::GetDownTaskInfo(std::vector<DownTaskRecord>& taskList) {
  // Appends without clearing taskList first.
  return GetDownTaskInfo([&taskList](DownTaskRecord&& task) { taskList.push_back(std::move(task)); });
}

bool AppDatabases::SaveTaskInfo(const DownTaskRecord& task) {
  try {
    // replace deletes any row with the same strId and strDownID before inserting. Every column not
    // listed here, such as bContinueDown, is reset to its default, which is NULL for that one.
    auto replace = m_downTaskDb->prepare(
        "replace into downtaskinfo( strId, strDownID, strTopicID, strSrchExpr, iDownStatus, iDownType, "
        "iOrderStatus, strDownUrl, strDbs, strPrsValue, strFileDes, strDesFullPath,  strDownOKTime, "
        "strBeginTime, "
        "strEndTime, iSumPat, iByteCheck,iSubByteCheck, rDlTotal, rDlHave, iDbsValue, " +
        std::string(kFailureMessageColumn) + ")values(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    replace.bindText(1, task.strId);
    replace.bindText(2, task.strDownID);
    replace.bindText(3, task.strTopicID);
    replace.bindText(4, task.strSrchExpr);
    replace.bindInt(5, task.iDownStatus);
    replace.bindInt(6, task.iDownType);
    replace.bindInt(7, task.iOrderStatus);
    replace.bindText(8, task.strDownUrl);
    replace.bindText(9, task.strDbs);
    replace.bindText(10, task.strPrsValue);
    replace.bindText(11, task.strFileDes);
    replace.bindText(12, task.strDesFullPath);
    replace.bindText(13, task.strDownOKTime);
    replace.bindText(14, task.strBeginTime);
    replace.bindText(15, task.strEndTime);
    replace.bindInt(16, task.iSumPat);
    replace.bindInt(17, task.iByteCheck);
    replace.bindInt(18, task.iSubByteCheck);
    // Rounded up: a total of 10.2 is stored as 11, while rDlHave keeps its fraction.
    replace.bindDouble(19, std::ceil(task.rDlTotal));
    replace.bindDouble(20, task.rDlHave);
    replace.bindInt(21, task.iDbsValue);
    replace.bindText(22, task.strFailMsg);
    replace.runUpdate();
    return true;
  } catch (const CppSQLite3Exception&) {
    return false;
  }
}

// Value selects the bind overload, int or text. The column is checked first because it is spliced
// into the statement text rather than bound.
template <typename Value>
bool AppDatabases::updateOneColumn(const std::string& column, const Value& value, const std::string& strId,
                                   const std::string& strDownID, std::string& errorText) {
  if (!isUpdatableColumn(column)) {
    errorText = "UpdateDBTaskInfoOneCol failed, errMsg:not an updatable column of downtaskinfo: " + column;
    return false;
  }
  try {
    auto update = m_downTaskDb->prepare("update downtaskinfo  set " + column +
                                        " = ? where strId = ? and strDownID = ?");
    update.bind(1, value);
    update.bindText(2, strId);
    update.bindText(3, strDownID);
    // A pair of keys that matches no row changes nothing, and the call still returns true.
    update.runUpdate();
    return true;
  } catch (const CppSQLite3Exception& e) {
    errorText = "UpdateDBTaskInfoOneCol failed, errMsg:" + e.message();
    return false;
  }
}

bool AppDatabases::UpdateDBTaskInfoOneCol(const std::string& column, int value, const std::string& strId,
                                          const std::string& strDownID, std::string& errorText) {
  return updateOneColumn(column, value, strId, strDownID, errorText);
}

bool AppDatabases::UpdateDBTaskInfoOneCol(const std::string& column, const std::string& value,
                                          const std::string& strId, const std::string& strDownID,
                                          std::string& errorText) {
  return updateOneColumn(column, value, strId, strDownID, errorText);
}

bool AppDatabases::DeleteTaskInfo(const std::string& strId, const std::string& strDownID,
                                  std::string& errorText) {
  try {
    // As with updates, deleting a row that is not there still returns true.
    auto remove = m_downTaskDb->prepare("delete  from downtaskinfo where strId = ? and strDownID = ?");
    remove.bindText(1, strId);
    remove.bindText(2, strDownID);
    remove.runUpdate();
    return true;
  } catch (const CppSQLite3Exception& e) {
    // This failure is not reported, and gives the bare message with no prefix.
    errorText = e.message();
    return false;
  }
}

}  // namespace kelda
