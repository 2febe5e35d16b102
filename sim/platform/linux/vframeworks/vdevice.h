// Inside the virtual CoreSimulator: between its devices and screens (coresimulator.cpp) and their
// input services (device_services.cpp).
#pragma once

#include <cstdint>
#include <sstream>
#include <string>

// Takes one device option of the input services from the devices file; false when the option is
// not theirs. `rest` is the rest of the line, for an option that runs to its end.
bool vdevInputOption(void* device, const std::string& option, std::istringstream& rest);
// A filled black square of 15 x 15 pixels centred at the fractions (fx, fy) of the current screen.
void vdevDrawMark(void* device, double fx, double fy);
// Orientation values 1 and 2 show the screen upright (W x H), 3 turned a quarter clockwise and 4 a
// quarter counter-clockwise (H x W); the picture and its marks turn with it. Other values change
// nothing.
void vdevOrient(void* device, uint32_t value);
