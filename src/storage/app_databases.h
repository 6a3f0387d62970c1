#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/error_report.h"
#include "storage/cpp_sqlite3.h"
#include "storage/data_locations.h"
#include "storage/down_task_record.h"
#include "storage/login_info.h"
#include "storage/secret_store.h"

namespace kelda {

// The settings database with the saved sign-ins, and the signed-in user's task-list and sub-download
// databases. The settings operations open their own connection per call and may run on any thread. The
// task-list operations share one long-lived connection between the command thread and the engine's threads
// without a lock of their own; they rely on SQLite's serialized threading mode.
class AppDatabases {
 public:
  // `secrets` may be null: passwords are then never remembered.
  AppDatabases(const DataLocations& locations, std::string databaseKey, ErrorReporter& reporter,
               SecretStore* secrets = nullptr);

  const DataLocations& locations() const { return m_locations; }

  // Appends the saved sign-ins in table order. A missing settings file gives an empty list and stays missing.
  // A failure is reported and the list is left as it was; a file whose content cannot be read (another key,
  // damaged, no userinfo table) is deleted as well, so that the next sign-in starts a fresh one. Passwords
  // come from the secret store, for users who asked to remember them.
  bool GetLoginInfo(std::vector<LoginInfo>& list);

  // Records a successful sign-in: marks `user` as the last one and fills `record` from the user's saved row.
  // A user without a saved row gets none. The password goes to the secret store, never into the file; when it
  // cannot be kept there, `record.bSavePass` comes back false and is saved so.
  bool SerializeLoginInfo(const std::string& user, const std::string& password, bool savePassword,
                          bool autoLogin, LoginInfo& record);
  // Saves a whole record as the last signed-in user, with the same password handling. A record that asks to
  // remember the password but carries none keeps the password remembered before.
  bool SerializeLoginInfo(LoginInfo& record);

  // Opens (or reopens, for another user) the two per-user connections and creates their tables when missing.
  // Throws CppSQLite3Exception, also for a user name that has no folder of its own. Loading the rows is a
  // separate step (GetDownTaskInfo), so that the caller can clear its list in between.
  void OpenUserDatabases(const std::string& user);

  // Hands every task row to `onRow` in table order. On failure the rows handed over so far stay delivered.
  bool GetDownTaskInfo(const std::function<void(DownTaskRecord&&)>& onRow);
  bool GetDownTaskInfo(std::vector<DownTaskRecord>& taskList);

  // Writes a new task whole. rDlTotal is stored rounded up to a whole number; rDlHave is stored as given, so
  // the caller passes the amount of the current run in it.
  bool SaveTaskInfo(const DownTaskRecord& task);

  // Changes one column of one task. Only the non-key columns of downtaskinfo are accepted: the name is part
  // of the statement text, so anything else is refused with `errorText` set and nothing run.
  bool UpdateDBTaskInfoOneCol(const std::string& column, int value, const std::string& strId,
                              const std::string& strDownID, std::string& errorText);
  bool UpdateDBTaskInfoOneCol(const std::string& column, const std::string& value, const std::string& strId,
                              const std::string& strDownID, std::string& errorText);

  bool DeleteTaskInfo(const std::string& strId, const std::string& strDownID, std::string& errorText);

  // The two long-lived connections, shared with the task manager. Created unopened with this object and never
  // replaced; OpenUserDatabases reopens them in place.
  const std::shared_ptr<CppSQLite3DB>& downTaskDb() const { return m_downTaskDb; }
  const std::shared_ptr<CppSQLite3DB>& subDownTaskDb() const { return m_subDownTaskDb; }

 private:
  bool rememberPassword(const std::string& user, const std::string& password, bool savePassword);
  template <typename Value>
  bool updateOneColumn(const std::string& column, const Value& value, const std::string& strId,
                       const std::string& strDownID, std::string& errorText);

  const DataLocations& m_locations;
  std::string m_databaseKey;
  ErrorReporter& m_reporter;
  SecretStore* m_secrets;
  std::shared_ptr<CppSQLite3DB> m_downTaskDb;
  std::shared_ptr<CppSQLite3DB> m_subDownTaskDb;
};

}  // namespace kelda
