// The real lcdwall-send with its wall behind Debian's ser2net: addresses as ports and as
// devices, the frames and pauses on the gateway's line, two calls on one address, the
// reasons for an address that does not open, a gateway that goes away mid-message, and
// (a gateway written by the test) one that stops reading.

#include <linux/sockios.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "device_link/CommandTable.h"
#include "support/Bytes.h"
#include "support/ChildProcess.h"
#include "support/FakeGateway.h"
#include "support/LineRecorder.h"
#include "support/PortsDir.h"
#include "support/PseudoTerminal.h"
#include "support/Ser2net.h"
#include "support/TempDir.h"

using device_link::kPauseAfterCommandMs;

namespace {

using namespace testing_support;
using Accepter = Ser2net::Accepter;

constexpr int kRunLimitMs = 60000;
constexpr int kExitPortNotOpened = 3;
constexpr int kExitLineFailed = 4;

class GatewaySend : public ::testing::Test {
  protected:
    ChildOptions Options(const std::vector<std::string>& args, const std::string& tag) {
        ChildOptions options;
        options.argv = {LCDWALL_SEND_EXECUTABLE};
        options.argv.insert(options.argv.end(), args.begin(), args.end());
        options.stdoutPath = scratch.File(tag + ".out");
        options.stderrPath = scratch.File(tag + ".err");
        options.environment.push_back({"LCDWALL_LOCK_DIR", locks.Path()});
        options.refusedIoctls = refusedIoctls;
        return options;
    }
    // From now on lcdwall-send's kernel does not say how much of what it wrote to a gateway
    // is still unsent, as under qemu-user, which passes SIOCOUTQNSD on to no kernel (and
    // takes no filter: there the emulator itself refuses it).
    void RefuseUnsentQuery() {
#ifndef LCDWALL_TESTS_EMULATED
        refusedIoctls = {SIOCOUTQNSD};
#endif
    }
    struct Run {
        ExitStatus status;
        std::string out;
        std::string err;
    };
    Run Finish(ChildProcess& child, const ChildOptions& options) {
        const std::optional<ExitStatus> status = child.WaitForExit(kRunLimitMs);
        EXPECT_TRUE(status.has_value()) << "still running";
        return {status ? *status : child.Stop(0), ReadFileBytes(options.stdoutPath),
                ReadFileBytes(options.stderrPath)};
    }
    void CallToAStalledGateway();
    Run Start(const std::vector<std::string>& args, const std::string& tag = "run") {
        const ChildOptions options = Options(args, tag);
        ChildProcess child(options);
        return Finish(child, options);
    }

    std::vector<unsigned long> refusedIoctls;
    TempDir scratch;
    TempDir locks;
    PortsDir ports;
    PseudoTerminal wall;
    Ser2net gateway{wall};
};

TEST_F(GatewaySend, APortThatIsAnAddressIsListedAndSendsWithThePauses) {
    ports.Link("com7", gateway.Address(Accepter::Rfc2217));
    ports.Link("com8", gateway.Address(Accepter::RawTcp));
    const Run list = Start({"--list-ports"});
    EXPECT_TRUE(list.status.Clean()) << list.err;
    EXPECT_EQ(list.out, "COM7\t" + gateway.Address(Accepter::Rfc2217) + "\nCOM8\t" +
                            gateway.Address(Accepter::RawTcp) + "\n");

    for (const char* port : {"COM7", "COM8"}) {
        SCOPED_TRACE(port);
        LineRecorder line(wall);
        const Run run = Start({"--port", port, "led-cut", "-1", "0", "1920", "1080", "key", "ok"});
        EXPECT_TRUE(run.status.Clean()) << Describe(run.status) << run.err;
        ASSERT_TRUE(line.WaitForCount(11 + 8, 3000)) << HexText(line.AllBytes());
        EXPECT_EQ(HexText(line.AllBytes()),
                  HexText(HexBytes("FF 0B 34 00 FF 00 00 07 80 04 38 FF 08 4C 00 00 78 79 FF")));
        const std::vector<TimedFrame> frames = line.FramesFrom(0);
        ASSERT_EQ(frames.size(), 2u) << DescribeFrames(frames);
        // ser2net's relaying varies by some milliseconds from frame to frame.
        constexpr long kRelaySlackMs = 15;
        EXPECT_GE(LongestGapMs(frames[0], frames[1]),
                  static_cast<long>(kPauseAfterCommandMs) - kRelaySlackMs)
            << DescribeFrames(frames);
        line.Stop();
    }
}

TEST_F(GatewaySend, ASecondCallOnOneAddressFollowsTheFirstWhole) {
    const std::string address = gateway.Address(Accepter::Rfc2217);
    LineRecorder line(wall);
    // A caption of five chunks: a second and more on the line.
    const ChildOptions firstOptions =
        Options({"--device", address, "caption", "Fifty letters of caption text, to keep it busy"},
                "first");
    ChildProcess first(firstOptions);
    ASSERT_TRUE(line.WaitForCount(14, 5000)) << "the first call sent nothing";
    // The address is held by a program of ours, which shares it: the second call waits its
    // turn and follows the caption, never inside it.
    const Run second = Start({"--device", address, "key", "ok"}, "second");
    EXPECT_TRUE(second.status.Clean()) << Describe(second.status) << second.err;
    const Run firstRun = Finish(first, firstOptions);
    EXPECT_TRUE(firstRun.status.Clean()) << Describe(firstRun.status) << firstRun.err;

    const std::string ok = "FF 08 4C 00 00 78 79 FF";
    const auto endsWithOk = [&] {
        const std::string all = HexText(line.AllBytes());
        return all.size() >= ok.size() && all.compare(all.size() - ok.size(), ok.size(), ok) == 0;
    };
    for (int waited = 0; waited < 3000 && !endsWithOk(); waited += 20) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(endsWithOk()) << HexText(line.AllBytes());
    const std::string all = HexText(line.AllBytes());
    EXPECT_EQ(all.find(ok), all.size() - ok.size()) << "the key went out inside the caption";
}

TEST_F(GatewaySend, AnAddressThatDoesNotOpenSaysWhy) {
    const struct {
        std::string device;
        std::string reason;
    } cases[] = {
        {"tcp://127.0.0.1:" + std::to_string(FreeLoopbackPort()),
         "refused the connection: check that the gateway runs"},
        {"rfc2217://wall-gateway.invalid:7000", "Cannot find the host of"},
        {"tcp://wall-gateway", "tcp://wall-gateway is not a valid address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        const Run run = Start({"--device", c.device, "key", "ok"});
        EXPECT_TRUE(run.status.exited && run.status.code == kExitPortNotOpened)
            << Describe(run.status);
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    }
}

TEST_F(GatewaySend, AGatewayThatGoesMidCaptionEndsTheCallAsALineFailure) {
    ChildOptions options = Options({"--device", gateway.Address(Accepter::RawTcp), "caption",
                                    "Fifty letters of caption text, to keep it busy"},
                                   "cut");
    options.environment.push_back({"LCDWALL_TRACE", "1"});
    LineRecorder line(wall);
    ChildProcess send(options);
    ASSERT_TRUE(line.WaitForCount(14, 5000)) << "nothing sent";
    gateway.Stop();
    const Run run = Finish(send, options);
    EXPECT_TRUE(run.status.exited && run.status.code == kExitLineFailed)
        << Describe(run.status) << "\n"
        << run.err;
    // No frame is reported written that did not reach the line: the gateway's closing is
    // noticed before the next frame, not after it has gone into the void.
    std::size_t written = 0;
    for (std::size_t at = run.err.find(": written"); at != std::string::npos;
         at = run.err.find(": written", at + 1)) {
        ++written;
    }
    EXPECT_EQ(written * 14, line.Count()) << run.err;
    line.Stop();
}

TEST_F(GatewaySend, AGatewayThatStopsReadingEndsTheCallAndNoFrameCountsThatDidNotArrive) {
    CallToAStalledGateway();
}

TEST_F(GatewaySend, WhereTheKernelDoesNotSayWhatIsUnsentFramesStillLeaveAndAStallStillEnds) {
    // The line then knows by the socket's low-water mark when a frame has left: each frame
    // goes, its pause after it, rather than waiting out its bound and losing the line; and
    // a frame that cannot leave is still not counted as sent.
    RefuseUnsentQuery();
    for (const Accepter kind : {Accepter::RawTcp, Accepter::Rfc2217}) {
        SCOPED_TRACE(gateway.Address(kind));
        LineRecorder line(wall);
        const Run run = Start(
            {"--device", gateway.Address(kind), "led-cut", "-1", "0", "1920", "1080", "key", "ok"});
        EXPECT_TRUE(run.status.Clean()) << Describe(run.status) << run.err;
        ASSERT_TRUE(line.WaitForCount(11 + 8, 3000)) << HexText(line.AllBytes());
        EXPECT_EQ(HexText(line.AllBytes()),
                  HexText(HexBytes("FF 0B 34 00 FF 00 00 07 80 04 38 FF 08 4C 00 00 78 79 FF")));
        line.Stop();
    }
    CallToAStalledGateway();
}

// A call of lcdwall-send to a gateway that has stopped reading. Its window shuts after about
// 2 KB: a frame that cannot leave whole is waited for, then counts as not sent and ends the
// call as a line failure. Every frame counted as sent reached the gateway whole; of the one
// that did not, at most its head did.
void GatewaySend::CallToAStalledGateway() {
    FakeGateway stalled({.reads = false});
    constexpr int kCommands = 300;  // 3.3 KB of rectangles, 30 s if the window never shut
    std::vector<std::string> words;
    for (int i = 0; i < kCommands; ++i) {
        words.insert(words.end(), {"led-cut", std::to_string(i), "0", "1920", "1080"});
    }
    std::vector<std::string> dryRun = {"--dry-run"};
    dryRun.insert(dryRun.end(), words.begin(), words.end());
    const Bytes frames = HexBytes(Start(dryRun, "dry-run").out);
    ASSERT_EQ(frames.size(), kCommands * 11u);

    std::vector<std::string> args = {"--device", stalled.Address()};
    args.insert(args.end(), words.begin(), words.end());
    ChildOptions options = Options(args, "stalled");
    options.environment.push_back({"LCDWALL_TRACE", "1"});
    ChildProcess send(options);
    const Run run = Finish(send, options);
    EXPECT_TRUE(run.status.exited && run.status.code == kExitLineFailed)
        << Describe(run.status) << "\n"
        << run.err.substr(run.err.size() > 2000 ? run.err.size() - 2000 : 0);

    std::size_t written = 0;
    for (std::size_t at = run.err.find(": written"); at != std::string::npos;
         at = run.err.find(": written", at + 1)) {
        ++written;
    }
    ASSERT_GT(written, 0u);
    ASSERT_LT(written, static_cast<std::size_t>(kCommands)) << "the window never shut";
    EXPECT_NE(run.err.find("the last command sent in full was command " + std::to_string(written) +
                           " (led-cut " + std::to_string(written - 1) + " 0 1920 1080)"),
              std::string::npos)
        << run.err.substr(run.err.size() > 2000 ? run.err.size() - 2000 : 0);

    const Bytes got = stalled.ReadWhatIsLeft(10000);
    ASSERT_GE(got.size(), written * 11) << written << " frames counted as sent";
    EXPECT_EQ(HexText(Bytes(got.begin(), got.begin() + static_cast<long>(written * 11))),
              HexText(Bytes(frames.begin(), frames.begin() + static_cast<long>(written * 11))));
    EXPECT_LT(got.size(), (written + 1) * 11) << "more than the head of the frame not sent";
    EXPECT_EQ(stalled.Connections(), 1);
}

}  // namespace
