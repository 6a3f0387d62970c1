#pragma once

#include <Poco/JSON/Object.h>

#include <optional>
#include <string>

namespace kelda {

// Why a newDownTask parameter cannot make a task that runs and stores its work where it says; nothing when
// it can. A value of the wrong type or out of range refuses the whole call rather than being dropped, since a
// dropped value turns into a task that "completes" having done nothing.
std::optional<std::string> NewTaskParamFault(const Poco::JSON::Object& param);

// The lexically normal form of a task's destination, or nothing with the reason: the path must be absolute,
// name a file and have no ".." segment, so that it cannot land in the working folder or climb out of the
// folder the user chose.
std::optional<std::string> NormalTaskPath(const std::string& path, std::string& errorText);

}  // namespace kelda
