// Where the accessibility bus is, looked up as libatspi looks it up.
#pragma once

#include <string>

namespace plat {

// The address that the session bus gives for the accessibility bus (starting its launcher where
// that is how the session starts it), or "" when there is no session bus or no answer.
std::string accessibilityBusFromSession();

}  // namespace plat
