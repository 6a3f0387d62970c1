#pragma once

#include <json/json.h>

#include <string>
#include <vector>

#include "support/sample_service.h"
#include "support/sandbox.h"

namespace kelda::test {

// Runs kelda-bridge as a child process over one data folder against a sample service, feeding it a script of
// calls and reading back its lines, as a page or an automation script would.
class BridgeSession {
 public:
  BridgeSession(const Sandbox& sandbox, const SampleService& service)
      : m_sandbox(sandbox), m_service(service) {}

  struct Output {
    int exitCode = -1;
    std::vector<Json::Value> lines;
    std::string err;

    // The values of every answer of that name, in the order sent.
    std::vector<Json::Value> answers(const std::string& name) const {
      std::vector<Json::Value> found;
      for (const auto& line : lines)
        if (line.isMember("answer") && line["answer"].asString() == name) found.push_back(line["values"]);
      return found;
    }
    std::vector<Json::Value> results(const std::string& name) const {
      std::vector<Json::Value> found;
      for (const auto& line : lines)
        if (line.isMember("call") && line["call"].asString() == name) found.push_back(line["result"]);
      return found;
    }
  };

  // One call line: {"call": name, "args": args}.
  static std::string Call(const std::string& name, const Json::Value& args) {
    Json::Value line;
    line["call"] = name;
    line["args"] = args;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, line);
  }
  static Json::Value Callback() {
    Json::Value cb;
    cb["callback"] = true;
    return cb;
  }
  static std::string Login(const std::string& user, const std::string& password) {
    Json::Value args(Json::arrayValue);
    args.append(user);
    args.append(password);
    args.append(false);
    args.append(false);
    args.append(Callback());
    return Call("login", args);
  }
  // A call whose arguments are some texts or integers followed by a callback.
  static std::string WithCallback(const std::string& name, std::vector<Json::Value> values) {
    Json::Value args(Json::arrayValue);
    for (auto& v : values) args.append(v);
    args.append(Callback());
    return Call(name, args);
  }

  Output Run(const std::vector<std::string>& calls) const {
    std::string input;
    for (const auto& call : calls) input += call + "\n";
    // The engine lock lives in the runtime folder; each test keeps its own.
    auto result = runProcess({"env", "XDG_RUNTIME_DIR=" + m_sandbox.folderText(), KELDA_BRIDGE_PATH,
                              "--data-dir", m_sandbox.folderText() + "data", "--open-api",
                              m_service.openApiUrl(), "--download-service", m_service.downloadServiceUrl()},
                             input);
    Output output;
    output.exitCode = result.exitCode;
    output.err = result.err;
    Json::CharReaderBuilder builder;
    size_t start = 0;
    while (start < result.out.size()) {
      size_t end = result.out.find('\n', start);
      if (end == std::string::npos) end = result.out.size();
      const std::string text = result.out.substr(start, end - start);
      start = end + 1;
      if (text.empty()) continue;
      Json::Value value;
      std::string errors;
      std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
      if (reader->parse(text.data(), text.data() + text.size(), &value, &errors))
        output.lines.push_back(value);
    }
    return output;
  }

 private:
  const Sandbox& m_sandbox;
  const SampleService& m_service;
};

inline Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  reader->parse(text.data(), text.data() + text.size(), &value, &errors);
  return value;
}

}  // namespace kelda::test
