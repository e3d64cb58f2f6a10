/*
 * Drives lcdwall through a session on the line and records its timings. It clicks Open one click
 * at a time, then sends bursts of command clicks and of Send clicks. It sends one long caption
 * while liveness is probed, and finally watches the idle CPU. Bytes are cut into frames by the
 * wall's FrameDecoder. Frames are kept as FrameSpans of absolute byte indices on the line, so Gaps
 * and ClickToLastByte can index any Timeline with one entry per byte, whether arrivals or traced
 * writes. AddLineRows turns a session and a timeline into table rows. MeasureIdle repeats the idle
 * step alone for another subject. Each step takes the line's byte count beforehand as its offset,
 * so the line must be silent before the first click.
 */
#include "figures/Session.h"

#include "device_link/FrameDecoder.h"
#include "device_link/Frames.h"
#include "figures/WriteTrace.h"
#include "support/XInput.h"

using device_link::Command;
using device_link::CommandFrame;
using device_link::CommandInfo;
using device_link::DecodedFrame;
using device_link::Frame;
using device_link::FrameDecoder;

namespace figures {

namespace {

// The centre of a control of the main window, named as the layout names it.
Point CentreOf(const XProbe::Shown& window, std::string_view control) {
    // An empty rectangle means the layout knows no control by that name.
    const QRect place = DesignedPlaceInWindow(control);
    if (place.isEmpty()) {
        throw std::logic_error("the layout has no control " + std::string(control));
    }
    // For example, a window at (374, 26) and a control at (10, 20) sized 80 by 30 give (374 + 10 +
    // 40, 26 + 20 + 15) = (424, 61).
    return {window.x + place.x() + place.width() / 2, window.y + place.y() + place.height() / 2};
}

// One frame of the session: its bytes with their times, and the command table's row.
struct LineFrame {
    std::vector<TimedByte> bytes;
    const CommandInfo* command = nullptr;
};

// Cuts the session's bytes into frames with the wall's own decoder; anything that is no
// whole frame is a fault of the program measured.
std::vector<LineFrame> SplitFrames(const std::vector<TimedByte>& bytes) {
    std::vector<LineFrame> frames;
    std::string problem;
    std::size_t at = 0;
    FrameDecoder decoder([&](DecodedFrame&& decoded) {
        // at counts how many of the session's bytes the decoded results have covered so far, so
        // each result's bytes are taken from there onwards.
        const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(at);
        at += decoded.bytes.size();
        if (decoded.kind == DecodedFrame::Kind::Invalid) {
            // Only the first problem is kept for the message.
            problem = problem.empty() ? decoded.problem : problem;
        } else {
            frames.push_back(
                {{first, bytes.begin() + static_cast<std::ptrdiff_t>(at)}, decoded.command});
        }
    });
    // One clock for all: the gaps are the figures' business, not the decoder's.
    for (const TimedByte& byte : bytes) {
        // Every byte is fed with the same time 0, so the decoder's splitting cannot depend on the
        // gaps being measured.
        decoder.Feed({&byte.value, 1}, 0);
    }
    // Lets the decoder report whatever it still holds at the end of the bytes.
    decoder.Finish();
    if (!problem.empty()) {
        throw std::runtime_error("the line carried bytes that are not whole frames: " + problem);
    }
    return frames;
}

bool IsCaptionChunk(const LineFrame& frame) {
    return frame.command != nullptr && frame.command->command == Command::CaptionTextChunk;
}

std::vector<FrameSpan> Spans(const std::vector<LineFrame>& frames, std::size_t offset) {
    std::vector<FrameSpan> spans;
    for (const LineFrame& frame : frames) {
        const bool firstChunk =
            IsCaptionChunk(frame) && frame.bytes[device_link::frame::kChunkNumberOffset].value == 1;
        // Spans hold absolute byte indices; with offset 100, two 8-byte frames give {100, 107} and
        // {108, 115}.
        spans.push_back({offset, offset + frame.bytes.size() - 1, firstChunk});
        offset += frame.bytes.size();
    }
    return spans;
}

enum class Between { AnyFrames, ChunksOfACaption, Captions };

// The silence between each frame's last byte and the next frame's first. Between the
// chunks of one caption it is the pause alone; before a caption's first chunk the program
// has also handled the next click on Send.
std::vector<double> Gaps(const Timeline& times, const std::vector<FrameSpan>& frames,
                         Between between = Between::AnyFrames) {
    std::vector<double> gaps;
    // Gap i lies between frame i - 1 and frame i, so there is one gap fewer than frames.
    for (std::size_t i = 1; i < frames.size(); ++i) {
        // ChunksOfACaption drops gaps that end in a caption's first chunk; Captions keeps only
        // those gaps.
        if ((between == Between::ChunksOfACaption && frames[i].opensCaption) ||
            (between == Between::Captions && !frames[i].opensCaption)) {
            continue;
        }
        gaps.push_back(Ms(times[frames[i].first] - times[frames[i - 1].last]));
    }
    return gaps;
}

void PrintValues(const char* what, const std::vector<double>& values) {
    std::fprintf(stderr, "  %s (ms):", what);
    for (double value : values) {
        std::fprintf(stderr, " %.2f", value);
    }
    std::fprintf(stderr, "\n");
}

// Waits until the line has been quiet for quietMs after at least `atLeast` bytes.
void WaitForQuiet(Line& line, std::size_t atLeast, int quietMs, int timeoutMs) {
    if (!line.WaitForCount(atLeast, timeoutMs)) {
        throw std::runtime_error("fewer bytes than expected came on the line");
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Quiet means no new byte came during a whole quietMs pause; the deadline counts from once
    // atLeast bytes have arrived.
    for (std::size_t seen = line.Count();;) {
        Pause(quietMs);
        const std::size_t now = line.Count();
        if (now == seen) {
            return;
        }
        if (Clock::now() > deadline) {
            throw std::runtime_error("the line did not go quiet");
        }
        seen = now;
    }
}

constexpr std::size_t kCommandFrameSize = device_link::Frame::kCommandLength;
constexpr std::size_t kChunkFrameSize = ::Frame::kCaptionChunkLength;

std::vector<double> ClickToLastByte(const Timeline& times, const std::vector<Click>& clicks) {
    std::vector<double> out;
    for (const Click& click : clicks) {
        // click.firstByte is the line's count before the click, so the frame's last byte is at
        // that index plus the frame length less one.
        out.push_back(Ms(times[click.firstByte + kCommandFrameSize - 1] - click.at));
    }
    return out;
}

Row SpacingRow(const std::string& what, const std::vector<double>& gaps, int requiredMs) {
    const Summary s = Summarise(gaps);
    // For example, with requiredMs 10, gaps of 10.2, 10.5 and 12.9 ms pass (median within +1,
    // worst within +3), while any gap of 9.9 ms fails.
    const bool pass = s.min >= requiredMs && s.median <= requiredMs + kSpacingMedianOverMs &&
                      s.max <= requiredMs + kSpacingWorstOverMs;
    return {
        Format("%s, %zu gaps", what.c_str(), gaps.size()),
        Format("median %.2f ms, %.2f-%.2f ms (%+.2f ms worst)", s.median, s.min, s.max,
               std::abs(s.max - requiredMs) > std::abs(s.min - requiredMs) ? s.max - requiredMs
                                                                           : s.min - requiredMs),
        Format(">= %d ms, median <= +%.0f, worst <= +%.0f ms", requiredMs, kSpacingMedianOverMs,
               kSpacingWorstOverMs),
        PassFail(pass)};
}

// Which of the chunk gaps end in a caption's first chunk, counted from 1.
std::string FirstChunkGaps(const std::vector<FrameSpan>& frames) {
    std::string out;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        // i is the gap's number counted from 1, matching the order PrintValues prints the gaps in.
        if (frames[i].opensCaption) {
            out += (out.empty() ? "" : ", ") + std::to_string(i);
        }
    }
    return out;
}

}  // namespace

void AddLineRows(std::vector<Row>& rows, const char* where, const Timeline& times,
                 const Session& session) {
    const Summary lastByte = Summarise(ClickToLastByte(times, session.clicks));
    rows.push_back({Format("Click to last byte %s, %zu clicks", where, session.clicks.size()),
                    Format("median %.2f ms, 90%% %.2f ms, max %.2f ms", lastByte.median,
                           lastByte.p90, lastByte.max),
                    Format("<= %.0f ms", kClickToByteTargetMs),
                    PassFail(lastByte.max <= kClickToByteTargetMs)});
    rows.push_back(SpacingRow(std::string("Frame spacing ") + where,
                              Gaps(times, session.commandFrames), kCommandGapMs));
    rows.push_back(SpacingRow(std::string("Chunk spacing within a caption ") + where,
                              Gaps(times, session.chunkFrames, Between::ChunksOfACaption),
                              kChunkGapMs));
    Row captions = SpacingRow(std::string("  next caption's first chunk ") + where,
                              Gaps(times, session.chunkFrames, Between::Captions), kChunkGapMs);
    // The gaps before a caption's first chunk also hold the next click's handling, so this row is
    // reported without pass or fail.
    captions.result = "info";
    rows.push_back(captions);
    PrintValues((std::string("click to last byte ") + where).c_str(),
                ClickToLastByte(times, session.clicks));
    PrintValues((std::string("frame gaps ") + where).c_str(), Gaps(times, session.commandFrames));
    PrintValues((std::string("chunk gaps ") + where).c_str(), Gaps(times, session.chunkFrames));
    std::fprintf(stderr, "    (a caption's first chunk follows gaps %s)\n",
                 FirstChunkGaps(session.chunkFrames).c_str());
}

Session MeasureSession(XProbe& probe, Line& line, Subject& lcdwall, const Options& options,
                       const std::string& display) {
    Session session;
    probe.Forget();
    lcdwall.Start();
    const XProbe::Shown window = WaitShown(probe, lcdwall, "lcdwall");
    Pause(kSettleMs);

    std::unique_ptr<WriteTrace> trace;
    // A trace that cannot be started is noted and the session goes on with arrival times alone.
    try {
        trace = std::make_unique<WriteTrace>(lcdwall.Pid());
    } catch (const Interrupted&) {
        throw;
    } catch (const std::exception& error) {
        session.writesNote = error.what();
        std::fprintf(stderr, "  note: no trace of the program's writes: %s\n", error.what());
    }

    // The ports folder names the line com1, the only port, so it is the one chosen.
    std::fprintf(stderr, "connecting to %s\n", line.SlavePath().c_str());
    probe.Click(CentreOf(window, "com_connect"));
    probe.Flush();
    const Clock::time_point setUpDeadline = Clock::now() + std::chrono::milliseconds(kSetUpMs);
    // Polled every 10 ms until the program has put the line into raw 115200 8-bit mode, or
    // kSetUpMs runs out.
    while (!line.IsSetUp()) {
        if (Clock::now() > setUpDeadline) {
            throw std::runtime_error("lcdwall did not open and set up the line within " +
                                     std::to_string(kSetUpMs) + " ms\n" + lcdwall.ErrorOutput());
        }
        Pause(10);
    }
    Pause(kSettleMs);
    // The line must be silent here, or the byte offsets taken below would not belong to the
    // clicks.
    if (line.Count() != 0) {
        throw std::runtime_error("lcdwall wrote to the line before any click");
    }

    // Click to frame: "Open" of the caption (Button2), one click at a time, each after the
    // pause of the one before has run out.
    std::fprintf(stderr, "click to frame: %d clicks on the caption's Open button\n",
                 options.clicks);
    const Point captionOn = CentreOf(window, "Button2");
    const ::Frame captionOnFrame =
        CommandFrame(Command::CaptionOn, device_link::parameter::kCaptionOn);
    for (int i = 0; i < options.clicks; ++i) {
        const std::size_t before = line.Count();
        probe.MoveTo(captionOn);
        probe.Press();
        // Synced so that the press reaches the server before the hold starts; only the release is
        // then timed.
        probe.Sync();
        Pause(kPressHoldMs);
        probe.Release();
        probe.Flush();
        // before becomes the click's firstByte, and the stamp is taken right after the release was
        // flushed.
        session.clicks.push_back({before, Clock::now()});
        if (!line.WaitForCount(before + captionOnFrame.bytes().size(), kFrameMs)) {
            throw std::runtime_error("no whole frame on the line after a click on Open");
        }
        const std::vector<TimedByte> bytes = line.From(before);
        // Only the first frame's length of bytes is compared against the expected Open frame.
        for (std::size_t b = 0; b < captionOnFrame.bytes().size(); ++b) {
            if (bytes[b].value != captionOnFrame.bytes()[b]) {
                throw std::runtime_error("a click on Open sent another frame");
            }
        }
        // Waits out the command pause plus 150 ms, so each click starts from an idle sender.
        Pause(kCommandGapMs + 150);
    }

    // Frames back to back: the caption's command buttons (Button2 to Button11) clicked
    // twice over faster than the program sends; it handles them afterwards, in order.
    const Point commandButtons[] = {
        CentreOf(window, "Button2"),  CentreOf(window, "Button3"), CentreOf(window, "Button4"),
        CentreOf(window, "Button5"),  CentreOf(window, "Button6"), CentreOf(window, "Button7"),
        CentreOf(window, "Button8"),  CentreOf(window, "Button9"), CentreOf(window, "Button10"),
        CentreOf(window, "Button11"),
    };
    constexpr int kCommandRounds = 2;
    constexpr std::size_t kCommandFrames = kCommandRounds * std::size(commandButtons);
    std::fprintf(stderr, "frame spacing: %zu command clicks at once\n", kCommandFrames);
    {
        const std::size_t before = line.Count();
        for (int round = 0; round < kCommandRounds; ++round) {
            for (const Point& button : commandButtons) {
                probe.Click(button);
            }
        }
        probe.Flush();
        // Quiet is three command gaps without a byte; the timeout grows with the number of frames
        // expected.
        WaitForQuiet(line, before + kCommandFrames * kCommandFrameSize, 3 * kCommandGapMs,
                     static_cast<int>(kCommandFrames) * kCommandGapMs + kFrameMs);
        const std::vector<LineFrame> frames = SplitFrames(line.From(before));
        session.commandFrames = Spans(frames, before);
        if (frames.size() != kCommandFrames) {
            throw std::runtime_error("the command clicks sent " + std::to_string(frames.size()) +
                                     " frames, not " + std::to_string(kCommandFrames));
        }
        for (const LineFrame& frame : frames) {
            if (frame.bytes.size() != kCommandFrameSize) {
                throw std::runtime_error("a command click sent a frame that is not 8 bytes");
            }
        }
    }

    // Caption chunks: "Send" with the caption box's stored text (several chunks), clicked
    // a few times at once so that the chunks of one send and of the next all follow.
    constexpr int kSends = 6;
    std::fprintf(stderr, "chunk spacing: %d clicks on Send at once\n", kSends);
    {
        const std::size_t before = line.Count();
        for (int i = 0; i < kSends; ++i) {
            probe.Click(CentreOf(window, "Button12"));
        }
        probe.Flush();
        // At least two chunks per Send are awaited, matching the check that the caption went out
        // in several chunks.
        WaitForQuiet(line, before + 2 * kSends * kChunkFrameSize, 3 * kChunkGapMs, 30000);
        const std::vector<LineFrame> frames = SplitFrames(line.From(before));
        session.chunkFrames = Spans(frames, before);
        for (const LineFrame& frame : frames) {
            if (!IsCaptionChunk(frame)) {
                throw std::runtime_error("Send put a frame that is not a caption chunk");
            }
        }
        if (frames.size() < 2 * static_cast<std::size_t>(kSends)) {
            throw std::runtime_error("the caption was not sent in several chunks");
        }
    }

    // Arrival times are taken for every byte from 0, so index n of the timeline is byte n of the
    // line.
    for (const TimedByte& byte : line.From(0)) {
        session.arrivals.push_back(byte.arrived);
    }
    if (trace) {
        try {
            Timeline writes = trace->Stop();
            // Traced writes are used only when there is exactly one per byte, so that they index
            // like the arrivals.
            if (writes.size() == session.arrivals.size()) {
                session.writes = std::move(writes);
            } else {
                session.writesNote = "perf saw " + std::to_string(writes.size()) +
                                     " one-byte writes for " +
                                     std::to_string(session.arrivals.size()) + " bytes";
            }
        } catch (const Interrupted&) {
            throw;
        } catch (const std::exception& error) {
            session.writesNote = error.what();
        }
        trace.reset();
        if (!session.writesNote.empty()) {
            std::fprintf(stderr, "  note: no trace of the program's writes: %s\n",
                         session.writesNote.c_str());
        }
    }

    // Liveness: the caption box filled to its limit, sent, and the window pinged and
    // uncovered again and again until the last chunk is on the line.
    std::fprintf(stderr, "liveness: a %d-character caption\n", kLongCaptionUnits);
    {
        testing_support::XInput keyboard(display);
        const Point captionBox = CentreOf(window, "text_edit");
        // ctrl+a selects the stored text, so the typing below replaces it.
        keyboard.Play(testing_support::InputScript().Click(captionBox).Key("ctrl+a"));
        std::string text;
        // Letters a to z are repeated until the text is exactly kLongCaptionUnits long.
        for (int i = 0; text.size() < static_cast<std::size_t>(kLongCaptionUnits); ++i) {
            text += static_cast<char>('a' + i % 26);
        }
        keyboard.Type(text, 1);
        // The uncovered part: the LED panel, below the caption panel.
        LivenessProbe liveness(display, window.window, window.x + 20, window.y + 250, 300, 150);
        const std::size_t before = line.Count();
        // Units times two over the text bytes per chunk gives the chunk count; for example, 64
        // units with 32 text bytes per chunk gives 4 chunks, so end lies four chunk frames past
        // before.
        const std::size_t end = before + static_cast<std::size_t>(kLongCaptionUnits) * 2 /
                                             ::Frame::kCaptionChunkTextBytes * kChunkFrameSize;
        probe.Click(CentreOf(window, "Button12"));
        probe.Flush();
        // The first chunk may take long to start, so this wait is generous.
        if (!line.WaitForCount(before + kChunkFrameSize, kFrameMs + 60000)) {
            throw std::runtime_error("the long caption did not start");
        }
        // Probing goes on while fewer than end bytes have arrived, that is, until the last chunk
        // is on the line.
        session.liveness = liveness.WhileBusy([&] { return line.Count() < end; }, kLivenessEveryMs);
        if (!line.WaitForCount(end, kFrameMs)) {
            throw std::runtime_error("the long caption did not end");
        }
    }

    // Idle: the window open, the port open, nothing to do.
    std::fprintf(stderr, "idle: %d s with the window and the port open\n", options.idleSeconds);
    // One second first, so work left over from the liveness step is not counted as idle.
    Pause(1000);
    const CpuSample idleStart = SampleCpu(lcdwall.Pid());
    Pause(options.idleSeconds * 1000);
    const CpuSample idleEnd = SampleCpu(lcdwall.Pid());
    if (!lcdwall.Running()) {
        throw std::runtime_error("lcdwall ended while idle\n" + lcdwall.ErrorOutput());
    }
    // Ticks and switches are differences over the idle time alone.
    session.idle = {idleEnd.ticks - idleStart.ticks, idleEnd.switches - idleStart.switches};
    lcdwall.Stop();
    return session;
}

// The same idle measurement as at the end of MeasureSession, for a subject started here and
// stopped when the measurement ends.
CpuSample MeasureIdle(XProbe& probe, Subject& subject, int seconds) {
    std::fprintf(stderr, "idle: %d s of the floor's window\n", seconds);
    probe.Forget();
    subject.Start();
    WaitShown(probe, subject, "floor");
    Pause(1000);
    const CpuSample start = SampleCpu(subject.Pid());
    Pause(seconds * 1000);
    const CpuSample end = SampleCpu(subject.Pid());
    subject.Stop();
    return {end.ticks - start.ticks, end.switches - start.switches};
}

}  // namespace figures
