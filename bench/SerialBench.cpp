// What one frame costs on the line: an 8-byte frame through TSerialPort to a
// pseudo-terminal, until the far end has read it back. No pause after the frame.
#include <benchmark/benchmark.h>

#include "device_link/Serialport.h"
#include "support/PortsDir.h"
#include "support/PseudoTerminal.h"

using device_link::TSerialPort;

namespace {

void BM_SendCommandFrameToPty(benchmark::State& state) {
    testing_support::PseudoTerminal pty;
    testing_support::PortsDir ports;
    ports.Link("com1", pty.SlavePath());
    TSerialPort port;
    if (!port.Open(1, 115200)) {
        state.SkipWithError("the pseudo-terminal did not open as com1");
        return;
    }
    const char frame[8] = {'\xFF', '\x08', '\x3B', '\x01', '\x00', '\x78', '\x79', '\xFF'};
    for (auto _ : state) {
        const int sent = port.SendData(frame, sizeof frame);
        const auto echoed = pty.ReadExactly(sizeof frame);
        if (sent != 8 || echoed.size() != sizeof frame) {
            state.SkipWithError("the frame did not arrive whole");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sizeof frame));
}
BENCHMARK(BM_SendCommandFrameToPty)->Unit(benchmark::kMicrosecond);

// The connect button's cost: open and set up the line, then close.
void BM_OpenAndClosePty(benchmark::State& state) {
    testing_support::PseudoTerminal pty;
    testing_support::PortsDir ports;
    ports.Link("com1", pty.SlavePath());
    TSerialPort port;
    for (auto _ : state) {
        if (!port.Open(1, 115200)) {
            state.SkipWithError("the pseudo-terminal did not open as com1");
            break;
        }
        port.Close();
    }
}
BENCHMARK(BM_OpenAndClosePty)->Unit(benchmark::kMicrosecond);

}  // namespace
