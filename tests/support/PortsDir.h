#pragma once

#include <optional>
#include <string>

#include "support/TempDir.h"

namespace testing_support {

// A ports folder bound to LCDWALL_PORTS_DIR for the guard's lifetime (restores the old
// value, or its absence). While it lives, the serial device map is exactly what the test
// links into it.
class PortsDir {
  public:
    PortsDir();
    ~PortsDir();
    PortsDir(const PortsDir&) = delete;
    PortsDir& operator=(const PortsDir&) = delete;

    const std::string& Path() const { return dir_.Path(); }
    void Link(const std::string& name, const std::string& target);  // symlink name -> target

  private:
    TempDir dir_;
    std::optional<std::string> previous_;
};

}  // namespace testing_support
