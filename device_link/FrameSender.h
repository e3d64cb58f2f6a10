#pragma once

#include "device_link/Frames.h"

class TSerialPort;

// A sink's answer after each frame of a message (a caption's chunks, a script's commands):
// whether the rest may follow. The one way every sender is told that the line failed.
enum class LineAnswer { GoOn, Stop };

// Whatever frames are handed to on their way out: the main window in the program, the port
// of lcdwall-send, a recorder in tests.
class FrameSink {
  public:
    virtual ~FrameSink() = default;
    // Returns false, writing nothing, while there is no open port; false too when the
    // line did not take the whole frame.
    virtual bool SendFrame(const unsigned char* bytes, int length) = 0;
    // Asked once the frame handed over last has had its pause: Stop when the line failed
    // since that frame began, so that nothing more of the message is sent or waited for.
    virtual LineAnswer AnswerAfterFrame() const { return LineAnswer::GoOn; }
};

// The one path by which frames reach the line: written through the port while it is open,
// dropped (false) while it is closed. True only when the line took every byte.
bool SendFrame(TSerialPort& port, const unsigned char* bytes, int length);

// What every sender does: hand the frame over, hold the thread for the pause the
// controller needs, whether or not the frame went out, and pass on the sink's answer.
LineAnswer SendAndPause(FrameSink& sink, const Frame& frame);
