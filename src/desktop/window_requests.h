#pragma once

#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "bridge/local_members.h"
#include "bridge/script_value.h"

namespace kelda {

// What the page's synchronous local members read, kept by the window's process and copied to the web
// process, which holds no keyring, configuration or autostart folder of its own. Sent at the web process's
// start and again whenever it changes.
struct LocalState {
  std::string iniInfo;
  std::string hisLogin;
  std::string exeParDir;
  std::string adapterInfo;
  // The data root the task databases' paths hang off.
  std::string dataRoot;
  bool autoRun = false;
};

// The message that carries a new LocalState to the web process. Names that start with "kelda:" cannot be
// script names, so no page call forwarded by name is ever taken for one of them.
inline constexpr const char* kLocalStateMessage = "kelda:state";
// The reply to a forwarded call whose command gave no answer: the web process lets the request go.
inline constexpr const char* kNoAnswerMessage = "kelda:none";
// The prefix of the local members' work the web process hands to the window's process ("kelda:openUrl").
inline constexpr std::string_view kLocalRequestPrefix = "kelda:";

// "(sssssb)" and back; false for data of another form.
GVariant* VariantOfLocalState(const LocalState& state);
bool LocalStateOfVariant(GVariant* data, LocalState& state);

// The message name of local member `member`'s work.
std::string LocalRequestName(std::string_view member);

// Does the work of one local member the web process asked for by message `name` with `values`, on the
// window's local members. The web process is not trusted: only the members that work on files, programs and
// the autostart entry are taken, each with the value types of its signature. False, and nothing done, for
// anything else.
bool RunLocalRequest(LocalMembers& local, std::string_view name, const ValueList& values);

// The forwarded calls of the page that wait for their answer, by member name, oldest first. Each is answered
// exactly once: with the first answer of its name that comes while it is the oldest, or with no answer once
// its command has run without answering. The commands that answer from a worker thread after they return
// keep their requests until that answer. Main thread only.
class PendingRequests {
 public:
  // Called once with the answer's values, or with null for no answer.
  using Reply = std::function<void(const ValueList* values)>;

  uint64_t Add(const std::string& name, Reply reply);
  // Answers the oldest request named `name`; false when none waits (the answer is dropped).
  bool Answer(const std::string& name, const ValueList& values);
  // The command of request `id` has returned.
  void Ran(uint64_t id);
  // Lets every request go without an answer (the page is gone).
  void ReleaseAll();
  std::size_t size() const { return m_requests.size(); }

 private:
  struct Request {
    uint64_t id = 0;
    std::string name;
    Reply reply;
  };
  std::deque<Request> m_requests;
  uint64_t m_lastId = 0;
};

// Whether the command `name` sends its answer from a worker thread after it has returned.
bool AnswersAfterReturning(std::string_view name);

}  // namespace kelda
