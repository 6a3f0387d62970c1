// Signing in and out: the saved sign-in record, the password from the environment, the keyring or a prompt,
// kept by the engine host for every front end of the user.
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "bridge/host_wire.h"
#include "cli/cli_context.h"
#include "service/result_codes.h"
#include "service/retry_policy.h"
#include "shell/json_text.h"

namespace kelda::cli {

namespace {

// A password typed at the terminal, without echo. Nothing when there is no terminal to ask at.
std::optional<std::string> PromptPassword(const std::string& user) {
  if (!isatty(STDIN_FILENO)) return std::nullopt;
  std::fprintf(stderr, "Password for %s: ", user.c_str());
  std::fflush(stderr);
  termios saved{};
  const bool haveTerminal = tcgetattr(STDIN_FILENO, &saved) == 0;
  if (haveTerminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string password;
  const bool read = static_cast<bool>(std::getline(std::cin, password));
  if (haveTerminal) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  std::fprintf(stderr, "\n");
  if (!read) return std::nullopt;
  return password;
}

std::optional<std::string> PromptUser() {
  if (!isatty(STDIN_FILENO)) return std::nullopt;
  std::fprintf(stderr, "User: ");
  std::fflush(stderr);
  std::string user;
  if (!std::getline(std::cin, user) || user.empty()) return std::nullopt;
  return user;
}

std::optional<std::string> PasswordFromEnvironment() {
  const char* given = std::getenv("KELDA_PASSWORD");
  if (!given || !*given) return std::nullopt;
  return std::string(given);
}

// Whether a sign-in that failed with `status` may pass when tried again: the service could not be reached,
// failed for a passing reason (HTTP 5xx, 429, a cut or unreadable answer). A refused password, an unknown
// user and the client's own errors are final.
bool PassingSignInFailure(int status) {
  if (status == kErrBadJson) return true;
  if (status <= 0 || status >= 100) return false;
  // The login answer carries only libcurl's code; an HTTP error without its status is taken as passing, as
  // the transport's classification takes it.
  return ClassifyTransfer(TransferOutcome{status}).action == RetryAction::kRetry;
}

// Sleeps for `pause` in short steps; true as soon as the user interrupts.
bool WaitUnlessInterrupted(std::chrono::milliseconds pause) {
  const auto until = std::chrono::steady_clock::now() + pause;
  while (!Interrupted()) {
    const auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::milliseconds(0)) return false;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(100)));
  }
  return true;
}

int SignIn(Cli& cli, const std::string& user, const std::string& password, bool remember) {
  std::optional<ValueList> answer;
  Poco::JSON::Object::Ptr result;
  int status = -1;
  // Every command starts with a sign-in, so a passing failure of the service must not fail the command: it
  // is tried again under the same policy as the engine's requests, and Ctrl-C ends the waiting.
  RunWithRetry(
      RetryPolicy{}, WaitUnlessInterrupted,
      [&] {
        answer = cli.call(
            "login", {Arg(user), Arg(password), ScriptValue::Boolean(true), ScriptValue::Boolean(remember)});
        result = answer && !answer->empty() ? ParseJsonObject((*answer)[0].text()) : nullptr;
        status = result ? JsonMemberCount(*result, "status").value_or(-1) : -1;
        return status;
      },
      [](int code) {
        return RetryDecision{code != 0 && PassingSignInFailure(code) ? RetryAction::kRetry
                                                                     : RetryAction::kDone};
      });
  if (Interrupted()) return InterruptedExitCode();
  if (!answer || answer->empty()) return Fail("sign-in did not answer");
  if (status != 0) {
    std::string message = answer->size() > 1 ? (*answer)[1].text() : std::string();
    if (message.empty() && result) message = JsonMemberText(*result, "message").value_or("");
    return Fail("sign-in as " + user + " failed" + (message.empty() ? "" : ": " + message));
  }
  return kExitDone;
}

bool SaveRecord(Cli& cli, const Poco::JSON::Object& record) {
  const auto answer = cli.call("hostSaveSignIn", {Arg(JsonString(record))});
  return answer && !answer->empty() && (*answer)[0].is(ScriptValue::Kind::Boolean) && (*answer)[0].boolean();
}

std::optional<HostState> StateOfHost(Cli& cli, const char* call = "hostState") {
  const auto answer = cli.call(call, {});
  if (!answer || answer->empty()) return std::nullopt;
  return HostStateOfJson((*answer)[0].text());
}

}  // namespace

std::optional<SavedSignIn> LastSignIn(Cli& cli) {
  const ScriptValue history = cli.result("getHisLogin");
  const auto answer = ParseJsonObject(history.is(ScriptValue::Kind::Text) ? history.text() : std::string());
  if (!answer) return std::nullopt;
  const auto users = answer->getArray("HisUser");
  if (!users) return std::nullopt;
  for (std::size_t i = 0; i < users->size(); ++i) {
    const auto row = users->getObject(static_cast<unsigned>(i));
    if (!row || !JsonMemberFlag(*row, "bLastLoginUser")) continue;
    SavedSignIn saved;
    saved.user = JsonMemberText(*row, "strUserName").value_or("");
    saved.password = JsonMemberText(*row, "strPassword").value_or("");
    saved.active = JsonMemberFlag(*row, "bAutoLogin");
    saved.record = row;
    return saved;
  }
  return std::nullopt;
}

int Login(Cli& cli) {
  const auto saved = LastSignIn(cli);
  std::string user = cli.request().user;
  if (user.empty() && saved) user = saved->user;
  if (user.empty()) {
    auto typed = PromptUser();
    if (!typed) return Fail("login needs a user name", kExitUsage);
    user = *typed;
  }
  std::string password;
  bool fromKeyring = false;
  if (auto given = PasswordFromEnvironment()) {
    password = *given;
  } else if (saved && saved->user == user && !saved->password.empty()) {
    password = saved->password;
    fromKeyring = true;
  } else if (auto typed = PromptPassword(user)) {
    password = *typed;
  } else {
    return Fail("no password: set KELDA_PASSWORD or run at a terminal");
  }
  // A password taken from the keyring stays remembered; --remember keeps a new one.
  const bool remember = cli.request().remember || fromKeyring;
  const int code = SignIn(cli, user, password, remember);
  if (code != kExitDone) return code;
  // As the page does after a sign-in: the record makes this the user later commands sign in as, keeping the
  // settings an earlier record of the user had.
  Poco::JSON::Object record(Poco::JSON_PRESERVE_KEY_ORDER);
  if (saved && saved->user == user) record = *saved->record;
  record.set("strUserName", user);
  record.set("strPassword", remember ? password : std::string());
  record.set("bSavePass", remember);
  record.set("bAutoLogin", true);
  if (!SaveRecord(cli, record)) return Fail("cannot save the sign-in record");
  if (cli.request().remember) {
    const auto kept = LastSignIn(cli);
    if (!kept || kept->password.empty())
      std::fprintf(stderr, "no keyring is running; the password is not remembered\n");
  }
  Note("signed in as %s\n", user.c_str());
  return kExitDone;
}

int Logout(Cli& cli) {
  const auto saved = LastSignIn(cli);
  if (!saved) {
    Note("not signed in\n");
    return kExitDone;
  }
  // The record keeps the user's settings; only the session, and with --forget the password, go.
  Poco::JSON::Object record = *saved->record;
  record.set("bAutoLogin", false);
  const bool forget = cli.request().forget;
  if (forget) {
    record.set("bSavePass", false);
    record.set("strPassword", std::string());
  }
  if (!SaveRecord(cli, record)) return Fail("cannot save the sign-in record");
  // One sign-in serves every front end of the user, so signing out ends it for all of them.
  cli.call("hostSignOut", {});
  Note("signed out %s%s\n", saved->user.c_str(), forget ? "; the remembered password is gone" : "");
  return kExitDone;
}

int SignInFromSaved(Cli& cli, SignInNeed need) {
  const auto state = StateOfHost(cli);
  const auto saved = LastSignIn(cli);
  // The engine host's sign-in serves every front end, whichever signed in.
  if (state && state->signedIn && (!saved || saved->user == state->user)) return kExitDone;
  if (!saved || !saved->active) return Fail("not signed in; run kelda-cli login first");
  if (need == SignInNeed::kTasks) {
    // Reading the user's own tasks needs no service: they open from the saved sign-in.
    const auto opened = StateOfHost(cli, "hostOpenSaved");
    if (!opened || opened->tasksOf.empty()) return Fail("cannot open the tasks of " + saved->user);
    return kExitDone;
  }
  std::string password;
  if (auto given = PasswordFromEnvironment())
    password = *given;
  else if (!saved->password.empty())
    password = saved->password;
  else if (auto typed = PromptPassword(saved->user))
    password = *typed;
  else
    return Fail("no password for " + saved->user +
                ": set KELDA_PASSWORD, run at a terminal, or sign in with kelda-cli login --remember");
  return SignIn(cli, saved->user, password, !saved->password.empty() && password == saved->password);
}

}  // namespace kelda::cli
