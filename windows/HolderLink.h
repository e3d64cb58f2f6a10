#pragma once

#include <QObject>
#include <functional>
#include <string>
#include <vector>

#include "device_link/Frames.h"
#include "device_link/ShareProtocol.h"

class QSocketNotifier;

// The window's way to a port that lcdwall-serve holds: when "Open" finds the port held by
// a holder of ours (its share socket, and the device's lock in the hands of the process at
// the other end, prove it), the window stays connected to that holder instead. The frames
// of one operator action (a click; a caption's chunks) are collected while its handler runs
// and handed over as one unit once control is back in the event loop, so that the holder
// sends them whole, with the controller's pauses, and other senders' units only between
// them. Nothing here waits on the holder once attached: replies are read as they come and
// units are written as the socket takes them, so the window stays as live as with its own
// port. The holder's loss of the line, its return and the holder's end are told through
// Hooks, as LinkWatch tells of its own port's.
class HolderLink : public QObject {
    Q_OBJECT
  public:
    struct Hooks {
        std::function<void()> lost;   // the holder lost the line and waits for it
        std::function<void()> back;   // the holder has the line again
        std::function<void()> ended;  // the holder ended or went silent: detached
    };

    // Units a holder may leave untaken on the socket, at most: beyond it (a holder that
    // has stopped reading) the window detaches rather than pile up clicks.
    static constexpr std::size_t kMaxUnsentBytes = 1024 * 1024;

    explicit HolderLink(Hooks hooks, QObject* parent = nullptr);
    ~HolderLink() override;

    enum class AttachResult {
        Attached,  // connected: the window goes through the holder
        NoHolder,  // no holder of ours holds the device (another program does, or none)
        Refused,   // a holder of ours would not take the window (`why` says why)
    };
    // Connects to the holder of `device` (the device port `portNumber` stands for). Waits
    // at most device_link::kShareGreetingWithinMs for the holder's answers, as an open of
    // the window's own port waits on its device.
    AttachResult Attach(const std::string& device, int portNumber, std::string& why);
    // Lets go of the holder; the line stays held, and units handed over still go out.
    void Detach();

    bool Attached() const { return fd_ >= 0; }
    // Attached and the holder's line is open (not lost).
    bool LineOpen() const { return Attached() && lineOpen_; }
    int PortNumber() const { return portNumber_; }
    const std::string& Device() const { return device_; }
    int HolderPid() const { return holderPid_; }

    // A frame of the operator's current action; false when not attached (nothing sent).
    bool Add(const unsigned char* bytes, int length);
    // Hands the current action's frames over now (at the latest when control is back in
    // the event loop).
    void FlushUnit();

  private:
    void Read();
    void Write();
    void End();

    Hooks hooks_;
    int fd_ = -1;
    QSocketNotifier* readNotifier_ = nullptr;
    QSocketNotifier* writeNotifier_ = nullptr;
    device_link::ShareReplyReader replies_;
    std::vector<device_link::Frame> unit_;  // the current action's frames
    std::string unsent_;       // units the socket has not taken yet
    bool lineOpen_ = false;
    int portNumber_ = 0;
    std::string device_;
    int holderPid_ = 0;
};
