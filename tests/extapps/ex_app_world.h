#pragma once

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>

#include "extapps/ex_app_store.h"
#include "platform/settings.h"
#include "support/sandbox.h"
#include "support/test_client.h"

namespace kelda::test {

// A store over one sandbox folder, signed in, with a stop signal the test sets. Nothing reaches a sign-in
// service: the session's grant is made up, and renewing it fails.
class ExAppWorld : public TestClient {
 public:
  explicit ExAppWorld(const Sandbox& box, std::string databaseKey = Settings{}.databaseKey)
      : TestClient(box.folderText(), Settings{},
                   [](const _login_param_tag&, _userinfo_tag&, std::string&) { return -1; }),
        store(box.folderText() + "ExAppInfo.db", std::move(databaseKey), transport, session,
              [this] { return stop.load(); }) {
    transport.ApplyStartupValues();
    _userinfo_tag grant;
    grant.strOpenId = "open-id-of-demo";
    grant.strAccessToken = "token-of-demo";
    session.SignIn("demo", "demo", grant);
  }

  std::atomic<bool> stop{false};
  ExAppStore store;
};

inline Poco::JSON::Object::Ptr ParseObject(const std::string& json) {
  return Poco::JSON::Parser().parse(json).extract<Poco::JSON::Object::Ptr>();
}

inline std::string Stringify(const Poco::JSON::Object& object) {
  std::ostringstream out;
  object.stringify(out);
  return out.str();
}

// The page's description of an app, as it sends it to downloadExApp.
struct AppFields {
  std::string key = "KEY-1";
  std::string name = "viewer";
  std::string author = "author";
  std::string version = "1.0";
  int64_t fileSize = 0;
  std::string zipPath = {};
  std::string exePath = "viewer/bin/viewer";
  std::string url = {};
};

inline std::string AppJson(const AppFields& app) {
  Poco::JSON::Object object(Poco::JSON_PRESERVE_KEY_ORDER);
  object.set("key", app.key);
  object.set("name", app.name);
  object.set("author", app.author);
  object.set("version", app.version);
  object.set("img_url", "");
  object.set("file_size", app.fileSize);
  object.set("local_zip_path", app.zipPath);
  object.set("local_size", 0);
  object.set("local_exe_path", app.exePath);
  object.set("src_zip_url", app.url);
  return Stringify(object);
}

}  // namespace kelda::test
