/*
 * Points LCDWALL_PORTS_DIR at a temporary folder while the object lives. It keeps any earlier
 * value so that the destructor can put it back, or remove the variable if there was none.
 */
#include "support/PortsDir.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace testing_support {

namespace {
constexpr const char* kVariable = "LCDWALL_PORTS_DIR";
}

PortsDir::PortsDir() {
    if (const char* old = std::getenv(kVariable)) {
        previous_ = old;
    }
    ::setenv(kVariable, dir_.Path().c_str(), 1);
}

PortsDir::~PortsDir() {
    if (previous_) {
        ::setenv(kVariable, previous_->c_str(), 1);
    } else {
        ::unsetenv(kVariable);
    }
}

void PortsDir::Link(const std::string& name, const std::string& target) {
    // The link is made inside the folder under `name`; a failure, such as a name already taken,
    // throws with errno's text.
    if (::symlink(target.c_str(), dir_.File(name).c_str()) != 0) {
        throw std::runtime_error("symlink " + dir_.File(name) + " -> " + target + ": " +
                                 std::strerror(errno));
    }
}

}  // namespace testing_support
