#pragma once

#include <QObject>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device_link/PortList.h"
#include "platform/SerialDeviceMap.h"

class QFileSystemWatcher;
class QSocketNotifier;
class QTimer;
namespace device_link {
class TSerialPort;
}  // namespace device_link

// Keeps the window's view of the serial link true without polling while all is well:
// - the open device is watched for a hang-up or error (a notifier on its descriptor), and
//   a failing write is heard from the port itself; either way the port is lost;
// - the folders where ports appear and disappear are watched (inotify), so the port list
//   follows devices being plugged in and out;
// - a port that was lost (not closed by the operator) is opened again by itself only when
//   its number leads to the very device that was lost, proven by its lasting identity (a
//   USB adapter's serial number, a network link's address; see platform/DeviceIdentity.h).
//   While one is lost, a slow retry also covers a device that came back without any
//   folder changing (one another program held for a moment). A device without such an
//   identity (a pseudo-terminal) is never opened by itself: the operator opens it.
//   Each attempt opens the device on a thread of its own, one attempt at a time, so that a
//   gateway that takes the whole of its waits to fail never holds up the window; the line
//   it opened becomes the port's on the window's thread, never in the middle of a send,
//   and only while the port is still the lost one (the operator's own open comes first:
//   see BeforeOperatorOpens).
// - the operator is told of a loss, and of a number that now leads to another device, by
//   one box at a time: a line that comes and goes while a box is up brings no more.
class LinkWatch : public QObject {
    Q_OBJECT
  public:
    struct Hooks {
        // Show these ports, listed just now, in place of those shown.
        std::function<void(const std::vector<device_link::ListedPort>& ports)> portsChanged;
        std::function<void()> stateChanged;  // the port opened or closed by itself
        // Tell the operator that `device` was lost, and whether the port comes back by itself.
        std::function<void(const std::string& device, bool reopensItself)> lost;
        // Tell the operator that port `number` now leads to `device`, which is not provably
        // the one that was lost, and stays closed.
        std::function<void(int number, const std::string& device)> notReopened;
    };

    // How long after an attempt ended a lost port is tried again, when no folder change
    // has brought it back. An attempt waits on nothing of the window, so one that took a
    // gateway's whole wait is followed as soon as one that failed at once: the wall comes
    // back within moments of its gateway answering again.
    static constexpr int kRetryWhileLostMs = 500;
    // Changes in a folder come in bursts (a link removed and made again); one listing
    // after the burst is enough.
    static constexpr int kSettleAfterChangeMs = 50;

    // `map` is the program's serial device map: what it lists, and the folders to watch.
    LinkWatch(device_link::TSerialPort& port, platform::SerialDeviceMap map, Hooks hooks,
              QObject* parent = nullptr);
    ~LinkWatch() override;

    // The operator is about to open port `number`. An attempt under way is waited for (its
    // own waits bound it) so that the two never hold the device at once: the line it
    // opened becomes the port's when it is that port's, and is closed otherwise.
    void BeforeOperatorOpens(int number);
    // The operator opened or closed the port: watch what is open now, and forget any lost
    // port, which the operator has taken charge of.
    void OperatorActed();
    // Whether an attempt to reopen the lost port is under way.
    bool AttemptUnderWay() const { return attempt_ != nullptr; }
    // The number of the port waiting to come back; 0 when none is.
    int LostPortNumber() const { return lostNumber_; }

  private:
    void WatchOpenDevice();
    void WatchFolders();
    void DeviceActivity();
    void Lost();
    void FoldersChanged();
    // Opens the lost port again if `ports`, listed just now, has its number.
    void TryReopen(const std::vector<device_link::ListedPort>& ports);
    // The attempt `id` has its outcome; it is taken once no send is under way.
    void AttemptEnded(std::uint64_t id);
    void FinishAttempt(std::uint64_t id);
    // Has the window show `ports`, and notes them as what it shows.
    void Show(std::vector<device_link::ListedPort> ports);
    // Runs `tell` (which shows a modal box) unless a box of ours is up already.
    void TellOnce(const std::function<void()>& tell);

    device_link::TSerialPort& port_;
    platform::SerialDeviceMap map_;
    Hooks hooks_;
    QSocketNotifier* deviceNotifier_ = nullptr;
    QFileSystemWatcher* folders_ = nullptr;
    QTimer* settle_ = nullptr;
    QTimer* retry_ = nullptr;
    struct Attempt;  // the thread of one attempt and what it opened
    std::unique_ptr<Attempt> attempt_;
    std::uint64_t attempts_ = 0;  // attempts started, ever: each one's id
    int lostNumber_ = 0;
    // The open device's lasting identity, taken while it is there; that of the lost one.
    std::optional<std::string> openIdentity_;
    std::optional<std::string> lostIdentity_;
    bool toldNotSame_ = false;  // about the device now behind the lost port's number
    bool telling_ = false;      // a box of ours is up
    // The ports as last listed: a folder change that leaves them as they were (another
    // program's terminal opening in /dev/pts) must not disturb an operator using the list.
    std::vector<device_link::ListedPort> listed_;
};
