#include "tools/cli/Settings.h"

#include <fstream>
#include <map>

#include "common/Common.h"

namespace brannick::cli {

namespace {

std::string Trim(const std::string& s) {
  auto a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  auto b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// A whole number within a range, failing as the settings dialog does.
int IntValue(const std::string& text, int low, int high) {
  std::string t = Trim(text);
  bool ok = !t.empty() && t.size() <= 11;
  long long v = 0;
  for (size_t i = 0; ok && i < t.size(); ++i) {
    if (i == 0 && t[i] == '-' && t.size() > 1) continue;
    ok = t[i] >= '0' && t[i] <= '9';
  }
  if (ok) v = std::stoll(t);
  if (!ok || v < low || v > high)
    throw ECliError(Format("\"%s\", not in the range %d..%d", t.c_str(), low, high), 1);
  return static_cast<int>(v);
}

}  // namespace

void ApplySettingsFile(const std::string& FileName, TSessionOptions& Options,
                       const std::set<std::string>& Given) {
  std::ifstream in(FileName);
  if (!in) throw ECliError("Cannot open settings file " + FileName, 1);
  std::map<std::string, std::string> values;
  std::string line, section;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    auto eq = line.find('=');
    if (section == "FormSettings" && eq != std::string::npos)
      values[Trim(line.substr(0, eq))] = line.substr(eq + 1);
  }
  auto has = [&](const char* key) { return values.count(key) != 0; };
  auto given = [&](const char* option) { return Given.count(option) != 0; };
  if (has("RBSelectHDLC") && Trim(values["RBSelectHDLC"]) == "1") {
    throw ECliError("The settings select the serial HDLC profile, which the command line does not offer yet",
                    1);
  }
  if (has("EDITServerIP") && !given("tcp")) Options.Tcp = Trim(values["EDITServerIP"]);
  if (has("RGRefModel") && !given("sn")) Options.ShortNames = Trim(values["RGRefModel"]) == "1";
  // Only a password in the clear can be read here; the protected form belongs to its user's machine.
  if (has("EDITPW") && !given("password")) Options.Password = values["EDITPW"];
  if (has("EDITConnectTimeout") && !given("connect-timeout")) {
    Options.ConnectTimeout = IntValue(values["EDITConnectTimeout"], 0, 2147483647);
  }
  if (has("EDITResponseTimeout") && !given("response-timeout")) {
    Options.ResponseTimeout = IntValue(values["EDITResponseTimeout"], 0, 2147483647);
  }
  if (has("EDITClientAddress") && !given("client"))
    Options.Client = IntValue(values["EDITClientAddress"], 0, 255);
  if (has("EDITServerAddress") && !given("server")) {
    Options.Server = IntValue(values["EDITServerAddress"], 0, 2147483647);
  }
}

}  // namespace brannick::cli
