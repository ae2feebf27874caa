// Reads a settings file of the main window's format into session options.
#pragma once

#include <set>
#include <string>

#include "tools/cli/Session.h"

namespace brannick::cli {

// Applies the connection settings of a settings file (ini, section "FormSettings") to Options,
// except the fields named in Given, which the command line set explicitly: "tcp", "client",
// "server", "sn", "password", "connect-timeout", "response-timeout".
void ApplySettingsFile(const std::string& FileName, TSessionOptions& Options,
                       const std::set<std::string>& Given);

}  // namespace brannick::cli
