// The trace: each frame, its outcome and a failure's errno on standard error, only when
// asked for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device_link/FrameSender.h"
#include "device_link/Serialport.h"
#include "device_link/Trace.h"
#include "support/PortsDir.h"
#include "support/PseudoTerminal.h"

using device_link::kControllerBaudRate;
using device_link::SendFrame;
using device_link::Trace;
using device_link::TSerialPort;

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// What a short session on a line prints, ending with the wall hanging up.
std::string Session(bool traced) {
    testing_support::PseudoTerminal wall;
    testing_support::PortsDir ports;
    ports.Link("com1", wall.SlavePath());
    device_link::SetTraceOn(traced);
    CaptureStderr();
    {
        TSerialPort port;
        port.Open(7, kControllerBaudRate);  // not in the map
        port.Open(1, kControllerBaudRate);
        const unsigned char frame[] = {0xFF, 0x08, 0x3B, 0x01, 0x00, 0x78, 0x79, 0xFF};
        port.SendData(reinterpret_cast<const char*>(frame), 8);
        wall.HangUp();
        port.SendData(reinterpret_cast<const char*>(frame), 8);
        // The port closed itself on the loss; the window's next frame goes nowhere.
        SendFrame(port, frame, 8);
    }
    device_link::SetTraceOn(false);
    return GetCapturedStderr();
}

TEST(Trace, TellsEachFrameItsOutcomeAndTheErrnoOfAFailure) {
    const std::string text = Session(true);
    for (const std::string& line : std::vector<std::string>{
             ": open COM7: no such port\n",
             ": frame FF 08 3B 01 00 78 79 FF: written\n",
             ": frame FF 08 3B 01 00 78 79 FF: byte 1 of 8 failed: errno 5 (Input/output "
             "error); port lost\n",
             ": frame FF 08 3B 01 00 78 79 FF: not sent, the port is closed\n",
         }) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
    }
}

TEST(Trace, IsSilentUnlessAskedFor) {
    EXPECT_EQ(Session(false), "");
}

}  // namespace
