// brannick-cli: the protocol engine and the communication layers from the command line.
#include <CLI/CLI.hpp>

#include <fstream>
#include <iostream>
#include <iterator>

#include "common/Heap.h"
#include "src/STD/1/LayerRegistries.h"
#include "tools/cli/Commands.h"
#include "tools/cli/Convert.h"
#include "tools/cli/Settings.h"

namespace {

std::string Join(const std::vector<std::string>& parts) {
  std::string s;
  for (const auto& p : parts) {
    if (!s.empty()) s += ' ';
    s += p;
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  // Long traces go through here line by line: keep the streams unsynchronised and buffered.
  std::ios::sync_with_stdio(false);
  brannick::TuneHeapForLargeTrees();

  CLI::App app{"brannick-cli: DLMS/COSEM workbench on the command line"};
  app.require_subcommand(1);
  app.fallthrough();
  app.footer(
      "Failures print one line on standard error (XML errors with line and column) and exit with code 1; a "
      "data-access result of get exits with code 2.");

  brannick::cli::TCommandOptions options;
  std::string keysFile;
  std::vector<std::string> keyOptions;
  app.add_option("--tcp", options.Session.Tcp, "meter address: a.b.c.d:port or [ipv6]:port");
  app.add_option("--client", options.Session.Client, "client address (default 16)");
  app.add_option("--server", options.Session.Server, "server address (default 1)");
  app.add_flag("--sn", options.Session.ShortNames, "short-name referencing (default: logical names)");
  app.add_flag(
      "--ln", [&](int64_t) { options.Session.ShortNames = false; }, "logical-name referencing");
  app.add_option("--password", options.Session.Password, "password for low-level security");
  app.add_option("--mechanism", options.Session.Mechanism, "none|low|md5|sha1|gmac|sha256|ecdsa");
  app.add_option("--secret", options.Session.Secret, "shared secret of high-level security");
  app.add_option("--suite", options.Session.Suite, "security suite 0, 1 or 2 (ciphering context)");
  app.add_option("--keys", keysFile, "file of keys and system titles, one \"Name = HEX\" per line");
  app.add_option("--key", keyOptions, "one key as Name=HEX (the keys file is the documented way)");
  app.add_option("--protect", options.Session.Protect,
                 "glo|ded|general-glo|general-ded|general[:identified|wrapped|agreed-opdh|agreed-sum]");
  app.add_flag("--sign", options.Session.Sign, "sign requests (general signing)");
  app.add_flag("--dedicated-key", options.Session.DedicatedKey, "propose a dedicated key");
  app.add_flag("--access", options.Session.UseAccess, "use the Access service when the meter grants it");
  app.add_option("--connect-timeout", options.Session.ConnectTimeout, "milliseconds (default 5000)");
  app.add_option("--response-timeout", options.Session.ResponseTimeout, "milliseconds (default 5000)");
  app.add_flag("--trace", options.Trace, "show every byte and engine log line on standard error");
  std::string settingsFile;
  app.add_option(
      "--settings", settingsFile,
      "read the connection settings from a settings file of the main window (options given here win)");

  std::vector<std::string> hex;
  auto* pdu2xml = app.add_subcommand("pdu2xml",
                                     "Decode APDUs given in hexadecimal (spaces allowed) and print their "
                                     "XML. Without HEX arguments, read one "
                                     "APDU per line from standard input (blank lines skipped); a failing "
                                     "line is reported on standard error with "
                                     "its line number, the run goes on, and the exit code is 1 if any line "
                                     "failed. Octets after the end of an "
                                     "APDU are an error.");
  pdu2xml->add_option("HEX", hex, "the octets of one APDU");

  std::string file = "-";
  auto* xml2pdu = app.add_subcommand(
      "xml2pdu",
      "Read the XML of one APDU from FILE (or standard input for - or no FILE) and print its octets as "
      "one line of upper-case hexadecimal.");
  xml2pdu->add_option("FILE", file, "the XML file, - for standard input");

  auto* objects =
      app.add_subcommand("objects", "Read the object list of the association and print it as a table.");
  objects->add_option("--save", options.SaveFile, "write the object list (XML of the value) to this file");

  auto* get = app.add_subcommand("get", "Read an attribute and print the response XML.");
  get->add_option("OBIS", options.LogicalName, "logical name, dotted or hexadecimal")->required();
  get->add_option("CLASS", options.ClassId, "interface class id")->required();
  get->add_option("ATTR", options.Id, "attribute index")->required();
  get->add_option("--selector", options.Selector, "selective access selector");
  get->add_option("--parameters", options.Parameters, "selective access parameters (XML of the data)");

  auto* set = app.add_subcommand("set", "Write an attribute and print the response XML.");
  set->add_option("OBIS", options.LogicalName, "logical name")->required();
  set->add_option("CLASS", options.ClassId, "interface class id")->required();
  set->add_option("ATTR", options.Id, "attribute index")->required();
  set->add_option("VALUE_XML", options.Parameters, "the value, e.g. <LongUnsigned Value=\"0001\" />")
      ->required();

  auto* action = app.add_subcommand("action", "Invoke a method and print the response XML.");
  action->add_option("OBIS", options.LogicalName, "logical name")->required();
  action->add_option("CLASS", options.ClassId, "interface class id")->required();
  action->add_option("METHOD", options.Id, "method index")->required();
  action->add_option("PARAMETERS_XML", options.Parameters, "the parameters, e.g. <Integer Value=\"00\" />");

  std::vector<std::string> apduText;
  auto* apdu =
      app.add_subcommand("apdu", "Send any APDU (hexadecimal or XML) and print the response as XML.");
  apdu->add_option("HEX_OR_XML", apduText, "the APDU")->required();

  CLI11_PARSE(app, argc, argv);

  if (*pdu2xml) {
    if (hex.empty()) return brannick::cli::PduLinesToXml(std::cin, std::cout, std::cerr);
    return brannick::cli::PduToXml(Join(hex), std::cout, std::cerr);
  }
  if (*xml2pdu) {
    std::string text;
    if (file == "-") {
      text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
      std::ifstream in(file, std::ios::binary);
      if (!in) {
        std::cerr << "error: cannot open " << file << '\n';
        return 1;
      }
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return brannick::cli::XmlToPdu(text, std::cout, std::cerr);
  }

  // The session commands.
  if (!settingsFile.empty()) {
    std::set<std::string> given;
    for (const char* name :
         {"tcp", "client", "server", "sn", "password", "connect-timeout", "response-timeout"}) {
      if (app.count(std::string("--") + name) > 0) given.insert(name);
    }
    try {
      brannick::cli::ApplySettingsFile(settingsFile, options.Session, given);
    } catch (const std::exception& e) {
      std::cerr << e.what() << '\n';
      return 1;
    }
  }
  brannick::layers::TCommunicationLayers layers;
  options.Command = *objects ? "objects" : *get ? "get" : *set ? "set" : *action ? "action" : "apdu";
  options.ApduText = Join(apduText);
  return brannick::cli::RunSessionCommand(options, keysFile, keyOptions, std::cout, std::cerr);
}
