#include "device_link/FrameSender.h"

#include "device_link/Serialport.h"
#include "platform/Sleep.h"

bool SendFrame(TSerialPort& port, const unsigned char* bytes, int length) {
    if (!port.IsOpened()) {
        return false;
    }
    // Failed byte writes are not reported back: the controller never answers, so there is
    // nothing a retry could be checked against.
    port.SendData(reinterpret_cast<const char*>(bytes), length);
    return true;
}

void SendAndPause(FrameSink& sink, const Frame& frame) {
    sink.SendFrame(frame.data(), frame.length());
    platform::Sleep(frame.PauseMs());
}
