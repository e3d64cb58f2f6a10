#include "app/Globals.h"

#include "device_link/PortList.h"

using device_link::PortDisplayName;
using device_link::TSerialPort;

namespace {

TPortNames MakePortNames() {
    TPortNames names;
    for (int n = 0; n < kPortNameCount; ++n) {
        names[n] = PortDisplayName(n + 1);
    }
    return names;
}

}  // namespace

// Keep these three in this order: construction follows it, destruction reverses it.
TSerialPort SerialPort;
TTextTable TextTable;
const TPortNames PortNames = MakePortNames();
