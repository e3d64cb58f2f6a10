#pragma once

#include <functional>
#include <span>

#include "device_link/Frames.h"

namespace device_link {

class TSerialPort;

// A sink's answer after each frame of a message (a caption's chunks, a script's commands):
// whether the rest may follow. The one way every sender is told that the line failed.
enum class LineAnswer { GoOn, Stop };

// Whatever frames are handed to on their way out: the main window in the program, the port
// of lcdwall-send, the holder's line, a recorder in tests. Each sink also takes the pause
// after a frame its own way, so that no sender needs to know how a program waits.
class FrameSink {
  public:
    virtual ~FrameSink() = default;
    // Returns false, writing nothing, while there is no open port; false too when the
    // line did not take the whole frame.
    virtual bool SendFrame(const unsigned char* bytes, int length) = 0;
    // The gap the controller needs after the frame handed over last. Returns no sooner
    // than `milliseconds` unless the sink knows nothing more will follow (a stop asked
    // for, a unit cut). By default the thread sleeps through platform::Sleep, which the
    // window program routes through its live pause.
    virtual void Pause(unsigned milliseconds);
    // Asked once the frame handed over last has had its pause: Stop when the line failed
    // since that frame began, so that nothing more of the message is sent or waited for.
    virtual LineAnswer AnswerAfterFrame() const { return LineAnswer::GoOn; }
};

// The one path by which frames reach the line: written through the port while it is open,
// dropped (false) while it is closed. True only when the line took every byte.
bool SendFrame(TSerialPort& port, const unsigned char* bytes, int length);

// A port as a sink: once the line has not taken a frame whole (a refused or late write, a
// lost device that closed the port), it answers Stop, so that the rest of the message
// neither goes out nor waits out its pauses on a dead line.
class PortSink : public FrameSink {
  public:
    // Told of every frame the line took whole, and of no other: what a holder keeps as
    // the wall's state.
    using Written = std::function<void(std::span<const unsigned char> frame)>;
    explicit PortSink(TSerialPort& port, Written written = {})
        : port_(port), written_(std::move(written)) {}
    bool SendFrame(const unsigned char* bytes, int length) override;
    LineAnswer AnswerAfterFrame() const override {
        return failed_ ? LineAnswer::Stop : LineAnswer::GoOn;
    }
    bool Failed() const { return failed_; }

  private:
    TSerialPort& port_;
    Written written_;
    bool failed_ = false;
};

// What every sender does: hand the frame over, have the sink take the pause the controller
// needs, whether or not the frame went out, and pass on the sink's answer.
LineAnswer SendAndPause(FrameSink& sink, const Frame& frame);

}  // namespace device_link
