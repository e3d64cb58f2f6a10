#include "device_link/FrameSender.h"

#include <algorithm>

#include "device_link/Serialport.h"
#include "device_link/Trace.h"
#include "platform/Sleep.h"

namespace device_link {

void FrameSink::Pause(unsigned milliseconds) {
    platform::Sleep(milliseconds);
}

bool SendFrame(TSerialPort& port, const unsigned char* bytes, int length) {
    const int whole = bytes != nullptr ? std::max(length, 0) : 0;
    if (!port.IsOpened()) {
        // The window drops frames quietly while closed; the trace is where that shows.
        if (TraceOn()) {
            Trace("frame " + HexBytes(bytes, whole) + ": not sent, the port is closed");
        }
        return false;
    }
    // Nothing is retried: the controller never answers, so there is nothing a retry could
    // be checked against, and a late tail would be read as a frame of its own.
    return port.SendData(reinterpret_cast<const char*>(bytes), length) == whole;
}

bool PortSink::SendFrame(const unsigned char* bytes, int length) {
    failed_ = failed_ || !device_link::SendFrame(port_, bytes, length);
    if (!failed_ && written_) {
        written_(std::span<const unsigned char>(bytes, static_cast<std::size_t>(length)));
    }
    return !failed_;
}

LineAnswer SendAndPause(FrameSink& sink, const Frame& frame) {
    sink.SendFrame(frame.data(), frame.length());
    sink.Pause(frame.PauseMs());
    return sink.AnswerAfterFrame();
}

}  // namespace device_link
