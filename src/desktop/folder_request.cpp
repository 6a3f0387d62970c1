/*
 * Turns a page's folder request, "(s)" holding a title, into the chooser's answer as "(ms)", and
 * reads such a reply back.
 */
#include "desktop/folder_request.h"

namespace kelda {

GVariant* AnswerFolderRequest(FolderChooser& chooser, GVariant* parameters) {
  std::string title;
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) {
    const char* text = nullptr;
    // "&s" borrows the string from parameters, so it is copied into title; parameters of another
    // form give an empty title.
    g_variant_get(parameters, "(&s)", &text);
    title = text;
  }
  std::optional<std::string> folder = chooser.Choose(title);
  return g_variant_new("(ms)", folder ? folder->c_str() : nullptr);
}

std::optional<std::string> FolderOfReply(GVariant* reply) {
  if (!reply || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(ms)"))) return std::nullopt;
  const char* folder = nullptr;
  g_variant_get(reply, "(m&s)", &folder);
  if (!folder) return std::nullopt;
  return std::string(folder);
}

}  // namespace kelda
