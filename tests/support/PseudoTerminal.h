#pragma once

#include <termios.h>

#include <cstddef>
#include <string>
#include <vector>

namespace testing_support {

// The wall's end of a line: a pseudo-terminal master, raw and non-blocking.
//
// The slave (SlavePath) is the serial port under test. It keeps the kernel's default,
// cooked line settings until a program sets it up, so a port that fails to make the line
// raw shows up here as altered bytes (0x0A arriving as 0D 0A, for one).
class PseudoTerminal {
  public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    const std::string& SlavePath() const { return slavePath_; }  // e.g. /dev/pts/7

    // Every byte that arrives until the line stays quiet for quietMs (after at least one
    // byte, or until quietMs passes with none).
    std::vector<unsigned char> ReadAvailable(int quietMs = 300);
    // Reads exactly n bytes or fails the test after timeoutMs (and returns what came).
    std::vector<unsigned char> ReadExactly(std::size_t n, int timeoutMs = 3000);
    // Sends bytes towards the slave, as the wall would answer.
    void Write(const std::vector<unsigned char>& bytes);
    void HangUp();  // closes the master
    // The master itself, non-blocking, for readers that keep their own time (the timing
    // benchmark); -1 once hung up.
    int MasterFd() const { return master_; }

    // The slave's line settings, read and written through the master, so that they can
    // be looked at while the slave is held exclusively.
    termios SlaveTermios() const;
    void SetSlaveTermios(const termios& settings);

  private:
    int master_ = -1;
    std::string slavePath_;
};

}  // namespace testing_support
