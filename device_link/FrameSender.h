#pragma once

#include "device_link/Frames.h"

class TSerialPort;

// Whatever frames are handed to on their way out: the main window in the program, a
// recorder in tests.
class FrameSink {
  public:
    virtual ~FrameSink() = default;
    // Returns false, writing nothing, while there is no open port.
    virtual bool SendFrame(const unsigned char* bytes, int length) = 0;
};

// The one path by which frames reach the line: written through the port while it is open,
// dropped (false) while it is closed.
bool SendFrame(TSerialPort& port, const unsigned char* bytes, int length);

// What every sender does: hand the frame over, then hold the thread for the pause the
// controller needs, whether or not the frame went out.
void SendAndPause(FrameSink& sink, const Frame& frame);
