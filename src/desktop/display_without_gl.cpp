#include "desktop/display_without_gl.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <vector>

namespace kelda {

namespace {

// Variables set for the opening only, with what undoes them.
class TemporaryEnvironment {
 public:
  // Sets `name` unless the user set it or one of `userChoices`.
  void SetUnlessChosen(const char* name, const char* value, std::vector<const char*> userChoices = {}) {
    userChoices.push_back(name);
    for (const char* choice : userChoices)
      if (std::getenv(choice)) return;
    g_setenv(name, value, TRUE);
    m_set.push_back(name);
  }
  ~TemporaryEnvironment() {
    for (const char* name : m_set) g_unsetenv(name);
  }

 private:
  std::vector<const char*> m_set;
};

}  // namespace

bool OpenDisplay(bool withoutGl) {
  if (!withoutGl) return gtk_init_check(nullptr, nullptr);
  TemporaryEnvironment environment;
  environment.SetUnlessChosen("GDK_GL", "disable");
  environment.SetUnlessChosen("__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null", {"__EGL_VENDOR_LIBRARY_DIRS"});
  if (!gtk_init_check(nullptr, nullptr)) return false;
  // WebKit's display set-up runs once per process, as the first context is made; this one is never used.
  g_object_unref(webkit_web_context_new_ephemeral());
  return true;
}

}  // namespace kelda
