#pragma once

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>

#include <optional>
#include <string>

namespace kelda {

// The text form of a JSON value that came from the page or a peer: a string as it stands, a number or a
// boolean in its JSON spelling. Null, objects and arrays have no text form, so a field fed from them keeps
// its default.
std::optional<std::string> JsonText(const Poco::Dynamic::Var& value);

// A member's text form; nothing when the member is absent or has no text form.
std::optional<std::string> JsonMemberText(const Poco::JSON::Object& object, const std::string& key);

}  // namespace kelda
