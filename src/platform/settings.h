#pragma once

#include <string>
#include <vector>

namespace kelda {

// The native settings. Built-in defaults point at kelda-sample-service on its default loopback port, so a
// fresh machine runs against the sample service with no configuration. Sources, later ones winning: the
// built-in values, $XDG_CONFIG_HOME/kelda/kelda.ini (or --config FILE), the environment, the command line.
struct Settings {
  static constexpr int kDefaultSamplePort = 7630;

  std::string openApiUrl = "http://127.0.0.1:7630/";
  std::string downloadServiceUrl = "http://127.0.0.1:7630/api-beta/";
  // The key every database is opened with. Kept as a setting with the value the stored files were written
  // under.
  std::string databaseKey = "{5D0E7B3A-91C4-4E17-A6E1-3B7C09D2F46E}";
  // Image server of the XML packaging, gazette image server of the export.
  std::string imageServerUrl = "http://127.0.0.1:7630/files/images/";
  std::string gazetteServerUrl = "http://127.0.0.1:7630/files/gazette/";
  std::string tlsCaFile;     // extra trust anchors
  bool tlsInsecure = false;  // for deployments with self-signed certificates; logged once when on
  std::string dataDir;       // empty: $XDG_DATA_HOME/kelda/
  std::string configFile;    // empty: $XDG_CONFIG_HOME/kelda/kelda.ini
};

}  // namespace kelda
