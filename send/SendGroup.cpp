/*
 * Sends one parsed list of commands to each target, each on its own thread when there are several,
 * and returns the highest exit status among them. SendOne first tries to open the port itself and
 * send the commands, while a BusyShareListener answers any other sender that comes meanwhile. When
 * the open fails because the port is in use, it hands the commands to the holder with HandToHolder
 * instead. It loops back to open the port again when the holder lets the port go, or when no
 * holder answers on the first attempt.
 */
#include "send/SendGroup.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <thread>

#include "device_link/PortList.h"
#include "platform/LogLine.h"
#include "send/BusyShareListener.h"
#include "send/HandOff.h"
#include "send/SendExit.h"
#include "send/SendPort.h"

using device_link::LinkResult;
using device_link::PortDisplayName;
using device_link::WordCommand;
using device_link::WordParse;

namespace {

constexpr int kExitSent = ExitCode(SendExit::Sent);
constexpr int kExitPortNotOpened = ExitCode(SendExit::PortNotOpened);
constexpr int kExitLineFailed = ExitCode(SendExit::LineFailed);
// A holder that lets the port go may be followed by another sender that got there first;
// after this many turns the port counts as in use.
constexpr int kMaxOpenAttempts = 50;

void Complain(const std::string& prefix, const std::string& message) {
    platform::LogLine(prefix + message);
}

// "command 3 (line 7: caption-size large)"
std::string Describe(const WordParse& parse, std::size_t index) {
    const WordCommand& command = parse.commands[index];
    std::string text = "command " + std::to_string(index + 1) + " (";
    // A line of 0 drops the line part, giving "command 3 (caption-size large)".
    if (command.line > 0) {
        text += "line " + std::to_string(command.line) + ": ";
    }
    return text + command.words + ")";
}

std::string LineFailure(const WordParse& parse, std::size_t failed) {
    std::string message = "the line failed while sending " + Describe(parse, failed) + " of " +
                          std::to_string(parse.commands.size());
    // Failing at index 2 of 5 gives "…while sending command 3 (…) of 5; the last command sent in
    // full was command 2 (…)"; at index 0 there is no earlier command to name.
    message += failed == 0 ? "; no command was sent in full"
                           : "; the last command sent in full was " + Describe(parse, failed - 1);
    return message;
}

int SendOne(const SendTarget& target, const WordParse& parse, const std::string& prefix,
            const platform::SerialDeviceMap& map) {
    // Each attempt builds a fresh SendPort, so the open state and the failure details of one
    // attempt do not carry over to the next.
    for (int attempt = 1;; ++attempt) {
        SendPort port(map);
        const bool opened =
            target.port ? port.OpenNumber(*target.port) : port.OpenDevice(target.device);
        if (opened) {
            // Senders that come meanwhile wait, and try again once the port is free.
            auto busy = std::make_unique<BusyShareListener>(port.Device());
            for (std::size_t i = 0; i < parse.commands.size(); ++i) {
                const LinkResult sent = port.Send(parse.commands[i]);
                if (port.Stopped()) {
                    return kExitLineFailed;  // not seen: the signal ends the program
                }
                if (!sent.ok()) {
                    Complain(prefix, LineFailure(parse, i));
                    return kExitLineFailed;
                }
            }
            // The port is closed before the listener is destroyed, so the senders it tells to
            // retry find the port free.
            port.Close();
            busy.reset();
            return kExitSent;
        }
        // Only an in-use failure that names a device can lead to a holder; any other failure is
        // reported as it stands.
        if (port.LastOpenFailure() != platform::OpenFailure::InUse ||
            port.LastOpenDevice().empty()) {
            Complain(prefix, port.OpenFailureMessage());
            return kExitPortNotOpened;
        }
        const HandOffOutcome outcome = HandToHolder(port.LastOpenDevice(), parse.commands);
        const std::string holder =
            "the port's holder (process " + std::to_string(outcome.holderPid) + ")";
        switch (outcome.kind) {
            case HandOffOutcome::Kind::NoHolder:
                // A holder that let the port go between our open and our call leaves it
                // free: one more open tells.
                if (attempt == 1) {
                    continue;
                }
                Complain(prefix, port.OpenFailureMessage());
                return kExitPortNotOpened;
            case HandOffOutcome::Kind::Retry:
                if (attempt < kMaxOpenAttempts) {
                    continue;
                }
                Complain(prefix, port.OpenFailureMessage());
                return kExitPortNotOpened;
            case HandOffOutcome::Kind::Refused:
                Complain(prefix, port.OpenFailureMessage() + "\n" + holder +
                                     " refused the commands: " + outcome.why);
                return kExitPortNotOpened;
            case HandOffOutcome::Kind::Sent:
                return kExitSent;
            case HandOffOutcome::Kind::LineFailed:
                // sentInFull comes from the holder's Sent replies, so it can reach the command
                // count even when the holder ended before saying Done.
                if (outcome.sentInFull >= parse.commands.size()) {
                    return kExitSent;  // every command went out before the holder ended
                }
                Complain(prefix, LineFailure(parse, outcome.sentInFull) + "\n" + holder + ": " +
                                     outcome.why);
                return kExitLineFailed;
        }
    }
}

std::string NameOf(const SendTarget& target) {
    return target.port ? PortDisplayName(*target.port) : target.device;
}

}  // namespace

int SendToTargets(const std::vector<SendTarget>& targets, const WordParse& parse,
                  const platform::SerialDeviceMap& map) {
    // A single target runs on the calling thread, and its messages carry no port-name prefix.
    if (targets.size() == 1) {
        return SendOne(targets.front(), parse, {}, map);
    }
    std::vector<int> statuses(targets.size(), kExitSent);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        // Each thread writes only its own slot of statuses, and every thread is joined before
        // statuses is read.
        threads.emplace_back(
            [&, i] { statuses[i] = SendOne(targets[i], parse, NameOf(targets[i]) + ": ", map); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // The exit codes rise with severity, so the largest value is the worst outcome: for example,
    // statuses {0, 4, 3} return 4 (LineFailed).
    return *std::max_element(statuses.begin(), statuses.end());
}
