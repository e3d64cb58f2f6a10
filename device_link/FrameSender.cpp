#include "device_link/FrameSender.h"

#include <algorithm>

#include "device_link/Serialport.h"
#include "platform/Sleep.h"

bool SendFrame(TSerialPort& port, const unsigned char* bytes, int length) {
    if (!port.IsOpened()) {
        return false;
    }
    // Nothing is retried: the controller never answers, so there is nothing a retry could
    // be checked against, and a late tail would be read as a frame of its own.
    const int whole = bytes != nullptr ? std::max(length, 0) : 0;
    return port.SendData(reinterpret_cast<const char*>(bytes), length) == whole;
}

void SendAndPause(FrameSink& sink, const Frame& frame) {
    sink.SendFrame(frame.data(), frame.length());
    platform::Sleep(frame.PauseMs());
}
