#pragma once

#include <functional>

namespace kelda {

// Asks whether the engine wants its loops to end (the task manager's exit event or exit flag). Row loops of
// the storage layer call it before each row; an empty signal never stops.
using StopSignal = std::function<bool()>;

}  // namespace kelda
