/*
 * Checks how LoadSettings layers built-in defaults, an ini file, environment variables and
 * command-line arguments. It also covers the settings warnings, the data, download and lock
 * locations, and ProcessLock. The SettingsSources fixture points HOME and XDG_CONFIG_HOME into a
 * sandbox, so the default ini is config/kelda/kelda.ini under it and no real user file is read.
 * Each case copies the fixture's Environment, adds its own variables and loads into a fresh
 * Settings, so cases cannot leak into one another. A failed load must return false, set an error
 * naming the bad source, and leave the Settings untouched.
 */
#include "platform/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/locations.h"
#include "platform/process_lock.h"
#include "platform/settings_warnings.h"
#include "support/sandbox.h"

namespace kelda {
namespace {

class SettingsSources : public ::testing::Test {
 protected:
  // Both variables hold sandbox paths, so the default ini lookup and every XDG-based path stay
  // inside the sandbox.
  SettingsSources() {
    m_env.set("HOME", m_sandbox.folderText() + "home");
    m_env.set("XDG_CONFIG_HOME", m_sandbox.folderText() + "config");
  }

  // Writes where the default lookup reads: $XDG_CONFIG_HOME/kelda/kelda.ini.
  void writeDefaultIni(const std::string& text) {
    test::writeFile(m_sandbox.path("config/kelda/kelda.ini"), text);
  }

  test::Sandbox m_sandbox;
  Environment m_env;
};

// Priority rises from built-in to ini to environment to arguments. Each case checks both URLs, so
// a later source must override one key and leave the other alone; for example, "env over ini"
// takes open_api from the environment and download_service from the ini.
TEST_F(SettingsSources, LaterSourcesWin) {
  struct Case {
    const char* name;
    std::string ini;  // empty: no file
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> args;
    std::string openApi;
    std::string downloadService;
  };
  // A default-constructed Settings supplies the built-in expectations, so the default URLs are not
  // restated here.
  const Settings defaults;
  // An empty KELDA_OPEN_API must count as unset. Arguments are accepted both as "--name value" and
  // as "--name=value".
  const Case cases[] = {
      {"built-in", "", {}, {}, defaults.openApiUrl, defaults.downloadServiceUrl},
      {"ini",
       "[service]\nopen_api = http://ini/\ndownload_service=http://ini/dl/\n",
       {},
       {},
       "http://ini/",
       "http://ini/dl/"},
      {"env over ini",
       "[service]\nopen_api=http://ini/\ndownload_service=http://ini/dl/\n",
       {{"KELDA_OPEN_API", "http://env/"}},
       {},
       "http://env/",
       "http://ini/dl/"},
      {"empty env ignored",
       "",
       {{"KELDA_OPEN_API", ""}},
       {},
       defaults.openApiUrl,
       defaults.downloadServiceUrl},
      {"args over env",
       "[service]\nopen_api=http://ini/\n",
       {{"KELDA_OPEN_API", "http://env/"}, {"KELDA_DOWNLOAD_SERVICE", "http://env/dl/"}},
       {"--open-api", "http://arg/", "--download-service=http://arg/dl/"},
       "http://arg/",
       "http://arg/dl/"},
      {"env only download service",
       "",
       {{"KELDA_DOWNLOAD_SERVICE", "http://env/dl/"}},
       {},
       defaults.openApiUrl,
       "http://env/dl/"},
  };
  for (const auto& c : cases) {
    // Removed every round so a case with an empty ini string runs with no file, not with the
    // previous case's file.
    std::filesystem::remove(m_sandbox.path("config/kelda/kelda.ini"));
    if (!c.ini.empty()) writeDefaultIni(c.ini);
    // A copy, so variables set by one case do not carry into the next.
    Environment env = m_env;
    for (const auto& [name, value] : c.env) env.set(name, value);
    Settings settings;
    std::string error;
    ASSERT_TRUE(LoadSettings(c.args, env, settings, error)) << c.name << ": " << error;
    EXPECT_EQ(settings.openApiUrl, c.openApi) << c.name;
    EXPECT_EQ(settings.downloadServiceUrl, c.downloadService) << c.name;
  }
}

// The bases differ in form: request paths are appended to the open-API base directly, the download-service
// base ends in "/api-beta" and every request inserts the "/" itself, and gazette page paths are appended to a
// base whose path is "/gongbao/".
TEST(SettingsDefaults, ServiceBasesHaveTheirFixedForms) {
  auto pathOf = [](const std::string& url) {
    const auto start = url.find('/', url.find("://") + 3);
    return start == std::string::npos ? std::string() : url.substr(start);
  };
  const Settings defaults;
  EXPECT_EQ(defaults.openApiUrl.back(), '/');
  EXPECT_EQ(pathOf(defaults.downloadServiceUrl), "/api-beta");
  EXPECT_EQ(pathOf(defaults.gazetteServerUrl), "/gongbao/");
}

TEST_F(SettingsSources, IniFileSetsEveryNativeSetting) {
  // This file covers several rules at once. Section and key names match regardless of case
  // ("[Service]", "Open_Api"), spaces around "=" are trimmed, ";" starts a comment, and a section
  // may appear more than once. A known key under an unknown section ("[other] open_api=x") must
  // not override the service value.
  writeDefaultIni(
      "; comment\n[Service]\nOpen_Api=http://a/\n[storage]\ndatabase_key = "
      "{KEY}\n[xml]\nimage_server=http://img/\n"
      "[export]\ngazette_server=http://gaz/\n[tls]\nca_file=/etc/"
      "ca.pem\ninsecure=true\n[other]\nopen_api=x\n[service]\nreuse_connections=false\n[engine]\ntransfers="
      "7\nparallel_tasks=3\n[service]\nconnect_timeout=5\nrequest_timeout=90\nlow_speed_time=30\nlow_speed_"
      "bytes=2048\n");
  Settings settings;
  std::string error;
  ASSERT_TRUE(LoadSettings(std::vector<std::string>{}, m_env, settings, error)) << error;
  EXPECT_EQ(settings.openApiUrl, "http://a/");
  EXPECT_EQ(settings.databaseKey, "{KEY}");
  EXPECT_EQ(settings.imageServerUrl, "http://img/");
  EXPECT_EQ(settings.gazetteServerUrl, "http://gaz/");
  EXPECT_EQ(settings.tlsCaFile, "/etc/ca.pem");
  EXPECT_TRUE(settings.tlsInsecure);
  EXPECT_FALSE(settings.reuseConnections);
  EXPECT_EQ(settings.transfers, 7);
  EXPECT_EQ(settings.parallelTasks, 3);
  EXPECT_EQ(settings.connectTimeoutSeconds, 5);
  EXPECT_EQ(settings.requestTimeoutSeconds, 90);
  EXPECT_EQ(settings.lowSpeedTimeSeconds, 30);
  EXPECT_EQ(settings.lowSpeedBytes, 2048);
}

// --config replaces the default file rather than adding to it: download_service from the default
// file is never read, so it stays at the built-in value.
TEST_F(SettingsSources, ConfigOptionReplacesTheDefaultFile) {
  writeDefaultIni("[service]\nopen_api=http://default/\ndownload_service=http://default/dl/\n");
  test::writeFile(m_sandbox.path("other.ini"), "[service]\nopen_api=http://other/\n");
  // argv[2] is filled in below once the sandbox path is known; "other" must outlive the
  // LoadSettings call because argv holds its c_str().
  const char* argv[] = {"kelda-bridge", "--config", "", "--data-dir", "/tmp/data", "--unknown"};
  std::string other = m_sandbox.folderText() + "other.ini";
  argv[2] = other.c_str();
  Settings settings;
  std::string error;
  std::vector<std::string> unused;
  // argv[0] is taken as the program name, and arguments that are not recognised are collected in
  // unused instead of failing the load.
  ASSERT_TRUE(LoadSettings(6, argv, m_env, settings, error, &unused)) << error;
  EXPECT_EQ(settings.openApiUrl, "http://other/");
  EXPECT_EQ(settings.downloadServiceUrl, Settings().downloadServiceUrl);
  EXPECT_EQ(settings.configFile, other);
  EXPECT_EQ(settings.dataDir, "/tmp/data");
  EXPECT_EQ(unused, std::vector<std::string>{"--unknown"});
}

// Each warning is prefixed with the file path and suggests a known key when one is close, such as
// "transfer" against "transfers"; "background" gets no suggestion. Here the warnings come sorted
// by section.key, not in file order.
TEST_F(SettingsSources, UnknownKeysAreSaidWithTheNearestKnownOne) {
  writeDefaultIni(
      "[service]\nopen_apii=http://x/\nopen_api=http://y/"
      "\n[engine]\ntransfer=2\n[colours]\nbackground=blue\n");
  // SettingsWarnings takes the same arguments and environment as LoadSettings, so it inspects the
  // same file a load would read.
  const auto warnings = SettingsWarnings({}, m_env);
  ASSERT_EQ(warnings.size(), 3u);
  const std::string file = m_sandbox.folderText() + "config/kelda/kelda.ini";
  EXPECT_EQ(warnings[0], file + ": unknown setting colours.background");
  EXPECT_EQ(warnings[1], file + ": unknown setting engine.transfer; did you mean engine.transfers?");
  EXPECT_EQ(warnings[2], file + ": unknown setting service.open_apii; did you mean service.open_api?");
  // The file named by --config is the one looked at; a file of known keys only says nothing.
  test::writeFile(m_sandbox.path("clean.ini"), "[service]\nopen_api=http://y/\n");
  EXPECT_TRUE(SettingsWarnings({"--config", m_sandbox.folderText() + "clean.ini"}, m_env).empty());
}

TEST_F(SettingsSources, BadSourcesAreReportedAndLeaveSettingsAlone) {
  // A flag with no value, and a --config naming a file that does not exist.
  const std::vector<std::string> badArgs[] = {
      {"--open-api"},
      {"--config", m_sandbox.folderText() + "missing.ini"},
  };
  for (const auto& args : badArgs) {
    Settings settings;
    settings.openApiUrl = "unchanged";
    std::string error;
    EXPECT_FALSE(LoadSettings(args, m_env, settings, error)) << args[0];
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(settings.openApiUrl, "unchanged");
  }
  // Each bad value must give an error containing its key. Words other than the accepted booleans
  // are refused, transfers and parallel_tasks refuse both 0 and 17, and timeouts refuse 0,
  // negatives, a number too large, an empty value and non-numbers.
  for (const auto& [ini, name] :
       {std::pair{"[tls]\ninsecure=maybe\n", "insecure"},
        std::pair{"[service]\nreuse_connections=often\n", "reuse_connections"},
        std::pair{"[engine]\ntransfers=0\n", "transfers"}, std::pair{"[engine]\ntransfers=17\n", "transfers"},
        std::pair{"[engine]\ntransfers=four\n", "transfers"},
        std::pair{"[engine]\nparallel_tasks=0\n", "parallel_tasks"},
        std::pair{"[engine]\nparallel_tasks=17\n", "parallel_tasks"},
        std::pair{"[service]\nconnect_timeout=0\n", "connect_timeout"},
        std::pair{"[service]\nrequest_timeout=-1\n", "request_timeout"},
        std::pair{"[service]\nrequest_timeout=99999999999\n", "request_timeout"},
        std::pair{"[service]\nlow_speed_time=soon\n", "low_speed_time"},
        std::pair{"[service]\nlow_speed_bytes=\n", "low_speed_bytes"}}) {
    writeDefaultIni(ini);
    Settings settings;
    std::string error;
    EXPECT_FALSE(LoadSettings(std::vector<std::string>{}, m_env, settings, error));
    EXPECT_NE(error.find(name), std::string::npos) << error;
  }
}

// An XDG_DATA_HOME that is not absolute is ignored. An explicit dataDir wins over both HOME and
// XDG_DATA_HOME and gains a trailing slash.
TEST(Locations, DataRootFolder) {
  Environment env;
  env.set("HOME", "/home/u");
  Settings settings;
  EXPECT_EQ(DataRootFolder(settings, env), "/home/u/.local/share/kelda/");
  env.set("XDG_DATA_HOME", "relative/ignored");
  EXPECT_EQ(DataRootFolder(settings, env), "/home/u/.local/share/kelda/");
  env.set("XDG_DATA_HOME", "/xdg/data/");
  EXPECT_EQ(DataRootFolder(settings, env), "/xdg/data/kelda/");
  settings.dataDir = "/srv/kelda";
  EXPECT_EQ(DataRootFolder(settings, env), "/srv/kelda/");
}

// The preferred folder is built from the XDG download folder. That folder is read from
// $XDG_CONFIG_HOME/user-dirs.dirs, with $HOME expanded and spaces kept, and an XDG_DOWNLOAD_DIR
// variable wins over the file. The fallback is KeldaDownload directly under HOME.
TEST(Locations, DownloadFolderSources) {
  test::Sandbox sandbox;
  const std::string home = sandbox.folderText() + "home";
  Environment env;
  env.set("HOME", home);
  env.set("XDG_CONFIG_HOME", sandbox.folderText() + "config");

  auto choice = DefaultDownloadFolders(env);
  EXPECT_EQ(choice.preferred, home + "/Downloads/KeldaDownload/");
  EXPECT_EQ(choice.fallback, home + "/KeldaDownload/");

  test::writeFile(sandbox.path("config/user-dirs.dirs"),
                  "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                  "XDG_DOWNLOAD_DIR=\"$HOME/Down loads\"\n");
  EXPECT_EQ(DefaultDownloadFolders(env).preferred, home + "/Down loads/KeldaDownload/");

  env.set("XDG_DOWNLOAD_DIR", sandbox.folderText() + "dl");
  EXPECT_EQ(DefaultDownloadFolders(env).preferred, sandbox.folderText() + "dl/KeldaDownload/");
}

// The lock goes in XDG_RUNTIME_DIR when it is set, otherwise in the given data root.
TEST(Locations, EngineLockPath) {
  Environment env;
  EXPECT_EQ(EngineLockPath(env, "/data/kelda/"), "/data/kelda/kelda.lock");
  env.set("XDG_RUNTIME_DIR", "/run/user/1000");
  EXPECT_EQ(EngineLockPath(env, "/data/kelda/"), "/run/user/1000/kelda.lock");
}

// The owner may call tryLock again. A second ProcessLock on the same path is refused even within
// this process, and another process sees the lock taken through "flock -n".
TEST(ProcessLock, OnlyOneOwnerAtATime) {
  test::Sandbox sandbox;
  const std::string path = sandbox.folderText() + "kelda.lock";
  ProcessLock first(path);
  ProcessLock second(path);
  ASSERT_TRUE(first.tryLock());
  EXPECT_TRUE(first.tryLock());
  EXPECT_FALSE(second.tryLock());
  EXPECT_FALSE(second.isLocked());
  // Another process sees it taken as well.
  EXPECT_NE(test::runProcess({"flock", "-n", path, "true"}).exitCode, 0);
  first.unlock();
  EXPECT_TRUE(second.tryLock());
  {
    // Destroying "scoped" must release the lock, as the next tryLock on the same path shows.
    ProcessLock scoped(sandbox.folderText() + "other.lock");
    EXPECT_TRUE(scoped.tryLock());
  }
  ProcessLock again(sandbox.folderText() + "other.lock");
  EXPECT_TRUE(again.tryLock()) << "the destructor released it";
  // A lock whose folder does not exist cannot be taken; tryLock reports false.
  EXPECT_FALSE(ProcessLock(sandbox.folderText() + "no/such/folder/x.lock").tryLock());
}

}  // namespace
}  // namespace kelda
