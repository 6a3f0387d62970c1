/*
 * Carries what the web process needs from the window's process and dispatches the work it sends
 * back. LocalState travels as a "(sssssb)" GVariant; RunLocalRequest decodes "kelda:" message
 * names and checks value types before calling a local member. PendingRequests queues forwarded
 * page calls: Add on forwarding, Answer when an answer message arrives, Ran once the command
 * returns, and ReleaseAll when the page is gone. Every path takes a request out of the queue
 * before calling its reply, so each reply runs at most once.
 */
#include "desktop/window_requests.h"

#include <algorithm>
#include <utility>

namespace kelda {

// The field order here must match the one LocalStateOfVariant reads: five texts, then the boolean.
GVariant* VariantOfLocalState(const LocalState& state) {
  return g_variant_new("(sssssb)", state.iniInfo.c_str(), state.hisLogin.c_str(), state.exeParDir.c_str(),
                       state.adapterInfo.c_str(), state.dataRoot.c_str(), state.autoRun ? TRUE : FALSE);
}

bool LocalStateOfVariant(GVariant* data, LocalState& state) {
  // The type is checked first because g_variant_get needs data of exactly this type; on false,
  // state is left untouched.
  if (!data || !g_variant_is_of_type(data, G_VARIANT_TYPE("(sssssb)"))) return false;
  const char* texts[5] = {};
  gboolean autoRun = FALSE;
  // "&s" borrows each string from the variant, so they are copied into state before the variant
  // can go.
  g_variant_get(data, "(&s&s&s&s&sb)", &texts[0], &texts[1], &texts[2], &texts[3], &texts[4], &autoRun);
  state.iniInfo = texts[0];
  state.hisLogin = texts[1];
  state.exeParDir = texts[2];
  state.adapterInfo = texts[3];
  state.dataRoot = texts[4];
  state.autoRun = autoRun != FALSE;
  return true;
}

std::string LocalRequestName(std::string_view member) {
  return std::string(kLocalRequestPrefix) + std::string(member);
}

namespace {

bool Typed(const ValueList& values, std::string_view types) {
  if (values.size() != types.size()) return false;
  for (std::size_t i = 0; i < types.size(); ++i) {
    // One type letter per value: 'b' wants a boolean, any other letter a text, so "tt" needs
    // exactly two texts.
    const ScriptValue::Kind kind = types[i] == 'b' ? ScriptValue::Kind::Boolean : ScriptValue::Kind::Text;
    if (!values[i].is(kind)) return false;
  }
  return true;
}

}  // namespace

bool RunLocalRequest(LocalMembers& local, std::string_view name, const ValueList& values) {
  // A name shorter than the prefix only yields a shorter view here and fails the comparison.
  if (name.substr(0, kLocalRequestPrefix.size()) != kLocalRequestPrefix) return false;
  const std::string_view member = name.substr(kLocalRequestPrefix.size());
  if (member == "openUrl" && Typed(values, "t")) {
    local.OpenUrl(values[0].text());
  } else if (member == "openFolder" && Typed(values, "t")) {
    local.OpenFolder(values[0].text());
  } else if (member == "openFile" && Typed(values, "tt")) {
    local.OpenFile(values[0].text(), values[1].text());
  } else if (member == "deleteFile" && Typed(values, "t")) {
    local.DeleteFile(values[0].text());
  } else if (member == "log" && Typed(values, "t")) {
    local.Log(values[0].text());
  } else if (member == "setAutoRun" && Typed(values, "b")) {
    local.SetAutoRun(values[0].boolean());
  } else if (member == "getDownTaskFilePath" && Typed(values, "t")) {
    // The path was answered in the page; the user's folder is made here.
    local.GetDownTaskFilePath(values[0].text());
  } else {
    // An unknown member, or a known one with wrong value types, reaches here without any member
    // being called.
    return false;
  }
  return true;
}

bool AnswersAfterReturning(std::string_view name) {
  return name == "exportTaskData" || name == "downloadExApp";
}

uint64_t PendingRequests::Add(const std::string& name, Reply reply) {
  // Ids start at 1 and rise by one per Add; pushing at the back keeps the deque oldest first,
  // which Answer's front-first search relies on.
  m_requests.push_back(Request{++m_lastId, name, std::move(reply)});
  return m_lastId;
}

bool PendingRequests::Answer(const std::string& name, const ValueList& values) {
  auto found = std::find_if(m_requests.begin(), m_requests.end(),
                            [&name](const Request& request) { return request.name == name; });
  if (found == m_requests.end()) return false;
  // The reply is moved out and its entry erased before it is called, so a reply that adds or
  // answers requests never works on a stale iterator.
  Reply reply = std::move(found->reply);
  m_requests.erase(found);
  if (reply) reply(&values);
  return true;
}

void PendingRequests::Ran(uint64_t id) {
  auto found = std::find_if(m_requests.begin(), m_requests.end(),
                            [id](const Request& request) { return request.id == id; });
  if (found == m_requests.end()) return;
  // These requests stay queued until Answer delivers their answer from the worker.
  if (AnswersAfterReturning(found->name)) return;
  Reply reply = std::move(found->reply);
  m_requests.erase(found);
  if (reply) reply(nullptr);
}

void PendingRequests::ReleaseAll() {
  std::deque<Request> requests;
  // Swapping first means requests a reply adds land in the emptied member and stay pending,
  // instead of growing the list being walked.
  requests.swap(m_requests);
  for (Request& request : requests)
    if (request.reply) request.reply(nullptr);
}

}  // namespace kelda
