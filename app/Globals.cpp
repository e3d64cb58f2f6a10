#include "app/Globals.h"

namespace {

TPortNames MakePortNames() {
    TPortNames names;
    for (int n = 0; n < kPortNameCount; ++n) {
        names[n] = "COM" + std::to_string(n + 1);
    }
    return names;
}

}  // namespace

// Keep these three in this order: construction follows it, destruction reverses it.
TSerialPort SerialPort;
TTextTable TextTable;
const TPortNames PortNames = MakePortNames();
