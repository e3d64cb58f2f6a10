#pragma once

#include "device_link/Frames.h"

class TSerialPort;

// Whatever frames are handed to on their way out: the main window in the program, a
// recorder in tests.
class FrameSink {
  public:
    virtual ~FrameSink() = default;
    // Returns false, writing nothing, while there is no open port; false too when the
    // line did not take the whole frame.
    virtual bool SendFrame(const unsigned char* bytes, int length) = 0;
    // How many times the line has been lost so far; a change while frames of one message
    // go out means the rest of that message must not follow.
    virtual unsigned LinkLosses() const { return 0; }
};

// The one path by which frames reach the line: written through the port while it is open,
// dropped (false) while it is closed. True only when the line took every byte.
bool SendFrame(TSerialPort& port, const unsigned char* bytes, int length);

// What every sender does: hand the frame over, then hold the thread for the pause the
// controller needs, whether or not the frame went out.
void SendAndPause(FrameSink& sink, const Frame& frame);
