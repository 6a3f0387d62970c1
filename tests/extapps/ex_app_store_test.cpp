/*
 * Tests ExAppStore through an ExAppWorld over a sandbox folder: each test adds apps as JSON
 * descriptions, then reads them back through the list JSON, the size query or GetFromID, often
 * after LoadExApps rebuilds the state from the database file. The cases cover a re-added app
 * replacing its row, sizes and status taken from files on disk, the size query's parameter forms,
 * the status after a reload, refusal of text that is no JSON object, quote-laden texts, an older
 * table layout, and a database opened with another key.
 */
#include "extapps/ex_app_store.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "ex_app_world.h"
#include "storage/cpp_sqlite3.h"
#include "support/sandbox.h"

namespace kelda {
namespace {

using test::AppFields;
using test::AppJson;
using test::ExAppWorld;
using test::ParseObject;
using test::Sandbox;

// Returns the id the store assigns; a failed add is recorded as a test failure carrying the
// store's error, and 0 is returned.
int32_t Add(ExAppStore& store, const AppFields& app) {
  int32_t id = 0;
  std::string error;
  EXPECT_TRUE(store.AddExApp(AppJson(app), id, error)) << error;
  return id;
}

TEST(ExAppStoreTest, AnAppWithAKnownNameReplacesTheOldRowAndEntry) {
  Sandbox box;
  ExAppWorld world(box);
  const int32_t first = Add(world.store, {.version = "1.0"});
  const int32_t second = Add(world.store, {.version = "2.0"});
  EXPECT_NE(first, second);
  // The same checks run on the state right after the adds and on the state LoadExApps reads back,
  // so the replacement must hold in memory and in the database.
  for (bool reloaded : {false, true}) {
    SCOPED_TRACE(reloaded ? "after a reload" : "in memory");
    if (reloaded) {
      std::string error;
      ASSERT_TRUE(world.store.LoadExApps(error)) << error;
    }
    Poco::JSON::Object::Ptr list = ParseObject(world.store.ExAppListJson());
    EXPECT_EQ(list->getValue<int>("total"), 1);
    Poco::JSON::Object::Ptr app = list->getArray("detail")->getObject(0);
    EXPECT_EQ(app->getValue<int>("id"), second);
    EXPECT_EQ(app->getValue<std::string>("version"), "2.0");
  }
}

TEST(ExAppStoreTest, ListShowsAPackageAsCompleteWhenItsFileIsWhole) {
  Sandbox box;
  ExAppWorld world(box);
  test::writeFile(box.path("whole.zip"), std::string(10, 'w'));
  test::writeFile(box.path("partial.zip"), std::string(4, 'p'));
  // Both apps declare 10 bytes; whole.zip holds 10 and partial.zip only 4, so only the first
  // counts as complete (status 2).
  const int32_t whole = Add(
      world.store, {.key = "K1", .name = "whole", .fileSize = 10, .zipPath = box.path("whole.zip").string()});
  Add(world.store,
      {.key = "K2", .name = "partial", .fileSize = 10, .zipPath = box.path("partial.zip").string()});
  std::string error;
  // The sizes come from the files on disk only when the list is loaded.
  ASSERT_TRUE(world.store.LoadExApps(error)) << error;

  Poco::JSON::Object::Ptr list = ParseObject(world.store.ExAppListJson());
  ASSERT_EQ(list->getValue<int>("total"), 2);
  // The exact text the store writes for the whole package, keys in its order and an empty
  // timestamp, searched for inside the full list.
  const std::string expectedWhole =
      "{\"id\":" + std::to_string(whole) +
      ",\"key\":\"K1\",\"name\":\"whole\",\"author\":\"author\",\"version\":\"1.0\",\"timestamp\":\"\","
      "\"file_size\":10,\"local_size\":10,\"local_zip_path\":\"" +
      box.path("whole.zip").string() + "\",\"local_exe_path\":\"viewer/bin/viewer\",\"status\":2}";
  EXPECT_NE(world.store.ExAppListJson().find(expectedWhole), std::string::npos)
      << world.store.ExAppListJson();
  // The test expects the partial package second in the detail array, with its real 4 bytes and
  // status 0.
  Poco::JSON::Object::Ptr partial = list->getArray("detail")->getObject(1);
  EXPECT_EQ(partial->getValue<int64_t>("local_size"), 4);
  EXPECT_EQ(partial->getValue<int>("status"), 0);
}

TEST(ExAppStoreTest, SizeAnswersTheParameterFormsAsThePageExpects) {
  Sandbox box;
  ExAppWorld world(box);
  const int32_t id = Add(world.store, {.fileSize = 827});
  // No package file exists for this app, so local_size is 0 while file_size keeps the declared
  // 827.
  const std::string known =
      "{\"id\":" + std::to_string(id) + ",\"file_size\":827,\"local_size\":0,\"status\":1}";
  struct Case {
    std::string param;
    std::string text;
    std::string errorText;
  };
  // A parameter without "id=", an empty id, an unknown id (answered with zeros and no error), and
  // the id after another parameter.
  const Case cases[] = {
      {"abc", "", "strParam is invalid, please check."},
      {"id=", "", "err, strID is empty"},
      {"id=999", "{\"id\":999,\"file_size\":0,\"local_size\":0,\"status\":0}", ""},
      {"page=2&id=" + std::to_string(id), known, ""},
  };
  for (const Case& c : cases) {
    ExAppAnswer answer = world.store.GetExAppSize(c.param);
    EXPECT_EQ(answer.text, c.text) << c.param;
    EXPECT_EQ(answer.errorText, c.errorText) << c.param;
  }
}

TEST(ExAppStoreTest, OnlyAnUnpackedStatusSurvivesAReload) {
  Sandbox box;
  ExAppWorld world(box);
  const int32_t id = Add(world.store, {});
  std::string error;
  ASSERT_TRUE(world.store.LoadExApps(error)) << error;
  // Whatever status the add left, the reload reports the app as not present.
  EXPECT_EQ(world.store.GetFromID(id)->status, kExAppNotPresent);
}

TEST(ExAppStoreTest, RefusesDescriptionsThatAreNoJsonObject) {
  Sandbox box;
  ExAppWorld world(box);
  // The empty string is refused as well, both for adding and for resolving a download.
  for (const char* param : {"not json", "[1,2]", ""}) {
    int32_t id = 0;
    std::string error;
    EXPECT_FALSE(world.store.AddExApp(param, id, error)) << param;
    EXPECT_FALSE(error.empty()) << param;
    EXPECT_FALSE(world.store.ResolveExAppDownload(param)) << param;
  }
  EXPECT_EQ(world.store.ExAppListJson(), "{\"total\":0,\"detail\":[]}");
}

TEST(ExAppStoreTest, KeepsHostileTextsAsPlainValues) {
  Sandbox box;
  ExAppWorld world(box);
  // Quotes and SQL fragments in the texts must come back unchanged after a reload.
  const AppFields hostile{.key = "k' or '1'='1", .name = "x'); drop table T_PLUGIN;--", .author = "\"; --"};
  const int32_t id = Add(world.store, hostile);
  std::string error;
  ASSERT_TRUE(world.store.LoadExApps(error)) << error;
  ExAppPtr app = world.store.GetFromID(id);
  ASSERT_TRUE(app);
  EXPECT_EQ(app->key, hostile.key);
  EXPECT_EQ(app->name, hostile.name);
  EXPECT_EQ(app->author, hostile.author);
}

TEST(ExAppStoreTest, UpgradesATableWrittenBeforePackagePathsWereKept) {
  Sandbox box;
  const std::string dbPath = box.path("ExAppInfo.db").string();
  {
    CppSQLite3DB db(Settings{}.databaseKey);
    db.open(dbPath);
    // The older layout has no columns for package paths or the source URL.
    db.runUpdate(
        "create table T_PLUGIN(ID INTEGER PRIMARY KEY autoincrement, KEY char(36), NAME varchar(255), "
        "AUTHOR varchar(255), VERSION varchar(255), IMG_URL varchar(255), TIMESTAMP TIMESTAMP, STATUS int, "
        "FILE_SIZE int8, LOCAL_SIZE int8)");
    db.runUpdate("insert into T_PLUGIN(KEY, NAME, STATUS) values('K', 'old', 4)");
  }
  ExAppWorld world(box);
  std::string error;
  ASSERT_TRUE(world.store.LoadExApps(error)) << error;
  // The row written by the old layout keeps its status 4 after loading.
  EXPECT_EQ(world.store.GetExAppSize("id=1").text,
            "{\"id\":1,\"file_size\":0,\"local_size\":0,\"status\":4}");
  const int32_t id = Add(world.store, {.url = "http://127.0.0.1:1/files/apps/viewer.zip"});
  ASSERT_TRUE(world.store.LoadExApps(error)) << error;
  // A source URL added to the upgraded table must survive the next reload.
  EXPECT_EQ(world.store.GetFromID(id)->src_zip_url, "http://127.0.0.1:1/files/apps/viewer.zip");
}

TEST(ExAppStoreTest, ReportsADatabaseThatCannotBeRead) {
  Sandbox box;
  {
    ExAppWorld writer(box);
    Add(writer.store, {});
  }
  // Same database file opened with a different key: both loading and adding must fail.
  ExAppWorld reader(box, "{another key}");
  std::string error;
  EXPECT_FALSE(reader.store.LoadExApps(error));
  EXPECT_FALSE(error.empty());
  int32_t id = 0;
  EXPECT_FALSE(reader.store.AddExApp(AppJson({}), id, error));
}

}  // namespace
}  // namespace kelda
