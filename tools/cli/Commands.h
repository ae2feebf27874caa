// The session commands of brannick-cli: objects, get, set, action and apdu.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "tools/cli/Session.h"

namespace brannick::cli {

struct TCommandOptions {
  TSessionOptions Session;
  bool Trace = false;
  std::string Command;
  std::string LogicalName;
  int ClassId = 0;
  int Id = 0;
  int Selector = -1;
  std::string Parameters;
  std::string SaveFile;
  std::string ApduText;
};

// Runs one command against the meter; returns the exit status (0, 1 failure, 2 data-access result).
int RunSessionCommand(TCommandOptions Options, const std::string& KeysFile,
                      const std::vector<std::string>& KeyOptions, std::ostream& Out, std::ostream& Err);

// The object list as a table: logical name, class id and version, and the description.
std::string ObjectTable(const std::string& ObjectListXml, bool ShortNames);

}  // namespace brannick::cli
