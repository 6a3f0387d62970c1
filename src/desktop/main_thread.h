#pragma once

#include <glib.h>

#include <functional>

namespace kelda {

// Runs `work` on the GTK main thread, after what was posted before it. Always queued, also when called on the
// main thread, so that work posted from the command thread never runs anywhere else. Work still queued when
// the main loop has ended is dropped with the loop's context.
inline void PostToMainThread(std::function<void()> work) {
  auto* posted = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      posted, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace kelda
