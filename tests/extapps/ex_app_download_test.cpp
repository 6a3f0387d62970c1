/*
 * Drives the external-app store against the sample service, from resolving an order out of app
 * JSON through downloading, unpacking, listing, size polling, uninstalling, error answers and
 * retries, to a stop or a reload while a worker thread downloads. ViewerApp builds the order's
 * fields from the service's own "files/" listing, so the expected size and version always match
 * what the service serves. Every download first goes through ResolveExAppDownload, whose order id
 * the later calls look up. SlowViewerDownload runs DownloadExApp on its own thread against a
 * throttled service, so a test can act while bytes are still arriving.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "ex_app_world.h"
#include "extapps/ex_app_store.h"
#include "service/result_codes.h"
#include "support/sample_service.h"
#include "support/sandbox.h"

namespace kelda {
namespace {

namespace fs = std::filesystem;
using test::AppFields;
using test::AppJson;
using test::ExAppWorld;
using test::ParseObject;
using test::SampleService;
using test::Sandbox;

// The sample service's own description of its viewer app, with the local paths the page adds.
AppFields ViewerApp(ExAppWorld& world, const SampleService& service, const std::string& zipPath) {
  std::string body;
  std::string error;
  EXPECT_EQ(world.transport.Pub_Get(service.baseUrl() + "files/", body, error), 0) << error;
  Poco::JSON::Array::Ptr apps = ParseObject(body)->getArray("apps");
  // The null check on apps lets a listing without an "apps" array fall through to the failure
  // below.
  for (std::size_t i = 0; apps && i < apps->size(); ++i) {
    Poco::JSON::Object::Ptr app = apps->getObject(static_cast<unsigned>(i));
    if (app->getValue<std::string>("name") != "kelda-viewer") continue;
    return {.key = app->getValue<std::string>("key"),
            .name = "kelda-viewer",
            .author = app->getValue<std::string>("author"),
            .version = app->getValue<std::string>("version"),
            .fileSize = app->getValue<int64_t>("file_size"),
            .zipPath = zipPath,
            .exePath = "kelda-viewer/bin/kelda-viewer",
            .url = app->getValue<std::string>("src_zip_url")};
  }
  // ADD_FAILURE rather than an ASSERT, since gtest's ASSERT macros only return from void
  // functions; the caller goes on with empty fields.
  ADD_FAILURE() << "the sample service lists no kelda-viewer: " << body;
  return {};
}

TEST(ExAppDownloadTest, DownloadsUnpacksListsAndUninstallsKeepingTheUnpackedFolder) {
  Sandbox box;
  SampleService service;
  ExAppWorld world(box);
  // The archive holds a top folder "kelda-viewer", and it is unpacked into a folder named after
  // the ZIP, hence the doubled "kelda-viewer" in the paths below.
  const fs::path zip = box.path("apps/kelda-viewer.zip");
  const AppFields viewer = ViewerApp(world, service, zip.string());

  std::optional<ExAppDownloadOrder> order = world.store.ResolveExAppDownload(AppJson(viewer));
  ASSERT_TRUE(order);
  std::optional<ExAppAnswer> answer = world.store.DownloadExApp(*order);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->text,
            "{\"status\":0,\"id\":" + std::to_string(order->id) + ",\"key\":\"" + viewer.key + "\"}");
  EXPECT_EQ(answer->errorText, "");

  EXPECT_EQ(fs::file_size(zip), static_cast<uintmax_t>(viewer.fileSize));
  EXPECT_EQ(test::readFile(box.path("apps/kelda-viewer/kelda-viewer/README.txt")),
            "kelda-viewer " + viewer.version + "\n");
  EXPECT_TRUE(fs::exists(box.path("apps/kelda-viewer/kelda-viewer/bin/kelda-viewer")));
  // The listing reports this app with status 2, while GetExAppSize below reports 4 for the same
  // app.
  Poco::JSON::Object::Ptr listed =
      ParseObject(world.store.GetExAppDownloaded("").text)->getArray("detail")->getObject(0);
  EXPECT_EQ(listed->getValue<int>("status"), 2);
  EXPECT_EQ(listed->getValue<int64_t>("local_size"), viewer.fileSize);
  EXPECT_EQ(world.store.GetExAppSize("id=" + std::to_string(order->id)).text,
            "{\"id\":" + std::to_string(order->id) + ",\"file_size\":" + std::to_string(viewer.fileSize) +
                ",\"local_size\":" + std::to_string(viewer.fileSize) + ",\"status\":4}");

  // Uninstalling removes the ZIP and the record but leaves the unpacked files; the reload below
  // shows the removal also holds for what is stored, not just what is in memory.
  world.store.UninstallExApp(order->id);
  EXPECT_FALSE(fs::exists(zip));
  EXPECT_TRUE(fs::exists(box.path("apps/kelda-viewer/kelda-viewer/README.txt")));
  EXPECT_EQ(world.store.GetExAppDownloaded("").text, "{\"total\":0,\"detail\":[]}");
  std::string error;
  ASSERT_TRUE(world.store.LoadExApps(error)) << error;
  EXPECT_EQ(world.store.GetExAppDownloaded("").text, "{\"total\":0,\"detail\":[]}");
}

TEST(ExAppDownloadTest, AnswersWhatWentWrong) {
  Sandbox box;
  SampleService service;
  ExAppWorld world(box);
  const AppFields viewer = ViewerApp(world, service, box.path("apps/kelda-viewer.zip").string());
  struct Case {
    const char* what;
    std::string url;  // empty: the order names an app the store does not hold
    int status;
    std::string errorPart;
    std::optional<int32_t> statusAfter;  // nothing: the store holds no such app afterwards either
  };
  // The unknown app is never resolved, so DownloadExApp gets the made-up id 4242 and an empty key;
  // a missing package answers 22 and leaves the app only added; an unpack failure leaves it
  // downloaded.
  const Case cases[] = {
      {"unknown app", "", -1, "GetFromID failed.", std::nullopt},
      {"missing package", service.baseUrl() + "files/apps/missing.zip", 22, "", kExAppAdded},
      // A weekly package is no ZIP archive: the download succeeds and the unpacking fails.
      {"package that does not unpack", "", kErrUnpack, OwnCodeText(kErrUnpack), kExAppDownloaded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExAppDownloadOrder order{4242, ""};
    std::string key;
    if (c.status != -1) {
      AppFields app = viewer;
      app.url = c.url;
      // The URL is swapped for the first ZIP of the service's first weekly package.
      if (c.status == kErrUnpack) {
        std::string body;
        std::string error;
        ASSERT_EQ(world.transport.Pub_Get(service.baseUrl() + "files/", body, error), 0) << error;
        app.url = ParseObject(body)
                      ->getArray("packages")
                      ->getObject(0)
                      ->getArray("zips")
                      ->getObject(0)
                      ->getValue<std::string>("url");
      }
      std::optional<ExAppDownloadOrder> added = world.store.ResolveExAppDownload(AppJson(app));
      ASSERT_TRUE(added);
      order = *added;
      key = app.key;
    }
    std::optional<ExAppAnswer> answer = world.store.DownloadExApp(order);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->text, "{\"status\":" + std::to_string(c.status) +
                                ",\"id\":" + std::to_string(order.id) + ",\"key\":\"" + key + "\"}");
    EXPECT_FALSE(answer->errorText.empty());
    // An empty errorPart is always found, so for the missing package only the check above, that
    // some error text exists, applies.
    EXPECT_NE(answer->errorText.find(c.errorPart), std::string::npos) << answer->errorText;
    const ExAppPtr app = world.store.GetFromID(order.id);
    // A record exists afterwards exactly when the case names a status for it.
    ASSERT_EQ(app != nullptr, c.statusAfter.has_value());
    if (app) {
      EXPECT_EQ(app->status, *c.statusAfter);
    }
  }
}

// A package download that fails for a passing reason is tried again, continuing what arrived; one the server
// refuses goes out once.
TEST(ExAppDownloadTest, PassingFailuresAreRetriedAndRefusalsAreNot) {
  Sandbox box;
  SampleService service;
  struct Case {
    const char* what;
    const char* faults;
    int status;
    int requests;
    // One file body goes out before the download, so that the download's own first body is the second.
    bool bodyFirst;
  };
  // "every other body cut": the GET before the download takes the first body, so the download's
  // first is cut and its second request completes, giving 2; the two 503s plus the success give 3.
  const Case cases[] = {
      {"server failing twice", R"({"failBurst": 2, "failStatus": 503, "faultMatch": "kelda-viewer"})", 0, 3,
       false},
      {"every other body cut", R"({"dropEvery": 2})", 0, 2, true},
      {"refused", R"({"failBurst": 100, "failStatus": 403, "faultMatch": "kelda-viewer"})", 22, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh folder and store per case keep one case's record and ZIP from feeding the next; the
    // service is shared, so its request counts keep growing and are compared as a difference.
    const Sandbox folder;
    ExAppWorld world(folder);
    RetryPolicy policy;
    // No first wait, so the retries do not slow the test.
    policy.first = std::chrono::milliseconds(0);
    world.store.SetRetry(policy, {});
    const fs::path zip = folder.path("apps/kelda-viewer.zip");
    const AppFields viewer = ViewerApp(world, service, zip.string());
    // Sums the service's per-path counts over every path naming the viewer.
    const auto requests = [&] {
      std::string body, error;
      EXPECT_EQ(world.transport.Pub_Get(service.baseUrl() + "_sample/stats", body, error), 0) << error;
      Poco::JSON::Object::Ptr counts = ParseObject(body)->getObject("requests");
      int count = 0;
      for (const auto& [path, value] : *counts)
        if (path.find("kelda-viewer") != std::string::npos) count += value.convert<int>();
      return count;
    };
    std::string body, error;
    ASSERT_EQ(world.transport.Pub_Post(service.baseUrl() + "_sample/faults", c.faults, body, error), 0)
        << error;
    if (c.bodyFirst) {
      ASSERT_EQ(world.transport.Pub_Get(viewer.url, body, error), 0) << error;
    }
    const int before = requests();
    std::optional<ExAppDownloadOrder> order = world.store.ResolveExAppDownload(AppJson(viewer));
    ASSERT_TRUE(order);
    std::optional<ExAppAnswer> answer = world.store.DownloadExApp(*order);
    // The faults are cleared before any assertion on the answer, so a failing case cannot leave
    // them set for the next.
    ASSERT_EQ(world.transport.Pub_Post(
                  service.baseUrl() + "_sample/faults",
                  R"({"failBurst": 0, "failStatus": 500, "dropEvery": 0, "faultMatch": ""})", body, error),
              0)
        << error;
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->text, "{\"status\":" + std::to_string(c.status) +
                                ",\"id\":" + std::to_string(order->id) + ",\"key\":\"" + viewer.key + "\"}");
    EXPECT_EQ(requests() - before, c.requests);
    if (c.status == 0) {
      EXPECT_EQ(fs::file_size(zip), static_cast<uintmax_t>(viewer.fileSize));
      EXPECT_TRUE(fs::exists(folder.path("apps/kelda-viewer/kelda-viewer/bin/kelda-viewer")));
      EXPECT_EQ(world.store.GetFromID(order->id)->local_size, viewer.fileSize);
    }
  }
}

// The sample service's viewer app downloading on a worker, from a service slow enough that the test acts
// while the package is still arriving.
class SlowViewerDownload {
 public:
  // Members start in their declared order, so viewer may read world and service, and order may use
  // viewer.
  SlowViewerDownload(const Sandbox& box, const std::string& bytesPerSecond)
      : service({"--throttle", bytesPerSecond}),
        world(box),
        zip(box.path("apps/kelda-viewer.zip")),
        viewer(ViewerApp(world, service, zip.string())),
        order(world.store.ResolveExAppDownload(AppJson(viewer))) {}
  // Joining here means an ASSERT that returns early never destroys a joinable std::thread, which
  // would end the process.
  ~SlowViewerDownload() { join(); }

  // Starts the worker; true once the first bytes are there.
  bool startAndWaitForBytes() {
    // Without a resolved order no worker starts.
    if (!order) return false;
    // The worker writes answer; the test reads it only after join.
    m_worker = std::thread([this] { answer = world.store.DownloadExApp(*order); });
    // The page polls the size while the worker writes it.
    const std::string sizeParam = "id=" + std::to_string(order->id);
    return test::waitFor([&] {
      return ParseObject(world.store.GetExAppSize(sizeParam).text)->getValue<int64_t>("local_size") > 0;
    });
  }
  void join() {
    if (m_worker.joinable()) m_worker.join();
  }

  SampleService service;
  ExAppWorld world;
  const fs::path zip;
  const AppFields viewer;
  const std::optional<ExAppDownloadOrder> order;
  // A sentinel, so a test tells a worker that never assigned apart from one that assigned an empty
  // answer.
  std::optional<ExAppAnswer> answer{ExAppAnswer{"not run", ""}};

 private:
  std::thread m_worker;
};

TEST(ExAppDownloadTest, StoppingDuringADownloadAbortsItAndAnswersNothing) {
  Sandbox box;
  SlowViewerDownload download(box, "100");
  const bool arriving = download.startAndWaitForBytes();
  // Set only once bytes have arrived, so the stop falls inside the transfer at 100 bytes per
  // second.
  download.world.stop = true;
  download.join();
  ASSERT_TRUE(arriving);

  ExAppStore& store = download.world.store;
  // A stopped download answers nothing, and the partial ZIP stays with the app still only added
  // and nothing unpacked.
  EXPECT_FALSE(download.answer);
  EXPECT_LT(store.GetFromID(download.order->id)->local_size, download.viewer.fileSize);
  EXPECT_LT(fs::file_size(download.zip), static_cast<uintmax_t>(download.viewer.fileSize));
  EXPECT_EQ(store.GetFromID(download.order->id)->status, kExAppAdded);
  EXPECT_FALSE(fs::exists(box.path("apps/kelda-viewer")));
}

TEST(ExAppDownloadTest, AReloadDuringADownloadKeepsTheRecordTheWorkerFills) {
  Sandbox box;
  // The engine reloads the store once after sign-in, which may fall in the middle of a download.
  SlowViewerDownload download(box, "400");
  const bool arriving = download.startAndWaitForBytes();
  std::string error;
  ExAppStore& store = download.world.store;
  // The reload replaces the store's records while the worker still writes its own.
  const bool reloaded = store.LoadExApps(error);
  download.join();
  ASSERT_TRUE(arriving);
  ASSERT_TRUE(reloaded) << error;

  // The record the store lists afterwards carries what the worker wrote: the full size, unpacked,
  // no longer downloading.
  ASSERT_TRUE(download.answer);
  ASSERT_NE(download.answer->text, "not run");
  EXPECT_EQ(ParseObject(download.answer->text)->getValue<int>("status"), 0) << download.answer->errorText;
  Poco::JSON::Object::Ptr listed = ParseObject(store.ExAppListJson())->getArray("detail")->getObject(0);
  EXPECT_EQ(listed->getValue<int64_t>("local_size"), download.viewer.fileSize);
  EXPECT_EQ(listed->getValue<int>("status"), 2);
  EXPECT_EQ(store.GetFromID(download.order->id)->status, kExAppUnpacked);
  EXPECT_FALSE(store.GetFromID(download.order->id)->downloading);
}

}  // namespace
}  // namespace kelda
