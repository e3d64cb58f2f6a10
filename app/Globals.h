#pragma once

#include <array>
#include <string>

#include "app/TextTable.h"
#include "device_link/Serialport.h"
#include "platform/SerialDeviceMap.h"

using device_link::TSerialPort;

// The process-wide objects. They are defined together so that they come to life in this
// order and are taken down in the reverse one: the port last, so that it is closed after
// both windows are gone.

// The one serial port of the program.
extern TSerialPort SerialPort;

// The texts of both languages.
extern TTextTable TextTable;

// "COM1" to "COM256": entry n names port n + 1.
inline constexpr int kPortNameCount = platform::kLastPortNumber;
using TPortNames = std::array<std::string, kPortNameCount>;
extern const TPortNames PortNames;
