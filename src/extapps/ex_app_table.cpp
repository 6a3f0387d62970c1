// The store's operations on T_PLUGIN in ExAppInfo.db.
#include <sys/stat.h>

#include "extapps/ex_app_store.h"
#include "platform/paths.h"

namespace kelda {

namespace {

constexpr const char* kCreateTable =
    "create table if not exists T_PLUGIN(ID INTEGER PRIMARY KEY autoincrement, KEY char(36), "
    "NAME varchar(255), AUTHOR varchar(255), VERSION varchar(255), IMG_URL varchar(255), "
    "TIMESTAMP TIMESTAMP, STATUS int, FILE_SIZE int8, LOCAL_SIZE int8, LOCAL_ZIP_PATH varchar(300), "
    "LOCAL_EXE_PATH varchar(300), SRC_ZIP_URL varchar(512))";

// Tables written before the package paths were kept lack the last three columns.
void UpgradeExAppTable(CppSQLite3DB& db) {
  CppSQLite3Query columns = db.runQuery("PRAGMA table_info(T_PLUGIN)");
  const int nameField = columns.columnIndex("name");
  for (; !columns.atEnd(); columns.next()) {
    if (columns.textAt(nameField) == "LOCAL_ZIP_PATH") return;
  }
  columns.finish();
  db.runUpdate("alter table T_PLUGIN add column [LOCAL_ZIP_PATH] varchar(300)");
  db.runUpdate("alter table T_PLUGIN add column [LOCAL_EXE_PATH] varchar(300)");
  db.runUpdate("alter table T_PLUGIN add column [SRC_ZIP_URL] varchar(512)");
}

int64_t FileSizeOf(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return static_cast<int64_t>(info.st_size);
}

}  // namespace

void ExAppStore::OpenTable(CppSQLite3DB& db) const {
  db.open(m_dbPath);
  db.runUpdate(kCreateTable);
  UpgradeExAppTable(db);
}

bool ExAppStore::LoadExApps(std::string& errorText) {
  std::map<int32_t, ExAppPtr> loaded;
  bool ok = true;
  // Rows read and records merged under one lock, which a worker also takes to end its download: it ends
  // either before the read (and its finished row is read) or after the merge (and its record was kept).
  std::lock_guard lock(m_mutex);
  try {
    CppSQLite3DB db(m_databaseKey);
    OpenTable(db);
    CppSQLite3Query rows = db.runQuery(
        "select  ID, KEY, NAME, AUTHOR, VERSION, STATUS,IMG_URL, FILE_SIZE, LOCAL_ZIP_PATH, LOCAL_EXE_PATH, "
        "SRC_ZIP_URL from T_PLUGIN");
    for (; !rows.atEnd(); rows.next()) {
      auto app = std::make_shared<ExAppInfo>();
      app->id = rows.intAt(0);
      app->key = rows.textAt(1);
      app->name = rows.textAt(2);
      app->author = rows.textAt(3);
      app->version = rows.textAt(4);
      const int status = rows.intAt(5);
      app->status = status == kExAppUnpacked ? kExAppUnpacked : kExAppNotPresent;
      app->img_url = rows.textAt(6);
      app->file_size = rows.int64At(7);
      app->local_zip_path = rows.textAt(8);
      app->local_size = FileSizeOf(app->local_zip_path);
      app->local_exe_path = rows.textAt(9);
      app->src_zip_url = rows.textAt(10);
      loaded[app->id] = std::move(app);
    }
  } catch (const CppSQLite3Exception& e) {
    errorText = e.message();
    ok = false;
  }
  // A worker keeps the progress and status of its download in the record it holds; the list goes on showing
  // that record rather than the row's picture of a half-written package, which would stay incomplete.
  for (auto& [id, app] : loaded) {
    const auto current = m_apps.find(id);
    if (current != m_apps.end() && current->second->downloading > 0) app = current->second;
  }
  m_apps = std::move(loaded);
  return ok;
}

std::optional<int32_t> ExAppStore::SaveExApp(const ExAppInfo& app) {
  try {
    CppSQLite3DB db(m_databaseKey);
    OpenTable(db);
    CppSQLite3Statement remove = db.prepare("delete from T_PLUGIN where NAME = ?");
    remove.bind(1, app.name);
    remove.runUpdate();
    CppSQLite3Statement insert = db.prepare(
        "replace into T_PLUGIN( KEY, NAME, AUTHOR, VERSION, STATUS,IMG_URL, FILE_SIZE, LOCAL_SIZE, "
        "LOCAL_ZIP_PATH, LOCAL_EXE_PATH,  SRC_ZIP_URL )values(?,?,?,?,?,?,?,?,?,?,?)");
    insert.bind(1, app.key);
    insert.bind(2, app.name);
    insert.bind(3, app.author);
    insert.bind(4, app.version);
    insert.bind(5, static_cast<int>(app.status));
    insert.bind(6, app.img_url);
    insert.bind(7, app.file_size);
    insert.bind(8, static_cast<int64_t>(app.local_size));
    insert.bind(9, app.local_zip_path);
    insert.bind(10, app.local_exe_path);
    insert.bind(11, app.src_zip_url);
    insert.runUpdate();
    CppSQLite3Statement select = db.prepare("select ID from T_PLUGIN where NAME = ? ");
    select.bind(1, app.name);
    CppSQLite3Query row = select.runQuery();
    if (row.atEnd()) return std::nullopt;
    return row.intAt(0);
  } catch (const CppSQLite3Exception&) {
    return std::nullopt;
  }
}

bool ExAppStore::RemoveExApp(int32_t id, std::string& errorText) {
  if (ExAppPtr app = GetFromID(id)) {
    DeleteFile(app->local_zip_path);
    // The transport's resume marker of an interrupted download has no use without the package.
    DeleteFile(app->local_zip_path + ".etag");
  }
  try {
    CppSQLite3DB db(m_databaseKey);
    OpenTable(db);
    CppSQLite3Statement remove = db.prepare("delete from T_PLUGIN where ID = ? ");
    remove.bind(1, static_cast<int>(id));
    remove.runUpdate();
  } catch (const CppSQLite3Exception& e) {
    errorText = e.message();
    return false;
  }
  std::lock_guard lock(m_mutex);
  m_apps.erase(id);
  return true;
}

bool ExAppStore::UpdateExAppDownOK(int32_t id, std::string& errorText) {
  try {
    CppSQLite3DB db(m_databaseKey);
    OpenTable(db);
    CppSQLite3Statement update = db.prepare("update T_PLUGIN  set STATUS = ? where ID = ?");
    update.bind(1, 2);
    update.bind(2, static_cast<int>(id));
    update.runUpdate();
  } catch (const CppSQLite3Exception& e) {
    errorText = "UpdateExAppDownOK failed, errMsg:" + e.message();
    return false;
  }
  return true;
}

}  // namespace kelda
