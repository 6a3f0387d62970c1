#pragma once

#include <map>
#include <string>
#include <vector>

namespace kelda {

// A copy of the process environment, taken once by the application object and passed to everything that reads
// variables (settings, XDG folders, spawned programs), so tests can hand in an environment of their own
// instead of changing the process's. Immutable use is thread-safe; set() is for building one before sharing
// it.
class Environment {
 public:
  Environment() = default;
  explicit Environment(std::map<std::string, std::string> variables) : m_variables(std::move(variables)) {}

  // Snapshot of the running process's environment.
  static Environment fromProcess();

  // The variable's value; empty when it is unset.
  std::string get(const std::string& name) const;
  bool has(const std::string& name) const { return m_variables.count(name) != 0; }
  void set(const std::string& name, const std::string& value) { m_variables[name] = value; }
  void unset(const std::string& name) { m_variables.erase(name); }

  // "NAME=value" entries, the form execve takes.
  std::vector<std::string> entries() const;

  // The user's home folder without a trailing "/": $HOME, else the password database's entry; empty when
  // neither.
  std::string home() const;
  // $XDG_CONFIG_HOME when it is an absolute path, else home() + "/.config"; no trailing "/".
  std::string configHome() const;
  // $XDG_DATA_HOME when it is an absolute path, else home() + "/.local/share"; no trailing "/".
  std::string dataHome() const;

 private:
  std::map<std::string, std::string> m_variables;
};

}  // namespace kelda
