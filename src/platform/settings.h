#pragma once

#include <string>
#include <vector>

#include "platform/environment.h"

namespace kelda {

// The native settings. Built-in defaults point at kelda-sample-service on its default loopback port, so a
// fresh machine runs against the sample service with no configuration. Sources, later ones winning: the
// built-in values, $XDG_CONFIG_HOME/kelda/kelda.ini (or --config FILE), the environment, the command line.
struct Settings {
  static constexpr int kDefaultSamplePort = 7630;

  std::string openApiUrl = "http://127.0.0.1:7630/";
  std::string downloadServiceUrl = "http://127.0.0.1:7630/api-beta";
  // The key every database is opened with. Kept as a setting with the value the stored files were written
  // under.
  std::string databaseKey = "{5D0E7B3A-91C4-4E17-A6E1-3B7C09D2F46E}";
  // Image server of the XML packaging; gazette image server of the export, whose page paths are appended to
  // it.
  std::string imageServerUrl = "http://127.0.0.1:7630/files/images/";
  std::string gazetteServerUrl = "http://127.0.0.1:7630/gongbao/";
  // The client credentials of the open API's password grant; the client id is also the last path segment of
  // every open-API operation.
  std::string clientId = "D83A0F6E25B71C94E0A6D3F8B12C7E40";
  std::string clientSecret = "7E2B90D4C1A85F36B0E94D27A3C61F58";
  std::string tlsCaFile;     // extra trust anchors
  bool tlsInsecure = false;  // for deployments with self-signed certificates; logged once when on
  // Keeps connections (and TLS sessions) open between requests of one back end. Off only to measure what
  // reuse saves.
  bool reuseConnections = true;
  // Time-outs of every request ([service] connect_timeout and request_timeout, in seconds): connecting, and
  // the whole of a text request. File transfers have no total time-out, since a large package may take
  // hours; one that moves fewer than low_speed_bytes bytes in low_speed_time seconds is cut instead, and
  // retried.
  int connectTimeoutSeconds = 15;
  int requestTimeoutSeconds = 60;
  int lowSpeedTimeSeconds = 60;
  int lowSpeedBytes = 1024;
  // How many PDF transfers, record requests and usage reports of one task run at once ([engine] transfers,
  // 1 to 16). 1 does everything one after the other.
  int transfers = 4;
  // How many tasks run at once ([engine] parallel_tasks, 1 to 16); the account's MaxThreadPerClient, when the
  // service sets one, lowers it further.
  int parallelTasks = 2;
  // Seconds the engine host stays with no client and no running or waiting task before it exits ([host]
  // idle_exit, 1 to 604800).
  int hostIdleExitSeconds = 300;
  // The window's desktop notifications when a task ends, fails or waits to retry ([desktop] notifications).
  bool notifications = true;
  std::string dataDir;     // empty: $XDG_DATA_HOME/kelda/
  std::string configFile;  // empty: $XDG_CONFIG_HOME/kelda/kelda.ini
};

// Fills `settings` from the sources in order, later ones winning: the built-in values of Settings; the INI
// file named by --config, else configHome/kelda/kelda.ini when it exists ([service] open_api,
// download_service; [storage] database_key; [xml] image_server; [export] gazette_server; [tls] ca_file,
// insecure; [service] reuse_connections, connect_timeout, request_timeout, low_speed_time, low_speed_bytes;
// [engine] transfers, parallel_tasks; [host] idle_exit; [desktop] notifications); the environment variables
// KELDA_OPEN_API and KELDA_DOWNLOAD_SERVICE when not empty; the options
// --open-api URL,
// --download-service URL, --data-dir DIR, --config FILE (also written "--name=value"). `arguments` holds the
// options only, without the program name. Arguments that are not these options are left in `unusedArguments`
// (when given) for the front end. False, with a message in `errorText` and `settings` unchanged, when an
// option lacks its value, a file named by --config cannot be read, or a value in the INI file is invalid.
bool LoadSettings(const std::vector<std::string>& arguments, const Environment& env, Settings& settings,
                  std::string& errorText, std::vector<std::string>* unusedArguments = nullptr);

// The same for main's argc/argv; argv[0] is skipped.
bool LoadSettings(int argc, const char* const* argv, const Environment& env, Settings& settings,
                  std::string& errorText, std::vector<std::string>* unusedArguments = nullptr);

}  // namespace kelda
