#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace device_link {
class TSerialPort;
}  // namespace device_link

// The wall's end of the line: a pseudo-terminal whose terminal side a link in a ports
// folder points at, a real serial device, or a serial line behind a network gateway.
// Either way a non-blocking descriptor to wait on and a way to read the panel's bytes.
// Free of Qt.
class WallLine {
  public:
    ~WallLine();  // out of line: TSerialPort is complete only there
    WallLine(const WallLine&) = delete;
    WallLine& operator=(const WallLine&) = delete;

    // Makes `linkPath` a symbolic link to a new pseudo-terminal's terminal side. Refuses to
    // replace anything but a dangling link to a pseudo-terminal (left by a wall that was
    // killed). The link is removed again when the object goes, if it still points at our
    // terminal.
    static std::unique_ptr<WallLine> CreateLink(const std::string& linkPath, std::string& error);
    // Opens a serial device at 115200 baud, 8 data bits, no parity, one stop bit, raw,
    // and holds it exclusively as the panel holds its port; or, for a gateway's address
    // (tcp://, rfc2217://), connects to it as the panel does.
    static std::unique_ptr<WallLine> OpenDevice(const std::string& device, std::string& error);

    int ReadFd() const { return fd_; }
    // How to read a device's line: through its port, as the port reads a local device or a
    // gateway's stream; empty for a link's pseudo-terminal, read with read(2) on ReadFd().
    // Reads like read(2): bytes, 0 for nothing on a terminal (or its end once it has hung
    // up), -1 and EAGAIN for nothing yet, -1 and ECONNRESET at the line's end.
    std::function<long(void*, std::size_t)> Reader() const;
    const std::string& TerminalPath() const { return terminal_; }  // the pty side, or the device
    bool IsDevice() const { return device_; }
    // What the user named: the link's path, or the device.
    const std::string& Name() const { return name_; }

    // Removes the link now (the destructor would); safe to call more than once.
    void RemoveLink();

  private:
    WallLine() = default;

    int fd_ = -1;
    // Our own descriptor on the pseudo-terminal's terminal side. Without one, every time
    // the panel closes the port the master reports a hang-up until someone opens it again,
    // and a poll loop would spin on it.
    int terminalHold_ = -1;
    std::string terminal_;
    std::unique_ptr<device_link::TSerialPort>
        port_;  // a device's, opened and held as the panel's port
    std::string link_;
    std::string name_;
    bool device_ = false;
};
