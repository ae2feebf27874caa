// brannick-cli: the protocol engine and the communication layers from the command line.
#include <CLI/CLI.hpp>

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "common/Heap.h"
#include "tools/cli/Convert.h"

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
  app.footer(
      "Failures print their message on standard error (XML errors with line and column) and exit with "
      "code 1.");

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
  return 1;
}
