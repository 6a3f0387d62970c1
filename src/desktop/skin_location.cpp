/*
 * Locates the skin folder and decides which file URLs belong to its MRQ application. Paths are
 * normalised lexically only, without resolving links. Every folder returned ends with a slash, so
 * callers join names to it by plain concatenation.
 */
#include "desktop/skin_location.h"

#include <glib.h>

#include <filesystem>
#include <memory>

namespace kelda {

namespace {

std::string WithSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

std::string Absolute(const std::string& path) {
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(path, error);
  // On failure the path is kept as given.
  if (error) return path;
  return absolute.lexically_normal().string();
}

bool IsFolder(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

}  // namespace

std::string FindSkinFolder(const std::string& exeFolder, const std::string& requested) {
  if (!requested.empty()) return WithSlash(Absolute(requested));
  // `exeFolder` is joined without a separator, so it must already end with one.
  const std::string beside = exeFolder + "Skin";
  if (IsFolder(beside)) return WithSlash(Absolute(beside));
  return WithSlash(Absolute(exeFolder + "../share/kelda/Skin"));
}

std::string HomePageUri(const std::string& skinFolder) {
  const std::string path = skinFolder + "MRQ/index.html";
  std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr), g_free);
  return uri ? uri.get() : std::string();
}

bool IsSkinAppUri(const std::string& uri, const std::string& skinFolder) {
  GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const bool isFile = g_strcmp0(g_uri_get_scheme(parsed), "file") == 0;
  const char* host = g_uri_get_host(parsed);
  const bool localHost = !host || !*host || g_strcmp0(host, "localhost") == 0;
  std::string path = g_uri_get_path(parsed);
  g_uri_unref(parsed);
  if (!isFile || !localHost || path.empty()) return false;
  const std::string normal = std::filesystem::path(path).lexically_normal().string();
  const std::string app = WithSlash(std::filesystem::path(skinFolder + "MRQ").lexically_normal().string());
  // The path must be strictly longer than the prefix, so the MRQ folder itself does not count.
  // Because the prefix ends with a slash, "/s/MRQx/a" fails against "/s/MRQ/".
  return normal.size() > app.size() && normal.compare(0, app.size(), app) == 0;
}

}  // namespace kelda
