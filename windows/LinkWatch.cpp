#include "windows/LinkWatch.h"

#include <QDir>
#include <QFileSystemWatcher>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <array>
#include <system_error>
#include <thread>

#include "app/LivePause.h"
#include "device_link/Serialport.h"
#include "platform/DeviceIdentity.h"

using device_link::kControllerBaudRate;
using device_link::ListedPort;
using device_link::ListPorts;
using device_link::TSerialPort;

// One attempt to open the lost port again. Its thread only opens the device and sets its
// line up; everything else happens on the window's thread, which reads `line` only once
// the thread has been joined.
struct LinkWatch::Attempt {
    std::uint64_t id = 0;
    int number = 0;                       // the lost port's
    std::optional<std::string> identity;  // the lost device's, proven before the open
    std::vector<ListedPort> shown;        // the listing it was found in
    TSerialPort::PreparedLine line;
    std::thread thread;

    ~Attempt() {
        // At most the open's own waits; the line, if it opened, closes after.
        if (thread.joinable()) {
            thread.join();
        }
    }
};

LinkWatch::LinkWatch(TSerialPort& port, platform::SerialDeviceMap map, Hooks hooks, QObject* parent)
    : QObject(parent), port_(port), map_(std::move(map)), hooks_(std::move(hooks)) {
    folders_ = new QFileSystemWatcher(this);
    connect(folders_, &QFileSystemWatcher::directoryChanged, this, [this] { settle_->start(); });
    settle_ = new QTimer(this);
    settle_->setSingleShot(true);
    settle_->setInterval(kSettleAfterChangeMs);
    connect(settle_, &QTimer::timeout, this, &LinkWatch::FoldersChanged);
    retry_ = new QTimer(this);
    retry_->setInterval(kRetryWhileLostMs);
    connect(retry_, &QTimer::timeout, this, [this] { TryReopen(ListPorts(map_)); });
    port_.SetLossHandler([this] { Lost(); });
    listed_ = ListPorts(map_);
    WatchFolders();
    WatchOpenDevice();
}

LinkWatch::~LinkWatch() {
    // An attempt under way ends before the program does; what it opened is closed.
    attempt_.reset();
    // The port outlives the window.
    port_.SetLossHandler(nullptr);
}

void LinkWatch::BeforeOperatorOpens(int number) {
    if (!attempt_) {
        return;
    }
    const std::unique_ptr<Attempt> attempt = std::move(attempt_);
    attempt->thread.join();
    if (attempt->number == number && attempt->number == lostNumber_ && !port_.IsOpened()) {
        port_.Adopt(std::move(attempt->line), number);
    }
}

void LinkWatch::OperatorActed() {
    lostNumber_ = 0;
    lostIdentity_.reset();
    retry_->stop();
    WatchOpenDevice();
}

void LinkWatch::WatchOpenDevice() {
    if (deviceNotifier_ != nullptr) {
        // Never left on a descriptor that is closed, or soon reused for something else.
        deviceNotifier_->setEnabled(false);
        deviceNotifier_->deleteLater();
        deviceNotifier_ = nullptr;
    }
    if (!port_.IsOpened()) {
        return;
    }
    // Taken now: once the device is gone, sysfs and /dev have nothing left to say of it.
    openIdentity_ = platform::DeviceIdentityOf(port_.Device());
    // A hung-up terminal reads as ready, so a read notifier hears the hang-up at once.
    deviceNotifier_ = new QSocketNotifier(port_.Handle(), QSocketNotifier::Read, this);
    connect(deviceNotifier_, &QSocketNotifier::activated, this, &LinkWatch::DeviceActivity);
}

void LinkWatch::DeviceActivity() {
    if (!port_.CheckLink()) {
        return;  // lost: Lost() has seen to the rest
    }
    // The controller never speaks; whatever came (line noise, an echo) is dropped so that
    // it does not wake us again and again.
    std::array<unsigned char, 256> discard;
    port_.ReadData(discard.data(), static_cast<int>(discard.size()));
}

void LinkWatch::Lost() {
    // Called from inside a write or from DeviceActivity: only note it here, and let the
    // window hear of it once the current handler is done.
    WatchOpenDevice();
    const std::string device = port_.Device();
    // Only a device that can prove to be itself is waited for.
    lostIdentity_ = openIdentity_;
    lostNumber_ = lostIdentity_ ? port_.PortNumber() : 0;
    toldNotSame_ = false;
    const bool reopensItself = lostNumber_ != 0;
    if (reopensItself) {
        retry_->start(kRetryWhileLostMs);
    }
    // The box that tells of the loss is modal: shown from inside a caption's pause, its own
    // event loop would hand the clicks that wait for the send to a blocked window, which
    // drops them. So it waits, like those clicks, until the send is over.
    QTimer::singleShot(0, this, [this, device, reopensItself] {
        app::AfterSend([this, device, reopensItself] {
            hooks_.stateChanged();
            Show(ListPorts(map_));
            TellOnce([&] { hooks_.lost(device, reopensItself); });
        });
    });
}

void LinkWatch::Show(std::vector<ListedPort> ports) {
    // What the window shows is what later folder changes are compared with: a device that
    // left and came back under the same path between two looks is a change to it.
    listed_ = std::move(ports);
    hooks_.portsChanged(listed_);
}

void LinkWatch::TellOnce(const std::function<void()>& tell) {
    // The box's own event loop goes on hearing of the line; a loss meanwhile changes the
    // port and the list, but one box already says what the operator needs to know.
    if (telling_) {
        return;
    }
    telling_ = true;
    tell();
    telling_ = false;
}

void LinkWatch::WatchFolders() {
    // What to watch changes with the folders themselves: a removed ports folder drops out
    // of the watch by itself, and one that is missing is awaited in its parent.
    QStringList wanted;
    for (const std::string& folder : map_.FoldersToWatch()) {
        const QString path = QString::fromStdString(folder);
        if (QDir(path).exists()) {
            wanted << path;
        }
    }
    QStringList stale;
    for (const QString& path : folders_->directories()) {
        if (!wanted.contains(path)) {
            stale << path;
        }
    }
    if (!stale.isEmpty()) {
        folders_->removePaths(stale);
    }
    wanted.removeIf([this](const QString& path) { return folders_->directories().contains(path); });
    if (!wanted.isEmpty()) {
        folders_->addPaths(wanted);
    }
}

void LinkWatch::FoldersChanged() {
    WatchFolders();
    // One listing serves the port box and the reopen alike.
    std::vector<ListedPort> now = ListPorts(map_);
    if (now != listed_) {
        listed_ = std::move(now);
        app::AfterSend([this] { hooks_.portsChanged(listed_); });
    }
    TryReopen(listed_);
}

void LinkWatch::TryReopen(const std::vector<ListedPort>& ports) {
    if (lostNumber_ == 0 || port_.IsOpened()) {
        retry_->stop();
        return;
    }
    if (attempt_ || app::SendUnderWay()) {
        // One attempt at a time; and never one in the middle of an operator's action. The
        // retry comes back.
        return;
    }
    const auto listed = std::find_if(ports.begin(), ports.end(), [this](const ListedPort& port) {
        return port.number == lostNumber_;
    });
    if (listed == ports.end()) {
        return;  // not back yet
    }
    if (platform::DeviceIdentityOf(listed->device) != lostIdentity_) {
        // The number leads elsewhere now: never opened by itself. The lost device may
        // still come back under it, so the wait goes on; the operator is told once.
        if (!toldNotSame_) {
            toldNotSame_ = true;
            app::AfterSend([this, number = lostNumber_, device = listed->device] {
                TellOnce([&] { hooks_.notReopened(number, device); });
            });
        }
        return;
    }
    // The very device looked at is opened, never what the number leads to a moment later.
    attempt_ = std::make_unique<Attempt>();
    Attempt& attempt = *attempt_;
    attempt.id = ++attempts_;
    attempt.number = lostNumber_;
    attempt.identity = lostIdentity_;
    attempt.shown = ports;
    retry_->stop();
    try {
        attempt.thread = std::thread([this, &attempt, device = listed->device] {
            attempt.line = port_.PrepareDevice(device, kControllerBaudRate);
            // Queued to this object: dropped, unseen, if the window has gone meanwhile.
            QMetaObject::invokeMethod(
                this, [this, id = attempt.id] { AttemptEnded(id); }, Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        // No thread to be had just now (the system's limit): the retry comes back.
        attempt_.reset();
        retry_->start(kRetryWhileLostMs);
    }
}

void LinkWatch::AttemptEnded(std::uint64_t id) {
    // A frame's tail must never be the first thing a reopened line carries.
    app::AfterSend([this, id] { FinishAttempt(id); });
}

void LinkWatch::FinishAttempt(std::uint64_t id) {
    if (!attempt_ || attempt_->id != id) {
        return;  // the operator's open has settled it already
    }
    const std::unique_ptr<Attempt> attempt = std::move(attempt_);
    attempt->thread.join();
    if (lostNumber_ == 0 || port_.IsOpened()) {
        return;  // no longer wanted: the line closes with the attempt
    }
    if (attempt->number != lostNumber_ || attempt->identity != lostIdentity_) {
        retry_->start(kRetryWhileLostMs);  // made for another loss: the wait goes on
        return;
    }
    if (!port_.Adopt(std::move(attempt->line), attempt->number)) {
        // Held by someone else for now, or a gateway not answering: tried again shortly.
        retry_->start(kRetryWhileLostMs);
        return;
    }
    lostNumber_ = 0;
    lostIdentity_.reset();
    retry_->stop();
    WatchOpenDevice();
    hooks_.stateChanged();
    Show(std::move(attempt->shown));
}
