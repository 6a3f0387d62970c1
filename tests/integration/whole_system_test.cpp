// A whole Kelda in this process: the application object over a data folder of its own, driven through the
// same command dispatcher the desktop program and kelda-bridge use, against a real sample service.
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/answer_queue.h"
#include "bridge/application.h"
#include "bridge/command_dispatcher.h"
#include "dataservices/task_summary.h"
#include "storage/secret_store.h"
#include "storage/task_database.h"
#include "support/sample_service.h"
#include "support/sandbox.h"

namespace kelda {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Poco::JSON::Object;

// Poco's parser yields a variant, and extract throws if the text's top level is not a JSON object;
// the tests read every answer through this.
Object::Ptr ParseObject(const std::string& text) {
  Poco::JSON::Parser parser;
  return parser.parse(text).extract<Object::Ptr>();
}

// Shorthand that wraps a string as the text kind of ScriptValue, the form the dispatcher's
// argument lists take.
ScriptValue T(const std::string& text) {
  return ScriptValue::Text(text);
}

// Each test gets its own sandbox, sample service, application and dispatcher, so no task, login or
// database carries over between tests.
class WholeSystemTest : public ::testing::Test {
 protected:
  // The application talks only to the sample service, and it keeps its data, HOME and runtime
  // folder inside the sandbox. Only PATH is taken from the real environment, falling back to the
  // standard bin folders when it is unset.
  void SetUp() override {
    Settings settings;
    settings.openApiUrl = m_service.openApiUrl();
    settings.downloadServiceUrl = m_service.downloadServiceUrl();
    settings.dataDir = m_box.folderText() + "data/";
    const char* path = std::getenv("PATH");
    Environment env({{"HOME", m_box.folderText() + "home"},
                     {"XDG_RUNTIME_DIR", m_box.folderText()},
                     {"PATH", path ? path : "/usr/bin:/bin"}});
    KeldaApplication::Options options;
    // Secrets go to an in-memory store rather than one on the machine.
    options.secrets = std::make_unique<MemorySecretStore>();
    options.engineTiming.monitorWait = 100ms;
    m_app = std::make_unique<KeldaApplication>(settings, env, std::move(options));
    // The dispatcher is built over references to the application and the sink, so it can only be
    // made once both exist.
    m_dispatcher = std::make_unique<CommandDispatcher>(*m_app, m_sink);
  }

  // The dispatcher goes first so that no command reaches the application while it stops. StopAll
  // must report that every task ended within 60 s.
  void TearDown() override {
    m_dispatcher.reset();
    EXPECT_TRUE(m_app->StopAll(60s));
  }

  // Answers are matched by command name. If none arrives in time, the test is marked failed and an
  // empty list is returned, so callers check the size before indexing.
  ValueList call(const std::string& name, const ValueList& values,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    m_dispatcher->Dispatch(name, values);
    auto answer = m_sink.take(name, timeout);
    if (!answer) {
      ADD_FAILURE() << name << " did not answer";
      return {};
    }
    return *answer;
  }

  // The whole task list is fetched (rows 0 to 100) and scanned for the id. -1 stands for both "no
  // answer" and "not listed", which keeps a waitFor loop polling.
  int taskStatus(const std::string& id) {
    const auto answer = call("getDownTask", {T("getType=0&from=0&to=100")});
    if (answer.empty()) return -1;
    const auto results = ParseObject(answer[0].text())->getArray("results");
    for (std::size_t i = 0; i < results->size(); ++i) {
      const auto task = results->getObject(static_cast<unsigned>(i));
      if (task->getValue<std::string>("id") == id) return task->getValue<int>("downStatus");
    }
    return -1;
  }

  test::Sandbox m_box;
  test::SampleService m_service;
  std::unique_ptr<KeldaApplication> m_app;
  AnswerQueue m_sink;
  std::unique_ptr<CommandDispatcher> m_dispatcher;
};

// Numbers of one browsed page, in browse order. The two vectors stay index-aligned, one row each.
struct Page {
  std::vector<std::string> pubNumbers;
  std::vector<std::string> appNumbers;
};

// Each kind is created, waited on until complete, checked for background preparation and counts,
// browsed, and exported to CSV.
TEST_F(WholeSystemTest, EachTaskKindDownloadsBrowsesAndExports) {
  const auto login =
      call("login", {T("demo"), T("demo"), ScriptValue::Boolean(false), ScriptValue::Boolean(false)});
  ASSERT_EQ(login.size(), 2u);
  ASSERT_EQ(ParseObject(login[0].text())->getValue<int>("status"), 0) << login[0].text();

  // The expression task comes first: its documents' numbers are what the two number-list kinds ask for.
  Page first;
  // fromNumbers makes a task ask for a number list instead of an expression. applicationNumbers
  // picks application numbers over publication numbers.
  const struct {
    const char* id;
    int downType;
    int documents;
    bool fromNumbers;
    bool applicationNumbers;
  } cases[] = {
      {"expression", 1, 30, false, false},
      {"publications", 6, 12, true, false},
      {"applications", 7, 12, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    Object param(Poco::JSON_PRESERVE_KEY_ORDER);
    param.set("id", c.id);
    param.set("downid", std::string(c.id) + "-1");
    param.set("downType", c.downType);
    param.set("byteCheck", 0x3F);
    param.set("sumPat", c.documents);
    param.set("fileDes", c.id);
    param.set("desFullPath", m_box.folderText() + "tasks/" + c.id + ".pt");
    std::vector<std::string> asked;
    if (c.fromNumbers) {
      const auto& numbers = c.applicationNumbers ? first.appNumbers : first.pubNumbers;
      // The expression task browsed 30 rows, so the 12 asked for here are its first 12 in
      // publication-number order.
      ASSERT_GE(numbers.size(), static_cast<std::size_t>(c.documents));
      asked.assign(numbers.begin(), numbers.begin() + c.documents);
      std::string list;
      // Joins the numbers with commas and no trailing comma, e.g. {"A","B"} gives "A,B".
      for (const auto& number : asked) list += (list.empty() ? "" : ",") + number;
      param.set("numberList", list);
    } else {
      param.set("srchExpr", "sample=" + std::to_string(c.documents));
    }
    std::ostringstream text;
    param.stringify(text);
    const auto created = call("newDownTask", {T(text.str())});
    ASSERT_EQ(created.size(), 2u);
    ASSERT_TRUE(created[0].boolean()) << created[1].text();

    int status = -1;
    // The wait also stops at status 5, so that case fails at once instead of after the full 180 s.
    // The assignment inside the lambda keeps the last status seen for the check below.
    ASSERT_TRUE(test::waitFor([&] { return (status = taskStatus(c.id)) == 4 || status == 5; }, 180s));
    ASSERT_EQ(status, 4);
    // In the background the completed task's database gets its browse indexes and the summaries of this
    // state.
    const auto task = m_app->taskManager().taskList().find(c.id, std::string(c.id) + "-1");
    ASSERT_TRUE(task);
    // Each poll opens the task's own database with the application's key and requires both no
    // missing browse index and a summary row for this downid.
    const auto prepared = [&] {
      CppSQLite3DB db(m_app->settings().databaseKey);
      db.open(task->strDesFullPath);
      return MissingBrowseIndexes(db).empty() && SummaryRows(db, task->strDownID).has_value();
    };
    EXPECT_TRUE(test::waitFor(prepared, 60s, 100ms));

    // The counts come from the manager's statistics pass, which may see the end of the task a moment later.
    const std::string taskParam = std::string("id=") + c.id + "&downid=" + c.id + "-1";
    std::string detailText;
    // Passes only when all 6 detail entries report sumSel and sumOK equal to the document count.
    // The last text is kept for the failure message.
    const auto allCounted = [&] {
      const auto downloaded = call("getTaskDownloaded", {T(taskParam)});
      if (downloaded.empty()) return false;
      detailText = downloaded[0].text();
      const auto detail = ParseObject(detailText)->getArray("detail");
      if (!detail || detail->size() != 6) return false;
      for (std::size_t i = 0; i < detail->size(); ++i) {
        const auto type = detail->getObject(static_cast<unsigned>(i));
        if (type->getValue<int>("sumSel") != c.documents || type->getValue<int>("sumOK") != c.documents)
          return false;
      }
      return true;
    };
    EXPECT_TRUE(test::waitFor(allCounted, 30s, 100ms)) << detailText;

    Object browse(Poco::JSON_PRESERVE_KEY_ORDER);
    browse.set("id", c.id);
    browse.set("downid", std::string(c.id) + "-1");
    // An empty filter array with rows 0 to 100 covers every document, since the largest task has
    // 30.
    browse.set("exp", Poco::JSON::Array::Ptr(new Poco::JSON::Array));
    browse.set("displayCols", "pubNumber,appNumber,title");
    browse.set("order", "pubNumber");
    browse.set("from", 0);
    browse.set("to", 100);
    std::ostringstream browseText;
    browse.stringify(browseText);
    const auto page = ParseObject(call("browseTaskPatent", {T(browseText.str())})[0].text());
    ASSERT_EQ(page->getValue<int>("status"), 0) << page->getValue<std::string>("message");
    ASSERT_EQ(page->getValue<int>("total"), c.documents);
    Page rows;
    const auto results = page->getArray("results");
    for (std::size_t i = 0; i < results->size(); ++i) {
      const auto row = results->getObject(static_cast<unsigned>(i));
      EXPECT_FALSE(row->getValue<std::string>("title").empty());
      rows.pubNumbers.push_back(row->getValue<std::string>("pubNumber"));
      rows.appNumbers.push_back(row->getValue<std::string>("appNumber"));
    }
    // The browse is ordered by publication number, not by the order asked, so both lists are
    // sorted before comparing.
    if (c.fromNumbers) {
      auto found = c.applicationNumbers ? rows.appNumbers : rows.pubNumbers;
      std::sort(found.begin(), found.end());
      std::sort(asked.begin(), asked.end());
      EXPECT_EQ(found, asked);
    } else {
      // Later cases depend on this: they run only after the expression case has filled first.
      first = rows;
    }

    const std::string folder = m_box.folderText() + "export-" + c.id;
    fs::create_directories(folder);
    const auto exported =
        call("exportTaskData",
             {T(c.id), T(std::string(c.id) + "-1"), ScriptValue::Integer(0x01 | 0x02 | 0x08),
              ScriptValue::Integer(0x7FFFFFFF), T(folder)},
             120s);
    ASSERT_EQ(exported.size(), 2u);
    ASSERT_TRUE(exported[0].boolean()) << exported[1].text();
    std::string records;
    // Picks the CSV whose name starts with the given prefix; if several match, the last one listed
    // wins.
    for (const auto& entry : fs::directory_iterator(folder)) {
      if (entry.path().extension() == ".csv" && entry.path().filename().string().find("著录项") == 0)
        records = test::readFile(entry.path());
    }
    ASSERT_FALSE(records.empty()) << "no bibliographic CSV in " << folder;
    for (const auto& number : rows.pubNumbers) EXPECT_NE(records.find(number), std::string::npos) << number;
  }
}

}  // namespace
}  // namespace kelda
