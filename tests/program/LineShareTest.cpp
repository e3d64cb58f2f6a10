// The panel shares its open port: lcdwall-send for the same port, run while the operator
// is connected (a cron job in the middle of a session), hands its commands to the panel,
// whose own clicks and captions go on as before. What is checked is the order and spacing
// of the frames on the line, the call's exit status, and the panel's trace.

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ShareSocket.h"
#include "program/ProgramFixture.h"
#include "support/ChildProcess.h"

namespace program_test {
namespace {

using namespace testing_support;
using Milliseconds = std::chrono::milliseconds;

constexpr int kCallLimitMs = 60000;

class ProgramLineShare : public ProgramTest {
  protected:
    // Starts lcdwall-send for the ports folder's COM1 with these commands.
    std::unique_ptr<ChildProcess> StartCall(const std::vector<std::string>& words) {
        callOptions_.argv = {LCDWALL_SEND_EXECUTABLE, "--port", "COM1"};
        callOptions_.argv.insert(callOptions_.argv.end(), words.begin(), words.end());
        callOptions_.environment = {{"LCDWALL_PORTS_DIR", ports_.Path()},
                                    {"LCDWALL_TRACE", std::nullopt}};
        callOptions_.stderrPath = callErrors_.File("call.stderr");
        return std::make_unique<ChildProcess>(callOptions_);
    }
    void ExpectCallSucceeds(ChildProcess& call) {
        const std::optional<ExitStatus> status = call.WaitForExit(kCallLimitMs);
        ASSERT_TRUE(status.has_value()) << "the call did not end";
        EXPECT_TRUE(status->Clean()) << Describe(*status) << "\n"
                                     << ReadFileBytes(callOptions_.stderrPath);
        EXPECT_EQ(ReadFileBytes(callOptions_.stderrPath), "");
    }
    void StartTracedProgram() {
        ProgramUnderTest::StartOptions options;
        options.environment.push_back({"LCDWALL_TRACE", "1"});
        StartProgram(kEnglishTitle, options);
    }

    TempDir callErrors_;
    ChildOptions callOptions_;
};

TEST_F(ProgramLineShare, ACallForTheConnectedPortFollowsTheOperatorsFrameAfterItsPause) {
    PseudoTerminal wall;
    LinkPort("com1", wall.SlavePath());
    StartTracedProgram();
    Connect(wall);
    LineRecorder line(wall);
    std::size_t offset = 0;

    Click(ctl::kCaptionOn);
    ASSERT_TRUE(line.WaitForCount(8, kFrameMs)) << "the click sent nothing";
    // While the panel waits out the pause after its frame, the call comes.
    auto call = StartCall({"caption-size", "large", "key", "ok"});
    ExpectCallSucceeds(*call);
    const std::vector<TimedFrame> frames = ExpectFrames(
        line, offset, {CommandFrame(0x3B, 1), CommandFrame(0x2F, 0x0A), CommandFrame(0x4C)});
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_GE(LongestGapMs(frames[0], frames[1]), kCommandGapMs - kDeliveryLagMs)
        << DescribeFrames(frames);

    // The panel still has its port and its own clicks go on as before.
    Click(ctl::kCaptionOff);
    ExpectFrames(line, offset, {CommandFrame(0x2B)});
    const std::string trace = program_.ErrorOutput();
    EXPECT_NE(trace.find("share: sent for process " + std::to_string(call->Pid())),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find(": caption-size large"), std::string::npos) << trace;
    EXPECT_NE(trace.find(": key ok"), std::string::npos) << trace;
}

TEST_F(ProgramLineShare, ANameTakenAsThePortOpenedIsListenedOnOnceItIsFree) {
    PseudoTerminal wall;
    LinkPort("com1", wall.SlavePath());
    const int squatter = platform::ListenOnShareSocket(platform::LineIdentity(wall.SlavePath()));
    ASSERT_GE(squatter, 0);
    StartTracedProgram();
    Connect(wall);
    LineRecorder line(wall);
    const auto traced = [&](const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + Milliseconds(kCallLimitMs);
        while (program_.ErrorOutput().find(text) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(Milliseconds(50));
        }
        return program_.ErrorOutput().find(text) != std::string::npos;
    };
    ASSERT_TRUE(traced(": cannot listen on @")) << program_.ErrorOutput();
    ::close(squatter);

    ASSERT_TRUE(traced(": listening on @")) << program_.ErrorOutput();
    auto call = StartCall({"caption-size", "large"});
    ExpectCallSucceeds(*call);
    std::size_t offset = 0;
    ExpectFrames(line, offset, {CommandFrame(0x2F, 0x0A)});
}

TEST_F(ProgramLineShare, ACallDuringTheOperatorsLongCaptionComesAfterItsLastChunk) {
    PseudoTerminal wall;
    LinkPort("com1", wall.SlavePath());
    StartTracedProgram();
    Connect(wall);
    LineRecorder line(wall);
    std::size_t offset = 0;
    // Twenty chunks: four seconds.
    std::u16string caption;
    for (int i = 0; i < 10; ++i) {
        caption += u"long one. ";
    }
    const std::vector<Bytes> chunks = CaptionFrames(caption);
    ASSERT_EQ(chunks.size(), 20u);
    TypeCaption(caption);
    Click(ctl::kSend);
    ASSERT_TRUE(line.WaitForCount(2 * 14, kFrameMs)) << "the caption did not start";

    auto call = StartCall({"caption-on"});
    ExpectCallSucceeds(*call);
    std::vector<Bytes> expected = chunks;
    expected.push_back(CommandFrame(0x3B, 1));
    const std::vector<TimedFrame> frames = ExpectFrames(line, offset, expected);
    ASSERT_EQ(frames.size(), 21u);
    EXPECT_GE(LongestGapMs(frames[19], frames[20]), kChunkGapMs - kDeliveryLagMs)
        << DescribeFrames(frames);
}

}  // namespace
}  // namespace program_test
