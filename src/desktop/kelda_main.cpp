// kelda: the desktop program. One GTK window hosting the local HTML application in a web view, a client of
// the user's engine host (kelda-bridge --serve, started when none runs): its command thread forwards the
// page's commands there, except those that act on this window. Without a host it serves them itself, with the
// same application object and dispatcher as kelda-bridge.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/application.h"
#include "bridge/command_dispatcher.h"
#include "bridge/command_thread.h"
#include "bridge/host_client.h"
#include "desktop/browser_view.h"
#include "desktop/close_choice.h"
#include "desktop/desktop_options.h"
#include "desktop/display_without_gl.h"
#include "desktop/gtk_folder_chooser.h"
#include "desktop/main_thread.h"
#include "desktop/main_window.h"
#include "desktop/show_command.h"
#include "desktop/skin_location.h"
#include "desktop/start_timing.h"
#include "desktop/window_geometry.h"
#include "engine/task_notice.h"
#include "platform/debug_output.h"
#include "platform/locations.h"
#include "platform/paths.h"
#include "platform/process_lock.h"
#include "platform/settings_warnings.h"

namespace kelda {
namespace {

constexpr const char* kApplicationId = "org.kelda.Desktop";
constexpr auto kStopDeadline = std::chrono::seconds(10);

// Who currently holds the main window, for work posted from the command thread; cleared when the window goes.
struct WindowSlot {
  MainWindow* window = nullptr;  // main thread only
};

// The application object with the two commands that act on the window. They run on the command thread, so
// they post to the main thread; showWindow waits (bounded) until the window has been shown, as the page
// expects it done when the next command runs.
class DesktopApplication : public KeldaApplication {
 public:
  DesktopApplication(const Settings& settings, Environment env, std::shared_ptr<WindowSlot> slot)
      : KeldaApplication(settings, std::move(env), Options{}), m_slot(std::move(slot)) {}

  void ShowWindow(int32_t showCommand) override {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> shown = done->get_future();
    PostToMainThread([slot = m_slot, done, showCommand] {
      if (slot->window) slot->window->Show(MapShowCommand(showCommand));
      done->set_value();
    });
    shown.wait_for(std::chrono::seconds(2));
  }

  void Move() override {
    PostToMainThread([slot = m_slot] {
      if (slot->window) slot->window->BeginMove();
    });
  }

 private:
  std::shared_ptr<WindowSlot> m_slot;
};

struct Desktop {
  DesktopOptions options;
  Environment env;
  ExeLocation exe;
  std::string skinFolder;
  std::string extensionFolder;
  std::shared_ptr<WindowSlot> slot = std::make_shared<WindowSlot>();
  std::unique_ptr<DesktopApplication> app;
  // The first local state, read (keyring, settings, adapter) while the window and its web view are made.
  std::future<LocalState> firstState;
  std::shared_ptr<PageAnswers> answers;
  std::unique_ptr<CommandDispatcher> dispatcher;
  std::unique_ptr<HostForwarder> forwarder;
  std::unique_ptr<CommandThread> commands;
  CloseQuestion closeQuestion;
  // Set when the window closes with "最小化到后台": the host goes on downloading.
  bool leaveHostRunning = false;
  std::unique_ptr<GtkFolderChooser> chooser;
  std::unique_ptr<MainWindow> window;
  GtkWidget* errorDialog = nullptr;
  int exitCode = 0;
};

std::string ExtensionFolder(const ExeLocation& exe) {
  const std::string beside = exe.folder() + "webext";
  if (g_file_test(beside.c_str(), G_FILE_TEST_IS_DIR)) return beside;
  return exe.folder() + "../lib/kelda/webext";
}

// What the page's synchronous local members read, from the window's own local members.
LocalState CurrentLocalState(Desktop& desktop) {
  LocalMembers& local = desktop.app->localMembers();
  LocalState state;
  state.iniInfo = local.GetIniInfo();
  state.hisLogin = local.GetHisLogin();
  state.exeParDir = local.GetCurExeParDir();
  state.adapterInfo = local.GetAdapterInfo();
  state.autoRun = local.GetAutoRun();
  state.dataRoot = DataRootFolder(desktop.options.settings, desktop.env);
  Timing("local state read");
  return state;
}

void ShowStartError(Desktop& desktop, const std::string& text) {
  std::fprintf(stderr, "kelda: %s\n", text.c_str());
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                             "Kelda 无法启动");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  desktop.errorDialog = dialog;
  gtk_dialog_run(GTK_DIALOG(dialog));
  desktop.errorDialog = nullptr;
  gtk_widget_destroy(dialog);
}

// The saved record of the last signed-in user, where the close setting lives.
std::optional<LoginInfo> LastRecord(Desktop& desktop) {
  std::vector<LoginInfo> saved;
  if (!desktop.app->databases().GetLoginInfo(saved)) return std::nullopt;
  for (const auto& record : saved) {
    if (record.bLastLoginUser) return record;
  }
  return std::nullopt;
}

// Closing the window by its button or the window manager: the close setting decides whether the downloads go
// on in the engine host, asking first when it says so. A cancelled question keeps the window open.
gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
  auto& desktop = *static_cast<Desktop*>(data);
  // Written while the window still stands, whichever way it goes (close button, a stop signal).
  if (desktop.window) desktop.window->SaveGeometry();
  const std::optional<LoginInfo> record = LastRecord(desktop);
  CloseChoice choice = CloseChoiceOf(record);
  if (choice == CloseChoice::kAsk) {
    const CloseQuestion::Answer answer = desktop.closeQuestion.Ask(desktop.window->window());
    if (answer.choice == CloseChoice::kAsk) return TRUE;
    choice = answer.choice;
    if (answer.remember && record) desktop.app->SaveLoginUserInfo(WithCloseChoice(*record, choice));
  }
  desktop.leaveHostRunning = choice == CloseChoice::kMinimize;
  DebugOutput(desktop.leaveHostRunning ? "closing; downloads go on in the engine host"
                                       : "closing; the engine host stops");
  return FALSE;
}

// A click on a named control of the skin, as an action of the application: the window's own buttons and the
// session's other clients (a test through D-Bus) reach the same handling.
void AddSkinClickAction(GtkApplication* gtkApp, Desktop& desktop) {
  GSimpleAction* click = g_simple_action_new("skin-click", G_VARIANT_TYPE_STRING);
  g_signal_connect(click, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* name, gpointer data) {
                     auto& desktop = *static_cast<Desktop*>(data);
                     if (desktop.window) desktop.window->Notify(g_variant_get_string(name, nullptr));
                   }),
                   &desktop);
  g_action_map_add_action(G_ACTION_MAP(gtkApp), G_ACTION(click));
  g_object_unref(click);
  // The close question answered as the user would ("minimize" or "exit", "+remember" ticks the box).
  GSimpleAction* closeAnswer = g_simple_action_new("close-answer", G_VARIANT_TYPE_STRING);
  g_signal_connect(
      closeAnswer, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* answer, gpointer data) {
        static_cast<Desktop*>(data)->closeQuestion.Respond(g_variant_get_string(answer, nullptr));
      }),
      &desktop);
  g_action_map_add_action(G_ACTION_MAP(gtkApp), G_ACTION(closeAnswer));
  g_object_unref(closeAnswer);
}

// A click on a task's notification opens the window on that task.
void AddShowTaskAction(GtkApplication* gtkApp, Desktop& desktop) {
  GSimpleAction* show = g_simple_action_new("show-task", G_VARIANT_TYPE_STRING);
  g_signal_connect(show, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* key, gpointer data) {
                     auto& desktop = *static_cast<Desktop*>(data);
                     if (desktop.window) desktop.window->ShowTask(g_variant_get_string(key, nullptr));
                   }),
                   &desktop);
  g_action_map_add_action(G_ACTION_MAP(gtkApp), G_ACTION(show));
  g_object_unref(show);
}

// Shows that a task completed or failed, through the application's notifications (the session's
// notification service shows them; the user's desktop settings can silence them per program). Main thread.
void ShowTaskNotice(GtkApplication* gtkApp, const TaskNotice& notice) {
  GNotification* notification = g_notification_new(notice.title.c_str());
  g_notification_set_body(notification, notice.body.c_str());
  g_notification_set_priority(notification,
                              notice.failed ? G_NOTIFICATION_PRIORITY_HIGH : G_NOTIFICATION_PRIORITY_NORMAL);
  g_notification_set_default_action_and_target(notification, "app.show-task", "s", notice.taskKey.c_str());
  // One notification per task: a later end of the same task replaces the earlier one.
  g_application_send_notification(G_APPLICATION(gtkApp), ("task-" + notice.taskKey).c_str(), notification);
  g_object_unref(notification);
}

// The desktop is told when a task completes or fails: the engine host's tasks, and this process's own when
// it serves the page itself.
void NotifyTaskEnds(GtkApplication* gtkApp, Desktop& desktop) {
  if (!desktop.options.settings.notifications) return;
  desktop.app->taskManager().SetTaskEnded([gtkApp](const TaskInfoNew& task) {
    auto ended = NoticeOfEndedTask(task);
    if (!ended) return;
    PostToMainThread([gtkApp, notice = std::move(*ended)] { ShowTaskNotice(gtkApp, notice); });
  });
  desktop.forwarder->OnTaskEnded([gtkApp](const ValueList& told) {
    if (told.size() < 4) return;
    TaskNotice notice;
    notice.title = told[0].text();
    notice.body = told[1].text();
    notice.taskKey = told[2].text();
    notice.failed = told[3].is(ScriptValue::Kind::Boolean) && told[3].boolean();
    PostToMainThread([gtkApp, notice = std::move(notice)] { ShowTaskNotice(gtkApp, notice); });
  });
}

void OnActivate(GtkApplication* gtkApp, gpointer data) {
  auto& desktop = *static_cast<Desktop*>(data);
  if (desktop.window) {
    // A second start asked for the window.
    gtk_window_present(desktop.window->window());
    return;
  }
  if (desktop.exitCode != 0) return;
  auto makeView = [&desktop]() {
    BrowserView::Setup setup;
    setup.skinFolder = desktop.skinFolder;
    setup.automation = desktop.options.automation;
    setup.env = desktop.env;
    setup.extensionFolder = desktop.extensionFolder;
    setup.localState = [&desktop] {
      if (!desktop.firstState.valid()) return CurrentLocalState(desktop);
      LocalState state = desktop.firstState.get();
      Timing("first local state taken");
      return state;
    };
    setup.local = &desktop.app->localMembers();
    setup.localStateChanged = [&desktop] {
      if (desktop.window && desktop.window->browser())
        desktop.window->browser()->SendLocalState(CurrentLocalState(desktop));
    };
    auto view =
        std::make_unique<BrowserView>(std::move(setup), *desktop.commands, desktop.answers, *desktop.chooser);
    Timing("web view made");
    return view;
  };
  Timing("activated");
  std::string errorText;
  desktop.chooser = std::make_unique<GtkFolderChooser>(nullptr);
  desktop.window = MainWindow::Load(gtkApp, desktop.skinFolder, makeView, errorText);
  if (!desktop.window) {
    desktop.exitCode = 1;
    ShowStartError(desktop, errorText);
    return;
  }
  desktop.chooser = std::make_unique<GtkFolderChooser>(desktop.window->window());
  desktop.slot->window = desktop.window.get();
  g_signal_connect(desktop.window->window(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto& desktop = *static_cast<Desktop*>(data);
                     desktop.slot->window = nullptr;
                     DebugOutput("main window destroyed");
                   }),
                   &desktop);
  desktop.window->RememberGeometry(WindowGeometryPath(desktop.env));
  g_signal_connect(desktop.window->window(), "delete-event", G_CALLBACK(OnDeleteEvent), &desktop);
  gtk_widget_show(GTK_WIDGET(desktop.window->window()));
  gtk_window_present(desktop.window->window());
  // Typing goes to the page (its sign-in fields) from the start, not to the caption's first button.
  if (desktop.window->browser()) gtk_widget_grab_focus(desktop.window->browser()->widget());
  DebugOutput("After CreateMainWnd<CWndSimpleFrame>");
  Timing("window shown");
}

gboolean OnStopSignal(gpointer data) {
  auto& desktop = *static_cast<Desktop*>(data);
  DebugOutput("stop signal");
  // A sign-in or request waiting for a silent server would hold the shutdown for its whole time-out.
  if (desktop.app) desktop.app->transport().Interrupt();
  if (desktop.errorDialog)
    gtk_dialog_response(GTK_DIALOG(desktop.errorDialog), GTK_RESPONSE_CLOSE);
  else if (desktop.window) {
    desktop.window->SaveGeometry();
    gtk_widget_destroy(GTK_WIDGET(desktop.window->window()));
  } else
    g_application_quit(g_application_get_default());
  return G_SOURCE_CONTINUE;
}

bool HasSessionBus() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  g_object_unref(bus);
  return true;
}

}  // namespace
}  // namespace kelda

int main(int argc, char** argv) {
  using namespace kelda;
  // Answered before any window or instance check, so that they work without a display too.
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--version") {
      std::printf("kelda %s\n", KELDA_VERSION);
      return 0;
    }
    if (argument == "--help" || argument == "-h") {
      std::printf(
          "Usage: kelda [OPTION]...\n"
          "Kelda's window: find patent documents and download their data as background tasks.\n\n"
          "  --open-api URL          open-API base URL\n"
          "  --download-service URL  download-service base URL\n"
          "  --data-dir DIR          folder of Kelda's data (databases, logs)\n"
          "  --config FILE           settings file (INI)\n"
          "  --skin-dir DIR          folder of the page (Skin/) to show instead of the installed one\n"
          "  --automation            let WebKitWebDriver drive the window\n"
          "  --help                  print this help and exit\n"
          "  --version               print the version and exit\n\n"
          "One window per user: a second start brings the first window up. kelda-cli does the same work "
          "from\n"
          "a terminal.\n");
      return 0;
    }
  }
  kelda::Timing("start");
  DebugOutput("Enter GetProcessType");
  std::string commandLine;
  for (int i = 0; i < argc; ++i) commandLine += (i ? " " : "") + std::string(argv[i]);
  DebugOutput(commandLine);
  DebugOutput("After ::GetCommandLineW()");

  Desktop desktop;
  desktop.env = Environment::fromProcess();
  std::string errorText;
  if (!ParseDesktopOptions(std::vector<std::string>(argv + 1, argv + argc), desktop.env, desktop.options,
                           errorText)) {
    std::fprintf(stderr, "kelda: %s\n", errorText.c_str());
    return 2;
  }
  // A mistyped key in kelda.ini would otherwise be ignored without a word.
  for (const auto& warning : SettingsWarnings(desktop.options.settingsArguments, desktop.env))
    std::fprintf(stderr, "kelda: %s\n", warning.c_str());
  desktop.skinFolder = FindSkinFolder(desktop.exe.folder(), desktop.options.skinDir);
  desktop.extensionFolder = ExtensionFolder(desktop.exe);

  DebugOutput("Before cefHandler.Initialize");
  // A driven window keeps GL: WebKit's driver never finishes a screenshot of a view drawn without it.
  if (!OpenDisplay(!desktop.options.automation)) {
    const std::string skinFile = desktop.skinFolder + "WndSimpleFrame.xml";
    if (!g_file_test(skinFile.c_str(), G_FILE_TEST_IS_REGULAR))
      std::fprintf(stderr, "kelda: cannot load the skin %s\n", skinFile.c_str());
    else
      std::fprintf(stderr, "kelda: no display to open the window on\n");
    return 1;
  }
  DebugOutput("After cefHandler.Initialize");
  Timing("display opened");
  DebugOutput(desktop.skinFolder);
  DebugOutput("After CPaintManagerUI::SetResourcePath");

  // One instance per user: through the session bus where there is one, else through a lock file.
  std::unique_ptr<ProcessLock> instanceLock;
  GApplicationFlags flags = G_APPLICATION_DEFAULT_FLAGS;
  if (!HasSessionBus()) {
    // An address that leads nowhere would make the web process's sandbox fail to start its bus proxy, which
    // WebKit treats as fatal; an address every client refuses at once lets it start without a bus.
    g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", TRUE);
    flags = G_APPLICATION_NON_UNIQUE;
    const Settings& settings = desktop.options.settings;
    const std::string engineLock = EngineLockPath(desktop.env, DataRootFolder(settings, desktop.env));
    const std::string lockFolder = FolderOfPath(engineLock);
    CreateFolderTree(lockFolder);
    instanceLock = std::make_unique<ProcessLock>(lockFolder + "kelda-instance.lock");
    if (!instanceLock->tryLock()) {
      DebugOutput("another kelda runs: " + instanceLock->path());
      return 0;
    }
  }
  GtkApplication* gtkApp = gtk_application_new(kApplicationId, flags);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(gtkApp), nullptr, &error)) {
    std::fprintf(stderr, "kelda: %s\n", error ? error->message : "cannot register the application");
    if (error) g_error_free(error);
    g_object_unref(gtkApp);
    return 1;
  }
  if (g_application_get_is_remote(G_APPLICATION(gtkApp))) {
    // The first instance shows its window; this one opens none.
    DebugOutput("another kelda runs; activating it");
    g_application_activate(G_APPLICATION(gtkApp));
    g_object_unref(gtkApp);
    return 0;
  }

  Timing("instance registered");
  desktop.app = std::make_unique<DesktopApplication>(desktop.options.settings, desktop.env, desktop.slot);
  Timing("application ready");
  desktop.firstState = std::async(std::launch::async, [&desktop] { return CurrentLocalState(desktop); });
  desktop.answers = std::make_shared<PageAnswers>();
  desktop.dispatcher = std::make_unique<CommandDispatcher>(*desktop.app, *desktop.answers);
  const std::string dataRoot = DataRootFolder(desktop.options.settings, desktop.env);
  std::vector<std::string> hostArgv{HostProgramPath(desktop.env), "--serve"};
  hostArgv.insert(hostArgv.end(), desktop.options.settingsArguments.begin(),
                  desktop.options.settingsArguments.end());
  desktop.forwarder = std::make_unique<HostForwarder>(
      EngineEndpoint{EngineSocketPath(desktop.env, dataRoot), EngineLockPath(desktop.env, dataRoot), hostArgv,
                     desktop.env},
      *desktop.answers);
  NotifyTaskEnds(gtkApp, desktop);
  desktop.commands =
      std::make_unique<CommandThread>([&desktop](const std::string& name, const ValueList& values) {
        // Showing and moving act on this process's window; everything else is the engine's.
        const bool windowCommand = name == "showWindow" || name == "move";
        if (windowCommand || !desktop.forwarder->Forward(name, values))
          desktop.dispatcher->Dispatch(name, values);
      });
  // Reached (or started) at once, off the main thread, so that the page's first command finds the host.
  desktop.commands->PostWork([&desktop] {
    std::string errorText;
    if (!desktop.forwarder->Connect(errorText)) DebugOutput("engine host not reached: " + errorText);
  });

  g_signal_connect(gtkApp, "activate", G_CALLBACK(OnActivate), &desktop);
  AddSkinClickAction(gtkApp, desktop);
  AddShowTaskAction(gtkApp, desktop);
  const guint term = g_unix_signal_add(SIGTERM, OnStopSignal, &desktop);
  const guint interrupt = g_unix_signal_add(SIGINT, OnStopSignal, &desktop);
  char* programOnly[] = {argv[0], nullptr};
  const int status = g_application_run(G_APPLICATION(gtkApp), 1, programOnly);
  g_source_remove(term);
  g_source_remove(interrupt);
  // A first state nobody took (no web view) is still being read from the application object.
  if (desktop.firstState.valid()) desktop.firstState.wait();

  // The window is gone: the commands stop (one waiting for the host lets go), then the engine (the host's,
  // unless the downloads are to go on there, and only when no other front end uses it), then the web view
  // and its processes. Nobody is left to show a notification of a task the stop ends.
  desktop.app->taskManager().SetTaskEnded({});
  desktop.forwarder->StopWaiting();
  bool stopped = desktop.commands->Shutdown(CommandThread::Pending::Drop, kStopDeadline);
  // A command thread still inside the forwarder owns its connection; the process leaves without it then.
  if (stopped && !desktop.leaveHostRunning && desktop.forwarder->StopHost(kStopDeadline))
    DebugOutput("engine host stopping");
  if (stopped) desktop.forwarder->Disconnect();
  stopped = desktop.app->StopAll(kStopDeadline) && stopped;
  DebugOutput("task manager stopped");
  stopped = desktop.dispatcher->WaitForWorkers(kStopDeadline) && stopped;
  desktop.window.reset();
  g_object_unref(gtkApp);
  DebugOutput("web views gone");
  if (!stopped) {
    // Something still runs past its deadline and may use the objects above; leave without destroying them.
    DebugOutput("exit");
    std::fflush(stderr);
    std::_Exit(desktop.exitCode ? desktop.exitCode : status);
  }
  desktop.commands.reset();
  desktop.forwarder.reset();
  desktop.dispatcher.reset();
  desktop.app.reset();
  DebugOutput("exit");
  return desktop.exitCode ? desktop.exitCode : status;
}
