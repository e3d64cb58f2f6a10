#pragma once

// The line that tells an operator why a port did not open (or went away) and what to do,
// in Chinese (language 0) or English (1). No Qt: the command line prints the English.

#include <string>

#include "device_link/LinkResult.h"
#include "platform/OpenFailure.h"

namespace device_link {

// `device` is what the port stood for, empty when the map knows no such port. Empty when
// the system cannot tell why.
std::string OpenFailureReason(platform::OpenFailure why, const std::string& device,
                              int languageIndex);

// Why an open failed, in English, as every program words it after "cannot open WHAT: ":
// the reason above, else the system's word for the errno, else "reason unknown".
std::string OpenFailureWhy(const LinkResult& opened);

}  // namespace device_link
