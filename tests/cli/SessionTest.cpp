// The pieces of a command-line session that need no meter.
#include <gtest/gtest.h>

#include "tools/cli/Address.h"
#include "tools/cli/Session.h"
#include "tools/cli/Settings.h"
#include "tools/cli/Trace.h"

#include <fstream>

using namespace brannick::cli;

TEST(CliAddress, MainWindowGrammar) {
  const struct {
    const char* text;
    const char* address;
    int port;
    bool ipv6;
    bool error;
  } cases[] = {
      {"192.168.1.10:4059", "192.168.1.10", 4059, false, false},
      {"[fe80::1]:4059", "fe80::1", 4059, true, false},
      {"[::1]:4059", "::1", 4059, true, false},
      {"fe80::1", "fe80::1", -1, true, false},
      {"192.168.1.10", "192.168.1.10", -1, false, false},
      {"meter.local:4059", "", -1, false, true},
      {"127.0.0.1:port", "", -1, false, true},
      {"[fe80::1:4059", "", -1, false, true},
      {"", "", -1, false, true},
  };
  for (const auto& c : cases) {
    TIPAddress a = ParseIPAddress(c.text);
    EXPECT_EQ(a.Error, c.error) << c.text;
    if (c.error) continue;
    EXPECT_EQ(a.Address, c.address) << c.text;
    EXPECT_EQ(a.Port, c.port) << c.text;
    EXPECT_EQ(a.IPv6, c.ipv6) << c.text;
  }
}

TEST(CliValues, HumanLines) {
  EXPECT_EQ(HumanLine("<Data><OctetString Value=\"07EA0C0F020A1E00FFFFC400\" /></Data>"),
            "2026-12-15T10:30:00+01:00 status 00");
  EXPECT_EQ(HumanLine("<Data><OctetString Value=\"07EA0C0F020A1E00FF800000\" /></Data>"),
            "2026-12-15T10:30:00 (deviation not specified) status 00");
  EXPECT_EQ(HumanLine("<Data><OctetString Value=\"FFFF0CFFFF0A1E00FF8000FF\" /></Data>"),
            "XXXX-12-XXT10:30:00 (deviation not specified)");
  EXPECT_EQ(HumanLine("<Data><OctetString Value=\"0100010800FF\" /></Data>"), "1.0.1.8.0.255");
  EXPECT_EQ(
      HumanLine(
          "<Data><DoubleLongUnsigned Value=\"00019000\" /></Data>",
          "<Data><Structure Qty=\"2\"><Integer Value=\"FE\" /><Enum Value=\"1E\" /></Structure></Data>"),
      "1024.00 Wh");
  EXPECT_EQ(
      HumanLine(
          "<Data><LongUnsigned Value=\"00E6\" /></Data>",
          "<Data><Structure Qty=\"2\"><Integer Value=\"00\" /><Enum Value=\"23\" /></Structure></Data>"),
      "230 V");
  EXPECT_EQ(HumanLine("<Data><Long Value=\"FFFF\" /></Data>"), "-1");
  EXPECT_EQ(HumanLine("<Data><Array Qty=\"0\"></Array></Data>"), "");
}

TEST(CliValues, LogicalNames) {
  EXPECT_EQ(LogicalNameOctets("0.0.40.0.0.255"), std::string("\x00\x00\x28\x00\x00\xFF", 6));
  EXPECT_EQ(LogicalNameOctets("0100010800FF"), std::string("\x01\x00\x01\x08\x00\xFF", 6));
  EXPECT_EQ(DottedLogicalName(std::string("\x01\x00\x01\x08\x00\xFF", 6)), "1.0.1.8.0.255");
  EXPECT_THROW(LogicalNameOctets("1.2.3"), ECliError);
  EXPECT_THROW(LogicalNameOctets("0102"), ECliError);
}

TEST(CliTrace, LinesLikeTheLogWindow) {
  TTraceSink sink(stdout);
  using namespace brannick::layers;
  EXPECT_EQ(sink.Render("TCPClient", std::string("\x01\xAB", 2), {toName, toOutgoing, toTimeStampsSession},
                        61234, 0),
            "1'01.234  01AB");
  EXPECT_EQ(sink.Render("WRAPPER[1]", "\x02ok\r\n", {toName, toIncoming, toASCII, toTimeStampsDelta}, 0, 15),
            "WRAPPER[1]+15       <STX>ok<CR><LF>");
  EXPECT_EQ(sink.Render("", "READING value", {toInfo, toASCII}, 0, 0), "READING value");
}

TEST(CliSettings, MainWindowSettingsFile) {
  const std::string file = ::testing::TempDir() + "settings.txt";
  {
    std::ofstream f(file);
    f << "[FormSettings]\r\nEDITOLFileName=\r\nRBSelectTCP=1\r\nEDITServerIP=[::1]:4061\r\nRGRefModel=1\r\n"
         "EDITPW=\r\nEDITConnectTimeout=3000\r\nEDITResponseTimeout=7000\r\nEDITClientAddress=32\r\n"
         "EDITServerAddress=1\r\n";
  }
  TSessionOptions o;
  ApplySettingsFile(file, o, {"client"});
  EXPECT_EQ(o.Tcp, "[::1]:4061");
  EXPECT_TRUE(o.ShortNames);
  EXPECT_EQ(o.ConnectTimeout, 3000);
  EXPECT_EQ(o.ResponseTimeout, 7000);
  EXPECT_EQ(o.Client, 16);  // given on the command line: the file does not override it
  {
    std::ofstream f(file);
    f << "[FormSettings]\nEDITClientAddress=256\n";
  }
  try {
    ApplySettingsFile(file, o, {});
    FAIL() << "an out-of-range client address was accepted";
  } catch (const ECliError& e) {
    EXPECT_STREQ(e.what(), "\"256\", not in the range 0..255");
  }
}
