// The conversion commands of brannick-cli, on streams so that they can be tested without a process.
#pragma once

#include <iosfwd>
#include <string>

namespace brannick::cli {

// One APDU in hexadecimal (spaces allowed) to its canonical XML. Returns the process exit code;
// failures are reported on err.
int PduToXml(const std::string& hex, std::ostream& out, std::ostream& err);

// One APDU per line of in (hexadecimal, spaces allowed, blank lines skipped) to XML, one after the
// other. A line that fails is reported on err with its line number and the run goes on; the exit
// code is 1 when any line failed.
int PduLinesToXml(std::istream& in, std::ostream& out, std::ostream& err);

// The XML of one APDU to one line of upper-case hexadecimal.
int XmlToPdu(const std::string& xml, std::ostream& out, std::ostream& err);

// The message of the exception being handled, with the position of an XML error.
std::string DescribeCurrentException();

}  // namespace brannick::cli
