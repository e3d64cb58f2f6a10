// TSerialPort's logic against a recording fake of the serial seam: what it asks of the
// platform, in which order, with which limits, and what it makes of failures.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "device_link/Serialport.h"
#include "platform/PosixSerialApi.h"
#include "platform/SerialApi.h"
#include "support/PortsDir.h"

using device_link::TSerialPort;

namespace {

using platform::LineSettings;
using platform::ReadResult;
using platform::ReadStatus;
using platform::WriteOutcome;
using Calls = std::vector<std::string>;

// Formats a byte as two uppercase hex digits, so a recorded write reads like "WriteByte 7 08
// 1000ms". The three-char buffer holds both digits and the terminator.
std::string Hex(unsigned char byte) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", byte);
    return text;
}

// Stands in for the platform seam. Each override appends one line to calls naming the method, the
// handle and its arguments, then answers from the public script fields. A test sets the script,
// drives TSerialPort, and compares calls with an expected list, order included.
class RecordingSerialApi final : public platform::SerialApi {
  public:
    // The script: what the platform answers.
    bool openSucceeds = true;
    // When false, GetLineSettings leaves the caller's settings untouched and returns false.
    bool getSucceeds = true;
    bool setSucceeds = true;
    // Copied out by a successful GetLineSettings. Tests compare it with what SetLineSettings later
    // receives.
    LineSettings driverSettings;
    // Each WriteByte takes the front outcome. Only Failed comes back with an errno (EIO); the
    // other outcomes carry 0.
    std::deque<WriteOutcome> writeOutcomes;  // Written once these run out
    // Every Drain answers with this. Only Failed carries ETIMEDOUT; Written and TimedOut carry 0.
    WriteOutcome drainOutcome = WriteOutcome::Written;
    // Serves two calls: BytesWaiting returns it as is, negative standing for a failure, and
    // WaitForInput reports input only while it is positive.
    int waiting = 0;
    // Each Read takes the front result. The buffer is never written, so tests check only the
    // returned counts and the calls.
    std::deque<ReadResult> readResults;  // Failed once these run out
    bool gone = false;                   // the device has hung up

    // The record.
    Calls calls;
    // Every settings value passed to SetLineSettings is kept, even when setSucceeds is false, so a
    // refused setting can still be inspected.
    std::vector<LineSettings> settingsWritten;

    // A failed open returns kNoSerialHandle with InUse and EBUSY. Successful opens get handles 7,
    // 8, 9 and so on, so the handle in a later call tells which open it came from.
    platform::OpenResult OpenDevice(const std::string& devicePath) override {
        calls.push_back("OpenDevice " + devicePath);
        if (!openSucceeds) {
            return {platform::kNoSerialHandle, {platform::OpenFailure::InUse, EBUSY}};
        }
        return {nextHandle_++, {}};
    }
    bool GetLineSettings(platform::SerialHandle h, LineSettings& settings) override {
        calls.push_back("GetLineSettings " + std::to_string(h));
        if (getSucceeds) {
            settings = driverSettings;
        }
        return getSucceeds;
    }
    // The record carries baud, byte size and raw or cooked, for example "SetLineSettings 7 115200
    // baud 8 bits raw".
    bool SetLineSettings(platform::SerialHandle h, const LineSettings& settings) override {
        calls.push_back("SetLineSettings " + std::to_string(h) + " " +
                        std::to_string(settings.baudRate) + " baud " +
                        std::to_string(settings.byteSize) + " bits" +
                        (settings.raw ? " raw" : " cooked"));
        settingsWritten.push_back(settings);
        return setSucceeds;
    }
    // Any queue choice other than Both is recorded as "input".
    void Purge(platform::SerialHandle h, platform::PurgeQueues queues) override {
        calls.push_back("Purge " + std::to_string(h) +
                        (queues == platform::PurgeQueues::Both ? " both" : " input"));
    }
    // The per-byte wait is part of the record, so tests pin the limit each byte is given.
    platform::WriteResult WriteByte(platform::SerialHandle h, unsigned char byte,
                                    int waitMs) override {
        calls.push_back("WriteByte " + std::to_string(h) + " " + Hex(byte) + " " +
                        std::to_string(waitMs) + "ms");
        if (writeOutcomes.empty()) {
            return WriteOutcome::Written;
        }
        const WriteOutcome outcome = writeOutcomes.front();
        writeOutcomes.pop_front();
        return {outcome, outcome == WriteOutcome::Failed ? EIO : 0};
    }
    platform::WriteResult Drain(platform::SerialHandle h, int limitMs) override {
        calls.push_back("Drain " + std::to_string(h) + " " + std::to_string(limitMs) + "ms");
        return {drainOutcome, drainOutcome == WriteOutcome::Failed ? ETIMEDOUT : 0};
    }
    // Reports whatever gone holds, which a test flips to simulate a hang-up.
    bool HasGone(platform::SerialHandle h) override {
        calls.push_back("HasGone " + std::to_string(h));
        return gone;
    }
    void ClosePort(platform::SerialHandle h) override {
        calls.push_back("ClosePort " + std::to_string(h));
    }
    int BytesWaiting(platform::SerialHandle h) override {
        calls.push_back("BytesWaiting " + std::to_string(h));
        return waiting;
    }
    bool WaitForInput(platform::SerialHandle h, int limitMs) override {
        calls.push_back("WaitForInput " + std::to_string(h) + " " + std::to_string(limitMs) + "ms");
        return waiting > 0;
    }
    // The data pointer is ignored; only the requested count is recorded.
    ReadResult Read(platform::SerialHandle h, void*, int count) override {
        calls.push_back("Read " + std::to_string(h) + " " + std::to_string(count));
        if (readResults.empty()) {
            return {ReadStatus::Failed, 0};
        }
        const ReadResult result = readResults.front();
        readResults.pop_front();
        return result;
    }

  private:
    // Advances only on a successful open, so a failed open uses up no handle number.
    platform::SerialHandle nextHandle_ = 7;
};

// A port opened on device /dev/fake3 (handle 7), with the calls of the open forgotten.
struct OpenedPort {
    // Clears the open's calls, so a test's expected list starts with the calls it makes itself.
    OpenedPort() {
        EXPECT_TRUE(port.OpenDevice("/dev/fake3", 115200));
        api.calls.clear();
    }
    // api is declared before port, so it is built first and destroyed after port. The closing
    // calls made when port is destroyed are therefore still recorded.
    RecordingSerialApi api;
    TSerialPort port{api};
};

// The full call sequence of one successful open on a fresh fake: open the device, read its
// settings, write raw 8-bit settings at the requested baud, then purge both queues.
const Calls kOpenOfPortThree = {"OpenDevice /dev/fake3", "GetLineSettings 7",
                                "SetLineSettings 7 115200 baud 8 bits raw", "Purge 7 both"};

TEST(SerialPortFakeTest, OpenSetsUpTheLineAndKeepsTheDriversOtherSettings) {
    RecordingSerialApi api;
    TSerialPort port(api);
    api.driverSettings.baudRate = 9600;
    api.driverSettings.byteSize = 7;
    // Parity, two stop bits, hardware flow control, 7-bit characters, CR translation and XON flow.
    // None of these is set by the port, so the whole record must pass through unchanged.
    termios driver{};
    driver.c_cflag = PARENB | PARODD | CSTOPB | CRTSCTS | CS7;
    driver.c_iflag = ICRNL | IXON;
    driver.c_cc[VSTART] = 0x11;
    api.driverSettings.driver = platform::ToDriverRecord(driver);

    ASSERT_TRUE(port.OpenDevice("/dev/fake3", 115200));

    EXPECT_TRUE(port.IsOpened());
    EXPECT_EQ(api.calls, kOpenOfPortThree);
    ASSERT_EQ(api.settingsWritten.size(), 1u);
    // Whatever the port does not set goes back to the driver exactly as it came.
    EXPECT_TRUE(api.settingsWritten[0].driver == api.driverSettings.driver);
}

// A port already open accepts a second Open or OpenDevice, reports success, and asks nothing of
// the seam. The following send still goes to handle 7.
TEST(SerialPortFakeTest, OpenOnAnOpenPortKeepsItAsItIs) {
    OpenedPort opened;
    auto& [api, port] = opened;

    EXPECT_TRUE(port.Open(5, 9600));
    EXPECT_TRUE(port.OpenDevice("/dev/fake5", 9600));
    EXPECT_TRUE(api.calls.empty());

    const char byte = 0x42;
    port.SendData(&byte, 1);
    // Each byte is written with a 1000 ms limit, then the line is drained with a 5000 ms limit.
    EXPECT_EQ(api.calls, (Calls{"WriteByte 7 42 1000ms", "Drain 7 5000ms"}));
}

// Only com1, com12 and com256 are linked. Numbers without a link, such as 2, 0 and 257, must fail
// with NoSuchPort before the seam is asked anything, and must leave no device recorded.
TEST(SerialPortFakeTest, PortNumberReachesTheSeamAsTheDeviceTheMapGivesIt) {
    testing_support::PortsDir ports;
    ports.Link("com1", "/dev/null");
    ports.Link("com12", "/dev/zero");
    ports.Link("com256", "/dev/full");
    const struct {
        int number;
        const char* call;  // nullptr: the seam is not asked at all
    } cases[] = {{1, "OpenDevice /dev/null"},
                 {12, "OpenDevice /dev/zero"},
                 {256, "OpenDevice /dev/full"},
                 {2, nullptr},
                 {0, nullptr},
                 {257, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        // A fresh fake and port for each case, so calls start empty and handles restart at 7.
        RecordingSerialApi fresh;
        TSerialPort other(fresh);
        const bool opened = other.Open(c.number, 115200);
        if (c.call == nullptr) {
            EXPECT_FALSE(opened);
            EXPECT_TRUE(fresh.calls.empty());
            EXPECT_EQ(other.LastOpenFailure(), platform::OpenFailure::NoSuchPort);
            EXPECT_EQ(other.LastOpenDevice(), "");
        } else {
            EXPECT_TRUE(opened);
            ASSERT_FALSE(fresh.calls.empty());
            EXPECT_EQ(fresh.calls.front(), c.call);
            EXPECT_EQ(other.PortNumber(), c.number);
        }
    }
}

// Each case makes one step of the open fail. A device that did open must be closed (ClosePort 7)
// before the failure returns. The path tried stays available through LastOpenDevice.
TEST(SerialPortFakeTest, FailedOpenReleasesWhatItTookAndLeavesThePortClosed) {
    const struct {
        const char* what;
        bool open, get, set;
        Calls calls;
        platform::OpenFailure why;
    } cases[] = {
        {"device does not open",
         false,
         true,
         true,
         {"OpenDevice /dev/fake3"},
         platform::OpenFailure::InUse},
        {"line settings unreadable",
         true,
         false,
         true,
         {"OpenDevice /dev/fake3", "GetLineSettings 7", "ClosePort 7"},
         platform::OpenFailure::SettingsRefused},
        {"line settings refused",
         true,
         true,
         false,
         {"OpenDevice /dev/fake3", "GetLineSettings 7", "SetLineSettings 7 115200 baud 8 bits raw",
          "ClosePort 7"},
         platform::OpenFailure::SettingsRefused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingSerialApi fresh;
        fresh.openSucceeds = c.open;
        fresh.getSucceeds = c.get;
        fresh.setSucceeds = c.set;
        TSerialPort failing(fresh);

        EXPECT_FALSE(failing.OpenDevice("/dev/fake3", 115200));
        EXPECT_FALSE(failing.IsOpened());
        EXPECT_EQ(fresh.calls, c.calls);
        EXPECT_EQ(failing.LastOpenFailure(), c.why);
        EXPECT_EQ(failing.LastOpenDevice(), "/dev/fake3");

        // Closed for good: nothing is left to close, and a later open starts afresh.
        fresh.calls.clear();
        // Close on a port holding nothing reports success and calls nothing.
        EXPECT_TRUE(failing.Close());
        EXPECT_TRUE(fresh.calls.empty());
        // The chained assignment resets all three script flags, so the next open goes through.
        fresh.openSucceeds = fresh.getSucceeds = fresh.setSucceeds = true;
        EXPECT_TRUE(failing.OpenDevice("/dev/fake3", 115200));
        EXPECT_EQ(fresh.calls.front(), "OpenDevice /dev/fake3");
        EXPECT_EQ(failing.LastOpenFailure(), platform::OpenFailure::None);
    }
}

// A line prepared apart from the port (on another thread, in the window) is set up as an
// open sets it up, is the port's only once adopted, and is closed whenever it is not.
TEST(SerialPortFakeTest, APreparedLineIsThePortsOnlyOnceAdoptedAndClosedOtherwise) {
    // PrepareDevice runs the same sequence as an open, on handle 7, without the port owning the
    // result.
    RecordingSerialApi api;
    TSerialPort port(api);
    TSerialPort::PreparedLine line = port.PrepareDevice("/dev/fake3", 115200);
    EXPECT_TRUE(line.IsOpen());
    EXPECT_EQ(api.calls, kOpenOfPortThree);
    EXPECT_FALSE(port.IsOpened()) << "prepared, but not yet the port's";
    api.calls.clear();
    // Adopt takes over the prepared handle under port number 4 with no platform calls. The later
    // send proves the line is usable.
    ASSERT_TRUE(port.Adopt(std::move(line), 4));
    EXPECT_TRUE(api.calls.empty()) << "adopting asks nothing of the platform";
    EXPECT_TRUE(port.IsOpened());
    EXPECT_EQ(port.PortNumber(), 4);
    EXPECT_EQ(port.Device(), "/dev/fake3");
    EXPECT_TRUE(port.LastOpen().ok());
    EXPECT_EQ(port.SendData("\x01", 1), 1);

    // A port already open takes no other line: that line closes.
    api.calls.clear();
    // The rejected line, handle 8, shows the open sequence followed by a second purge and
    // ClosePort 8, as in a close. The port keeps /dev/fake3.
    EXPECT_FALSE(port.Adopt(port.PrepareDevice("/dev/fake5", 115200), 5));
    EXPECT_EQ(api.calls, (Calls{"OpenDevice /dev/fake5", "GetLineSettings 8",
                                "SetLineSettings 8 115200 baud 8 bits raw", "Purge 8 both",
                                "Purge 8 both", "ClosePort 8"}));
    EXPECT_EQ(port.Device(), "/dev/fake3");

    // Nor is a line that never opened: the port stays closed and says why.
    port.Close();
    api.openSucceeds = false;
    // With openSucceeds false the prepared line never opens. Adopt then fails, and LastOpenFailure
    // carries InUse from that prepare.
    EXPECT_FALSE(port.Adopt(port.PrepareDevice("/dev/fake6", 115200), 6));
    EXPECT_FALSE(port.IsOpened());
    EXPECT_EQ(port.LastOpenFailure(), platform::OpenFailure::InUse);

    // One that is dropped unadopted is closed as it goes.
    api.openSucceeds = true;
    api.calls.clear();
    { const TSerialPort::PreparedLine dropped = port.PrepareDevice("/dev/fake7", 115200); }
    ASSERT_GE(api.calls.size(), 2u);
    EXPECT_EQ(api.calls.back(), "ClosePort 9");
    EXPECT_FALSE(port.IsOpened());
}

// A table of SendData cases. Each case fixes the per-byte outcomes and the drain outcome, and
// checks the result count, the calls, whether the port stays open, and LastSend.
TEST(SerialPortFakeTest, SendDataWritesEveryByteOnItsOwnUntilOneIsNotTaken) {
    const std::vector<char> frame = {'\xFF', '\x08', '\x3B', '\x01',
                                     '\x00', '\x78', '\x79', '\xFF'};
    const Calls frameWrites = {"WriteByte 7 FF 1000ms", "WriteByte 7 08 1000ms",
                               "WriteByte 7 3B 1000ms", "WriteByte 7 01 1000ms",
                               "WriteByte 7 00 1000ms", "WriteByte 7 78 1000ms",
                               "WriteByte 7 79 1000ms", "WriteByte 7 FF 1000ms"};
    const Calls drain = {"Drain 7 5000ms"};
    const Calls lose = {"Purge 7 both", "ClosePort 7"};
    const Calls loseAfterDrain = {"Drain 7 5000ms", "Purge 7 both", "ClosePort 7"};
    // Builds the first n expected byte writes followed by then. For example, first(2, {}) is just
    // the FF and 08 writes.
    auto first = [&](int n, const Calls& then) {
        Calls calls(frameWrites.begin(), frameWrites.begin() + n);
        calls.insert(calls.end(), then.begin(), then.end());
        return calls;
    };
    // Short names keep the outcome lists in the table readable.
    const WriteOutcome W = WriteOutcome::Written, T = WriteOutcome::TimedOut,
                       F = WriteOutcome::Failed;
    using enum platform::OpenFailure;
    const struct {
        const char* what;
        const char* data;
        int length;
        std::deque<WriteOutcome> outcomes;
        Calls calls;
        int result;
        bool staysOpen;
        platform::OpenFailure sendFailure;  // what LastSend says
        // Most cases drain successfully, so Written is the default.
        WriteOutcome drained = WriteOutcome::Written;
    } cases[] = {
        {"all written", frame.data(), 8, {}, first(8, drain), 8, true, None},
        // A line that failed before the frame left (a gateway that stopped reading): none of
        // the frame counts, and the port is lost.
        {"drain fails", frame.data(), 8, {}, first(8, loseAfterDrain), 0, false, Lost, F},
        // A local line held up by flow control: its driver still holds the frame.
        {"drain runs out of time", frame.data(), 8, {}, first(8, drain), 8, true, None, T},
        // The rest of the frame is dropped, not spliced on after the stall; no drain of a
        // line that takes nothing.
        {"second byte not taken", frame.data(), 8, {W, T}, first(2, {}), 1, true, Other},
        {"first byte not taken", frame.data(), 8, {T}, first(1, {}), 0, true, Other},
        // The device refused a byte: the port is lost and closes itself at once.
        {"device gone at once", frame.data(), 8, {F}, first(1, lose), 0, false, Lost},
        {"device gone mid-frame", frame.data(), 8, {W, W, W, W, F}, first(5, lose), 4, false, Lost},
        {"length 0", frame.data(), 0, {}, drain, 0, true, None},
        {"negative length", frame.data(), -5, {}, drain, 0, true, None},
        {"no data", nullptr, 8, {}, drain, 0, true, None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OpenedPort opened;
        auto& [api, port] = opened;
        api.writeOutcomes = c.outcomes;
        api.drainOutcome = c.drained;

        // The result counts only bytes that count as sent. In "device gone mid-frame" four bytes
        // were written before the failure, so 4 is expected.
        EXPECT_EQ(port.SendData(c.data, c.length), c.result);
        EXPECT_EQ(api.calls, c.calls);
        EXPECT_EQ(port.IsOpened(), c.staysOpen);
        // The loss count is 1 exactly in the cases that close the port.
        EXPECT_EQ(port.Losses(), c.staysOpen ? 0u : 1u);
        // One result shape: the kind, the errno for a stall, and the device it was on.
        EXPECT_EQ(port.LastSend().failure, c.sendFailure);
        // In "second byte not taken" the fake returns TimedOut with errno 0, yet ETIMEDOUT is
        // expected. That value must therefore come from the port. A failed write's EIO is never
        // reported as ETIMEDOUT.
        EXPECT_EQ(port.LastSend().errorNumber == ETIMEDOUT,
                  c.sendFailure == Other || c.drained == F);
        EXPECT_EQ(port.LastSend().device, port.Device());
    }
}

// Two ways to lose the device, and both must end the same way: the port closes once, the handler
// is told once, and later calls reach nothing.
TEST(SerialPortFakeTest, LostDeviceClosesThePortOnceAndTellsTheHandler) {
    const struct {
        const char* what;
        bool byWrite;  // a write fails, or a look at the link finds it hung up
    } cases[] = {{"a write fails", true}, {"the link is found hung up", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OpenedPort opened;
        auto& [api, port] = opened;
        int told = 0;
        bool openWhenTold = true;
        // Records how often the handler runs and whether the port was still open at that moment.
        // The test expects it to be closed already.
        port.SetLossHandler([&] {
            ++told;
            openWhenTold = port.IsOpened();
        });

        // A healthy check costs exactly one HasGone call and changes nothing.
        EXPECT_TRUE(port.CheckLink());  // healthy: nothing happens
        EXPECT_EQ(api.calls, (Calls{"HasGone 7"}));
        api.calls.clear();
        const char byte = 0x42;
        if (c.byWrite) {
            api.writeOutcomes = {WriteOutcome::Failed};
            EXPECT_EQ(port.SendData(&byte, 1), 0);
        } else {
            api.gone = true;
            EXPECT_FALSE(port.CheckLink());
        }
        EXPECT_EQ(told, 1);
        EXPECT_FALSE(openWhenTold);
        EXPECT_FALSE(port.IsOpened());
        EXPECT_EQ(port.Losses(), 1u);
        // After a loss the device path is still reported, even though the port is closed.
        EXPECT_EQ(port.Device(), "/dev/fake3");
        EXPECT_EQ(api.calls.back(), "ClosePort 7");

        // Nothing more reaches the seam, and nothing is lost twice.
        api.calls.clear();
        EXPECT_EQ(port.SendData(&byte, 1), 0);
        EXPECT_FALSE(port.CheckLink());
        EXPECT_TRUE(port.Close());
        EXPECT_TRUE(api.calls.empty());
        EXPECT_EQ(told, 1);
    }
}

// Three histories that each leave the port closed. Each must answer every call with a failure or
// zero, without touching the seam.
TEST(SerialPortFakeTest, ClosedPortCallsNothing) {
    const struct {
        const char* what;
        bool open;       // the port is opened first,
        bool openFails;  // with this outcome,
        bool close;      // and then closed
    } histories[] = {
        {"never opened", false, false, false},
        {"open failed", true, true, false},
        {"opened and closed", true, false, true},
    };
    for (const auto& h : histories) {
        SCOPED_TRACE(h.what);
        RecordingSerialApi fresh;
        TSerialPort closed(fresh);
        // This flag matters only in the history that opens the port.
        fresh.openSucceeds = !h.openFails;
        // A nonzero count means a read that reached the seam would show up as a result other than
        // 0.
        fresh.waiting = 5;
        if (h.open) {
            closed.OpenDevice("/dev/fake3", 115200);
        }
        if (h.close) {
            closed.Close();
        }
        fresh.calls.clear();

        const char frame[8] = {};
        char buffer[8];
        EXPECT_FALSE(closed.IsOpened());
        EXPECT_EQ(closed.SendData(frame, 8), 0);
        EXPECT_EQ(closed.ReadDataWaiting(), 0);
        EXPECT_EQ(closed.ReadData(buffer, 8), 0);
        EXPECT_TRUE(closed.Close());
        EXPECT_TRUE(fresh.calls.empty());
    }
}

// Close purges both queues before closing the handle. A new open then gets a fresh handle, 8, and
// the send goes to it.
TEST(SerialPortFakeTest, CloseReleasesThePortAndANewOpenStartsAfresh) {
    OpenedPort opened;
    auto& [api, port] = opened;

    EXPECT_TRUE(port.Close());
    EXPECT_FALSE(port.IsOpened());
    EXPECT_EQ(api.calls, (Calls{"Purge 7 both", "ClosePort 7"}));

    api.calls.clear();
    ASSERT_TRUE(port.OpenDevice("/dev/fake4", 115200));
    const char byte = 0x01;
    port.SendData(&byte, 1);
    EXPECT_EQ(api.calls, (Calls{"OpenDevice /dev/fake4", "GetLineSettings 8",
                                "SetLineSettings 8 115200 baud 8 bits raw", "Purge 8 both",
                                "WriteByte 8 01 1000ms", "Drain 8 5000ms"}));
}

// Destroying an open port makes the same two calls as Close.
TEST(SerialPortFakeTest, DestroyingAnOpenPortClosesIt) {
    RecordingSerialApi api;
    {
        TSerialPort scoped(api);
        ASSERT_TRUE(scoped.OpenDevice("/dev/fake3", 115200));
        api.calls.clear();
    }
    EXPECT_EQ(api.calls, (Calls{"Purge 7 both", "ClosePort 7"}));
}

// WaitForInput with a 2000 ms limit comes first, then BytesWaiting. BytesWaiting is asked even
// when the wait found nothing, and a negative count is reported as 0.
TEST(SerialPortFakeTest, ReadDataWaitingWaitsForInputThenCounts) {
    const struct {
        int waiting;  // as the platform reports it; negative for a failure
        int result;
    } cases[] = {{5, 5}, {0, 0}, {-1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.waiting);
        OpenedPort opened;
        auto& [api, port] = opened;
        api.waiting = c.waiting;
        EXPECT_EQ(port.ReadDataWaiting(), c.result);
        EXPECT_EQ(api.calls, (Calls{"WaitForInput 7 2000ms", "BytesWaiting 7"}));
    }
}

// ReadData reads the smaller of the waiting count and the limit, then purges input to discard the
// rest. With 5 waiting and a limit of 2, it calls "Read 7 2" and the purge drops the other 3. A
// WouldBlock read gets one WaitForInput and one retry. There is no purge when nothing is waiting,
// the count is unreadable, or the read fails.
TEST(SerialPortFakeTest, ReadDataReadsUpToTheLimitAndDiscardsTheRest) {
    const ReadResult blocked{ReadStatus::WouldBlock, 0};
    const struct {
        const char* what;
        int waiting;
        int limit;
        std::deque<ReadResult> reads;
        int result;
        Calls calls;
    } cases[] = {
        {"all that waits",
         5,
         10,
         {{ReadStatus::Done, 5}},
         5,
         {"BytesWaiting 7", "Read 7 5", "Purge 7 input"}},
        {"up to the limit",
         5,
         2,
         {{ReadStatus::Done, 2}},
         2,
         {"BytesWaiting 7", "Read 7 2", "Purge 7 input"}},
        {"nothing waiting", 0, 10, {}, 0, {"BytesWaiting 7"}},
        {"count unreadable", -1, 10, {}, 0, {"BytesWaiting 7"}},
        {"limit 0 only discards", 5, 0, {}, 0, {"BytesWaiting 7", "Purge 7 input"}},
        {"negative limit only discards", 5, -3, {}, 0, {"BytesWaiting 7", "Purge 7 input"}},
        {"read fails", 5, 10, {{ReadStatus::Failed, 0}}, 0, {"BytesWaiting 7", "Read 7 5"}},
        {"read waits once",
         5,
         10,
         {blocked, {ReadStatus::Done, 3}},
         3,
         {"BytesWaiting 7", "Read 7 5", "WaitForInput 7 2000ms", "Read 7 5", "Purge 7 input"}},
        {"read still blocked after the wait",
         5,
         10,
         {blocked, blocked},
         0,
         {"BytesWaiting 7", "Read 7 5", "WaitForInput 7 2000ms", "Read 7 5", "Purge 7 input"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        OpenedPort opened;
        auto& [api, port] = opened;
        api.waiting = c.waiting;
        api.readResults = c.reads;
        // Sixteen bytes exceeds every limit in the table. The fake never writes into this buffer.
        char buffer[16];
        EXPECT_EQ(port.ReadData(buffer, c.limit), c.result);
        EXPECT_EQ(api.calls, c.calls);
    }
}

}  // namespace
