#include <gtest/gtest.h>

#include <sstream>

#include "tools/cli/Convert.h"

using namespace brannick::cli;

TEST(CliConvert, OneApduBothWays) {
  std::ostringstream out, err;
  EXPECT_EQ(PduToXml("C0 01 C1 00 08 00 00 01 00 00 FF 02 00", out, err), 0);
  EXPECT_TRUE(out.str().starts_with("<GetRequest>\r\n  <GetRequestNormal>\r\n")) << out.str();
  std::ostringstream hex;
  EXPECT_EQ(XmlToPdu(out.str(), hex, err), 0);
  EXPECT_EQ(hex.str(), "C001C100080000010000FF0200\n");
  EXPECT_EQ(err.str(), "");
}

TEST(CliConvert, FailuresGoToTheErrorStream) {
  const struct {
    const char* hex;
    const char* message;
  } cases[] = {
      {"FF 11 05 00", "error: 1 octet(s) after the end of the APDU at position 4\n"},
      {"CA 00", "error: T_COSEMpdu : illegal Tag 202\n"},
      {"C0 0", "error: HexStrToByteStr: Hex-character missing\n"},
      {"C0 01", "error: Wrong encoding in pdu\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(PduToXml(c.hex, out, err), 1) << c.hex;
    EXPECT_EQ(err.str(), c.message) << c.hex;
    EXPECT_EQ(out.str(), "") << c.hex;
  }
  std::ostringstream out, err;
  EXPECT_EQ(XmlToPdu("<Data>\n  <Unsigned Value=\"5\"/></Data>", out, err), 1);
  EXPECT_EQ(err.str(), "error: HexStrToByteStr: Hex-character missing (line 2, column 20)\n");
}

TEST(CliConvert, BulkLinesGoOnAfterAFailure) {
  std::istringstream in("FF 11 05\r\n\n   \nC0 01\nFF 12 00 08\n");
  std::ostringstream out, err;
  EXPECT_EQ(PduLinesToXml(in, out, err), 1);
  EXPECT_EQ(out.str(),
            "<Data>\r\n  <Unsigned Value=\"05\" />\r\n</Data>\r\n"
            "<Data>\r\n  <LongUnsigned Value=\"0008\" />\r\n</Data>\r\n");
  EXPECT_EQ(err.str(), "line 4: error: Wrong encoding in pdu\n");
  std::istringstream good("FF 00\n");
  std::ostringstream out2, err2;
  EXPECT_EQ(PduLinesToXml(good, out2, err2), 0);
}
