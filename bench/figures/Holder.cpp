/*
 * Times clicks on the caption's Open button while lcdwall-serve holds the line. It starts the
 * service on the line's device, waits for its stderr to report the line open, starts lcdwall,
 * clicks the port's connect control, then presses and releases the caption button once per
 * requested click. Each time runs from the release to the arrival of the frame's last byte, and
 * each frame must match the caption-on command byte for byte.
 */
#include "figures/Holder.h"

#include <memory>

#include "device_link/Frames.h"
#include "windows/Unit1Layout.h"

namespace figures {

std::vector<double> MeasureClicksThroughHolder(XProbe& probe, Line& line, Subject& lcdwall,
                                               const std::string& serve, const Options& options) {
    TempDir folder;
    ChildOptions serveOptions;
    serveOptions.argv = {serve, "--device", line.SlavePath()};
    serveOptions.stderrPath = folder.File("serve.stderr");
    ChildProcess holder(serveOptions);
    const Clock::time_point openDeadline = Clock::now() + std::chrono::milliseconds(kSetUpMs);
    // Polls the service's stderr every 10 ms; once kSetUpMs has passed, or the service has exited,
    // it throws with that stderr in the message.
    while (testing_support::ReadFileBytes(serveOptions.stderrPath).find("open at 115200 baud") ==
           std::string::npos) {
        if (Clock::now() > openDeadline || !holder.Running()) {
            throw std::runtime_error("lcdwall-serve did not open the line\n" +
                                     testing_support::ReadFileBytes(serveOptions.stderrPath));
        }
        Pause(10);
    }

    probe.Forget();
    lcdwall.Start();
    const XProbe::Shown window = WaitShown(probe, lcdwall, "lcdwall");
    Pause(kSettleMs);
    // The middle of a control's designed place, moved by the window's origin: a place at (10, 20)
    // sized 80 by 30 in a window at (100, 200) gives (150, 235).
    const auto centreOf = [&](std::string_view control) {
        const QRect place = DesignedPlaceInWindow(control);
        return Point{window.x + place.x() + place.width() / 2,
                     window.y + place.y() + place.height() / 2};
    };
    std::fprintf(stderr, "through lcdwall-serve (process %d): opening %s\n", holder.Pid(),
                 line.SlavePath().c_str());
    probe.Click(centreOf("com_connect"));
    probe.Flush();
    Pause(kSettleMs);

    std::fprintf(stderr, "click to frame through lcdwall-serve: %d clicks\n", options.clicks);
    const Point captionOn = centreOf("Button2");
    const device_link::Frame frame = device_link::CommandFrame(device_link::Command::CaptionOn,
                                                               device_link::parameter::kCaptionOn);
    std::vector<double> ms;
    for (int i = 0; i < options.clicks; ++i) {
        // The bytes from this click start at index `before` in the line's record.
        const std::size_t before = line.Count();
        probe.MoveTo(captionOn);
        probe.Press();
        probe.Sync();
        Pause(kPressHoldMs);
        probe.Release();
        probe.Flush();
        // Timing starts after the release is flushed, so the press hold is not counted.
        const Clock::time_point at = Clock::now();
        if (!line.WaitForCount(before + frame.bytes().size(), kFrameMs)) {
            throw std::runtime_error(
                "no whole frame on the line after a click on Open through "
                "lcdwall-serve\n" +
                lcdwall.ErrorOutput());
        }
        const std::vector<TimedByte> bytes = line.From(before);
        // Only the first frame-length bytes are checked; any difference means another command went
        // out.
        for (std::size_t b = 0; b < frame.bytes().size(); ++b) {
            if (bytes[b].value != frame.bytes()[b]) {
                throw std::runtime_error(
                    "a click on Open sent another frame through lcdwall-serve");
            }
        }
        ms.push_back(Ms(bytes[frame.bytes().size() - 1].arrived - at));
        // The next click waits 150 ms beyond the command gap.
        Pause(kCommandGapMs + 150);
    }
    lcdwall.Stop();
    holder.Stop(1000);
    return ms;
}

}  // namespace figures
