#include "windows/LinkWatch.h"

#include <QDir>
#include <QFileSystemWatcher>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <array>
#include <chrono>

#include "app/LivePause.h"
#include "device_link/Serialport.h"
#include "platform/DeviceIdentity.h"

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
    // The port outlives the window.
    port_.SetLossHandler(nullptr);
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
    notBefore_ = {};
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
    if (app::SendUnderWay()) {
        return;  // never open in the middle of an operator's action; the retry comes back
    }
    // After an attempt that waited, not even a folder change brings the next one forward.
    if (std::chrono::steady_clock::now() + std::chrono::milliseconds(kRetryWhileLostMs) <
        notBefore_) {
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
    std::vector<ListedPort> shown = ports;
    const auto started = std::chrono::steady_clock::now();
    if (!port_.OpenListed(listed->number, listed->device, kControllerBaudRate)) {
        // Held by someone else for now, or a gateway not answering: the retry goes on,
        // spaced out by what this attempt cost.
        const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - started)
                                .count();
        const int spacingMs = static_cast<int>(std::clamp<long long>(
            tookMs * kRetrySpacingPerWait, kRetryWhileLostMs, kLongestRetryMs));
        retry_->setInterval(spacingMs);
        notBefore_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(spacingMs);
        return;
    }
    lostNumber_ = 0;
    lostIdentity_.reset();
    retry_->stop();
    WatchOpenDevice();
    hooks_.stateChanged();
    Show(std::move(shown));
}
