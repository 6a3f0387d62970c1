#pragma once

namespace kelda {

// Opens the display (gtk_init_check); false when there is none.
//
// With `withoutGl`, for a window whose page is drawn without GL (hardware acceleration "never"): GTK
// probes GLX as it opens the display, and WebKit opens an EGL display in this process the first time a
// web context is made, whatever the policy. Either loads the system's GL driver, and Mesa's brings its
// shader compiler: some 25 MB of this process for nothing. Both are kept from finding a driver (GTK's
// GL switched off, glvnd's list of EGL vendors emptied) while the display opens and a first web context
// is made, then the environment is set back: the web process, started later, draws with GL of its own.
// Settings the user made for either are left alone. Call before any thread starts: it changes the
// environment.
bool OpenDisplay(bool withoutGl);

}  // namespace kelda
