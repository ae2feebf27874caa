// The command line itself against the simulated meter on a loopback port.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "xmlpdu/Data.h"

namespace {

const std::string kBin = BRANNICK_BIN_DIR;

struct TRun {
  int Status = -1;
  std::string Out;  // standard output and standard error together
};

TRun RunCli(const std::string& arguments) {
  TRun r;
  std::string command = kBin + "/brannick-cli " + arguments + " 2>&1";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), p)) > 0)
    r.Out.append(buffer.data(), n);
  int status = pclose(p);
  r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Starts the meter on a port the system picks and stops it at the end of the test suite.
class TMeterProcess {
 public:
  explicit TMeterProcess(const std::string& extra = "", const std::string& host = "127.0.0.1") {
    int pipeFd[2];
    if (pipe(pipeFd) != 0) return;
    FPid = fork();
    if (FPid == 0) {
      dup2(pipeFd[1], STDOUT_FILENO);
      close(pipeFd[0]);
      close(pipeFd[1]);
      std::string command = kBin + "/brannick-meter --host " + host + " --port 0 " + extra;
      execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipeFd[1]);
    std::string line;
    char c;
    while (read(pipeFd[0], &c, 1) == 1 && c != '\n')
      line += c;
    FOut = pipeFd[0];
    auto colon = line.rfind(':');
    if (line.starts_with("listening on ") && colon != std::string::npos) Address = line.substr(13);
  }
  ~TMeterProcess() {
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
    }
    if (FOut >= 0) close(FOut);
  }
  std::string Address;

 private:
  pid_t FPid = -1;
  int FOut = -1;
};

class CliEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Meter = new TMeterProcess(); }
  static void TearDownTestSuite() {
    delete Meter;
    Meter = nullptr;
  }
  static std::string Tcp() { return "--tcp " + Meter->Address + " "; }
  static TMeterProcess* Meter;
};
TMeterProcess* CliEndToEnd::Meter = nullptr;

}  // namespace

TEST_F(CliEndToEnd, ObjectListAndItsSavedFile) {
  ASSERT_FALSE(Meter->Address.empty());
  const std::string file = ::testing::TempDir() + "objects.txt";
  TRun r = RunCli(Tcp() + "objects --save " + file);
  ASSERT_EQ(r.Status, 0) << r.Out;
  EXPECT_NE(r.Out.find("0.0.40.0.0.255          15   1  Association LN"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("0.0.1.0.0.255"), std::string::npos) << r.Out;
  // The saved file reads back as the same object list.
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  auto list = brannick::xmlpdu::TCOSEMPduBase::MakeAnyFromXml<brannick::xmlpdu::T_Data>(
      brannick::xmlpdu::xmlData, text.str());
  auto* array = list->ValueAs<brannick::xmlpdu::T_Array>();
  ASSERT_NE(array, nullptr);
  size_t rows = 0;
  for (size_t pos = r.Out.find('\n'); (pos = r.Out.find('\n', pos + 1)) != std::string::npos;)
    ++rows;
  EXPECT_EQ(static_cast<size_t>(array->ElementCount()), rows) << r.Out;
}

TEST_F(CliEndToEnd, GetsPrintXmlAndAHumanLine) {
  TRun clock = RunCli(Tcp() + "get 0.0.1.0.0.255 8 2");
  ASSERT_EQ(clock.Status, 0) << clock.Out;
  EXPECT_NE(clock.Out.find("<GetResponseNormal>"), std::string::npos) << clock.Out;
  EXPECT_NE(clock.Out.find("\n= 20"), std::string::npos) << clock.Out;  // an ISO date of this century
  TRun energy = RunCli(Tcp() + "get 1.0.1.8.0.255 3 2");
  ASSERT_EQ(energy.Status, 0) << energy.Out;
  EXPECT_NE(energy.Out.find(" Wh\n"), std::string::npos) << energy.Out;
}

TEST_F(CliEndToEnd, FailuresHaveTheirStatusAndOneLine) {
  TRun missing = RunCli(Tcp() + "get 1.0.1.8.0.255 3 9");
  EXPECT_EQ(missing.Status, 2) << missing.Out;
  EXPECT_NE(missing.Out.find("DataAccessResult \""), std::string::npos) << missing.Out;
  TRun badAddress = RunCli("--tcp meter.local:4059 objects");
  EXPECT_EQ(badAddress.Status, 1);
  EXPECT_EQ(badAddress.Out, "Illegal IP address \"meter.local:4059\"\n");
  TRun noPort = RunCli("--tcp 127.0.0.1 objects");
  EXPECT_EQ(noPort.Status, 1);
  EXPECT_EQ(noPort.Out, "Server TCP port not specified\n");
  TRun badName = RunCli(Tcp() + "get 1.2.3 3 2");
  EXPECT_EQ(badName.Status, 1);
  EXPECT_EQ(badName.Out.find('\n'), badName.Out.size() - 1) << badName.Out;
}

TEST_F(CliEndToEnd, AnyApduByHexOrXml) {
  TRun hex = RunCli(Tcp() + "apdu C0 01 C1 00 08 00 00 01 00 00 FF 02 00");
  ASSERT_EQ(hex.Status, 0) << hex.Out;
  EXPECT_NE(hex.Out.find("<GetResponse>"), std::string::npos) << hex.Out;
}

TEST_F(CliEndToEnd, SecuredAssociations) {
  // Low-level security, then a wrong password.
  TRun lls = RunCli(Tcp() + "--client 1 --password 12345678 get 0.0.96.1.0.255 1 2");
  ASSERT_EQ(lls.Status, 0) << lls.Out;
  TRun wrong = RunCli(Tcp() + "--client 1 --password 00000000 get 0.0.96.1.0.255 1 2");
  EXPECT_EQ(wrong.Status, 1) << wrong.Out;
  EXPECT_EQ(wrong.Out, "Association is not \"accepted\"\n");
  // High-level security with a hash, and with a wrong secret.
  TRun md5 = RunCli(Tcp() + "--client 2 --mechanism md5 --secret Brannick-HLS-2 get 0.0.1.0.0.255 8 2");
  ASSERT_EQ(md5.Status, 0) << md5.Out;
  TRun badMd5 = RunCli(Tcp() + "--client 2 --mechanism md5 --secret nope get 0.0.1.0.0.255 8 2");
  EXPECT_EQ(badMd5.Status, 1) << badMd5.Out;
  // A ciphered association with GMAC authentication and the published example keys.
  const std::string keys = ::testing::TempDir() + "keys.txt";
  {
    std::ofstream f(keys);
    f << "# the published DLMS/COSEM example keys\n"
         "EncryptionKey = 000102030405060708090A0B0C0D0E0F\n"
         "AuthenticationKey = D0D1D2D3D4D5D6D7D8D9DADBDCDDDEDF\n"
         "MasterKey = 101112131415161718191A1B1C1D1E1F\n"
         "ClientSystemTitle = 4D4D4D0000BC614E\n"
         "ServerSystemTitle = 4D4D4D0000000001\n";
  }
  TRun gmac = RunCli(Tcp() + "--client 17 --mechanism gmac --suite 0 --keys " + keys +
                     " --protect glo get 1.0.1.8.0.255 3 2");
  ASSERT_EQ(gmac.Status, 0) << gmac.Out;
  EXPECT_NE(gmac.Out.find(" Wh\n"), std::string::npos) << gmac.Out;
  // No key value reaches the output, not even with the trace on.
  TRun traced = RunCli(Tcp() + "--trace --client 17 --mechanism gmac --suite 0 --keys " + keys +
                       " --protect glo get 0.0.1.0.0.255 8 2");
  ASSERT_EQ(traced.Status, 0) << traced.Out;
  EXPECT_NE(traced.Out.find("glo_GetRequest"), std::string::npos);
  for (const char* key : {"000102030405060708090A0B0C0D0E0F", "D0D1D2D3D4D5D6D7D8D9DADBDCDDDEDF",
                          "101112131415161718191A1B1C1D1E1F"}) {
    EXPECT_EQ(traced.Out.find(key), std::string::npos) << key;
  }
}

TEST_F(CliEndToEnd, ShortNames) {
  TRun objects = RunCli(Tcp() + "--client 32 --sn objects");
  ASSERT_EQ(objects.Status, 0) << objects.Out;
  EXPECT_NE(objects.Out.find("FA00"), std::string::npos) << objects.Out;
  TRun clock = RunCli(Tcp() + "--client 32 --sn get 0.0.1.0.0.255 8 2");
  ASSERT_EQ(clock.Status, 0) << clock.Out;
  EXPECT_NE(clock.Out.find("<GetResponseNormal>"), std::string::npos) << clock.Out;
  TRun gmac = RunCli(Tcp() + "--client 33 --sn --password 12345678 get 1.0.1.8.0.255 3 2");
  ASSERT_EQ(gmac.Status, 0) << gmac.Out;
}

TEST(CliOverIPv6, TheBracketFormReachesAMeterOnTheIPv6Loopback) {
  TMeterProcess meter("", "::1");
  if (meter.Address.empty()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  EXPECT_EQ(meter.Address.front(), '[');
  TRun clock = RunCli("--tcp " + meter.Address + " get 0.0.1.0.0.255 8 2");
  ASSERT_EQ(clock.Status, 0) << clock.Out;
  EXPECT_NE(clock.Out.find("<GetResponseNormal>"), std::string::npos) << clock.Out;
}

TEST_F(CliEndToEnd, ProfileBySelectiveAccess) {
  // By range over the clock column: every entry of the buffer lies between 2000 and 2100.
  const std::string range =
      "'<Structure Qty=\"4\"><Structure Qty=\"4\"><LongUnsigned Value=\"0008\"/><OctetString "
      "Value=\"0000010000FF\"/><Integer Value=\"02\"/><LongUnsigned Value=\"0000\"/></Structure>"
      "<OctetString Value=\"07D00101FF000000FF800000\"/><OctetString Value=\"08340101FF000000FF800000\"/>"
      "<Array Qty=\"0\"></Array></Structure>'";
  TRun all = RunCli(Tcp() + "get 1.0.99.1.0.255 7 2 --selector 1 --parameters " + range);
  ASSERT_EQ(all.Status, 0) << all.Out;
  EXPECT_NE(all.Out.find("<Array Qty=\"0060\" >"), std::string::npos) << all.Out.substr(0, 400);
  // By entry: the second and third entries, first column only.
  TRun two =
      RunCli(Tcp() +
             "get 1.0.99.1.0.255 7 2 --selector 2 --parameters '<Structure Qty=\"4\"><DoubleLongUnsigned "
             "Value=\"00000002\"/><DoubleLongUnsigned Value=\"00000003\"/><LongUnsigned Value=\"0001\"/>"
             "<LongUnsigned Value=\"0001\"/></Structure>'");
  ASSERT_EQ(two.Status, 0) << two.Out;
  EXPECT_NE(two.Out.find("<Array Qty=\"0002\" >"), std::string::npos) << two.Out;
  EXPECT_NE(two.Out.find("<Structure Qty=\"0001\" >"), std::string::npos) << two.Out;
}
