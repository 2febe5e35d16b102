// Where the accessibility bus is, looked up as libatspi looks it up.
#pragma once

#include <string>

namespace plat {

// The address that the session bus gives for the accessibility bus (starting its launcher where
// that is how the session starts it), or "" when there is no session bus or no answer.
std::string accessibilityBusFromSession();

// The accessibility bus address in libatspi's order (AT_SPI_BUS_ADDRESS, the root window's
// AT_SPI_BUS, the session bus), looked up once; "" when there is none.
const std::string& atspiBusAddress();

}  // namespace plat
