// The WRAPPER layer and its mid layer over the TCP client, against loopback peers that answer what
// each case needs, and against the TCP server layer itself.
#include <gtest/gtest.h>

#include <thread>

#include "platform/Clock.h"
#include "src/STD/1/LayerRegistries.h"
#include "src/STD/1/TrafficCollector.h"
#include "tests/layers/LoopbackPeer.h"

namespace brannick::layers {
namespace {

using test::Bytes;
using test::TLoopbackPeer;

// The request of the examples: APDU C0 01 C1 from client wPort 16 to server wPort 1.
const std::string kApdu = Bytes("C0 01 C1");
const std::string kRequest = Bytes("00 01 00 10 00 01 00 03 C0 01 C1");

TEST(WPdu, RequestHeaderAndAddressTruncation) {
  TProtocolLayerWrapper w;
  w.ClientAddress = 16;
  w.ServerAddress = 1;
  std::string pdu;
  TWrapperHeader h;
  w.MakeRequestPdu(kApdu, pdu, h);
  EXPECT_EQ(pdu, kRequest);
  EXPECT_EQ(h.Version, 1);
  EXPECT_EQ(h.SrcWPort, 16);
  EXPECT_EQ(h.DstWPort, 1);
  EXPECT_EQ(h.DataLength, 3);
  // Addresses travel as their low 16 bits.
  w.ClientAddress = 65552;
  w.MakeRequestPdu(kApdu, pdu, h);
  EXPECT_EQ(pdu.substr(2, 2), Bytes("00 10"));
  // The Length field cannot describe more than 65535 octets.
  w.MakeRequestPdu(std::string(65535, 'x'), pdu, h);
  EXPECT_EQ(pdu.substr(6, 2), Bytes("FF FF"));
  EXPECT_THROW(w.MakeRequestPdu(std::string(65536, 'x'), pdu, h), EProtocolLayerWrapper);
}

TEST(WPdu, IsWPdu) {
  struct TCase {
    const char* Hex;
    bool Whole;
  };
  for (const TCase& c : {
           TCase{"", false}, TCase{"00 01 00 01 00 10 00", false},  // header incomplete
           TCase{"00 01 00 01 00 10 00 00", true},                  // empty APDU
           TCase{"00 01 00 01 00 10 00 02 C4", false},              // one APDU octet missing
           TCase{"00 01 00 01 00 10 00 02 C4 01", true},            //
           TCase{"00 01 00 01 00 10 00 02 C4 01 FF", true},         // more than the Length: complete
           TCase{"00 02 00 01 00 10 00 02 C4 01", false},           // wrong version
           TCase{"01 01 00 01 00 10 00 02 C4 01", false},           //
           TCase{"00 01 00 01 00 10 01 00", false},                 // Length 256, nothing yet
       }) {
    EXPECT_EQ(TProtocolLayerWrapper::IsWPdu(Bytes(c.Hex)), c.Whole) << c.Hex;
  }
}

class Wrapper : public ::testing::Test {
 protected:
  void SetUp() override {
    Client().SetResponseTimeout(1000);
    Client().SetDisconnectToConnectDelay(-1);
    W().ClientAddress = 16;
    W().ServerAddress = 1;
  }
  void TearDown() override { W().Disconnect(); }

  TProtocolLayerTCPClient& Client() { return Layers.LowerLayers().TCPClient(); }
  TProtocolLayerWrapper& W() { return Layers.WRAPPERLayers().WRAPPER(1); }
  void ConnectTo(const TLoopbackPeer& peer) {
    ASSERT_TRUE(peer.Listening());
    Client().SetIP("127.0.0.1");
    Client().SetPort(peer.Port());
    W().Connect();
  }
  // A peer that checks the request of the examples and answers with the given segments.
  static TLoopbackPeer::TScript Answer(std::vector<std::string> segments, std::string* request = nullptr) {
    return [segments, request](TLoopbackPeer& p, int fd) {
      std::string got = p.Read(fd, kRequest.size());
      if (request) *request = got;
      for (const auto& s : segments) {
        p.Write(fd, s);
        platform::SleepMs(30);
      }
    };
  }

  TCommunicationLayers Layers;
  TTrafficCollector Traffic;
  TScopedTrafficSink Scoped{&Traffic};
};

TEST_F(Wrapper, SendRecReturnsTheApduOfTheResponse) {
  std::string request;
  TLoopbackPeer peer(Answer({Bytes("00 01 00 01 00 10 00 02 C4 01")}, &request));
  ConnectTo(peer);
  platform::TStopwatch watch;
  EXPECT_EQ(W().SendRec(kApdu), Bytes("C4 01"));
  EXPECT_EQ(request, kRequest);
  // The WPDU test ended the reception: no wait for silence.
  EXPECT_LT(watch.ElapsedMs(), 900);
  EXPECT_EQ(Traffic.Texts(toIncoming), std::vector<std::string>{Bytes("00 01 00 01 00 10 00 02 C4 01")});
}

TEST_F(Wrapper, WPduSplitOverSeveralSegments) {
  TLoopbackPeer peer(Answer({Bytes("00 01 00"), Bytes("01 00 10 00 04 C4"), Bytes("01 C1"), Bytes("00")}));
  ConnectTo(peer);
  EXPECT_EQ(W().SendRec(kApdu), Bytes("C4 01 C1 00"));
}

TEST_F(Wrapper, TwoWPdusInOneSegment) {
  TLoopbackPeer peer(
      Answer({Bytes("00 01 00 01 00 10 00 02 C4 01"
                    "00 01 00 07 00 09 00 03 C2 00 01")}));
  ConnectTo(peer);
  EXPECT_EQ(W().SendRec(kApdu), Bytes("C4 01"));
  // The second WPDU stayed for the next reception; Rec takes its addresses for the answer.
  EXPECT_EQ(W().Rec(), Bytes("C2 00 01"));
  EXPECT_EQ(W().ServerAddress, 7);
  EXPECT_EQ(W().ClientAddress, 9);
}

TEST_F(Wrapper, FaultyResponsesFailWithTheirMessages) {
  struct TCase {
    const char* Name;
    std::string Response;
    std::string Message;
  };
  for (const TCase& c : {
           TCase{"wrong version", Bytes("00 02 00 01 00 10 00 02 C4 01"),
                 "Illegal version 2 in response WPDU"},
           TCase{"wrong source", Bytes("00 01 00 02 00 10 00 02 C4 01"),
                 "Illegal Src in response WPDU, expected=1, received=2"},
           TCase{"wrong destination", Bytes("00 01 00 01 00 11 00 02 C4 01"),
                 "Illegal Dst in response WPDU, expected=16, received=17"},
           TCase{"five octets then silence", Bytes("00 01 00 01 00"), "Illegal WPDU"},
       }) {
    SCOPED_TRACE(c.Name);
    TLoopbackPeer peer(Answer({c.Response}));
    ConnectTo(peer);
    try {
      W().SendRec(kApdu);
      ADD_FAILURE() << "accepted";
    } catch (const EProtocolLayerWrapper& e) {
      EXPECT_EQ(e.what(), c.Message);
    }
    // A failed check leaves the link open.
    EXPECT_TRUE(W().IsConnected());
    W().Disconnect();
  }
}

TEST_F(Wrapper, SilenceIsNoResponse) {
  TLoopbackPeer peer(Answer({}));
  ConnectTo(peer);
  try {
    W().SendRec(kApdu);
    FAIL() << "accepted silence";
  } catch (const ENoResponse& e) {
    EXPECT_STREQ(e.what(), "No response");
  }
  EXPECT_THROW(W().Rec(), ENoResponse);
}

TEST_F(Wrapper, LogProcDescribesEachWPdu) {
  TLoopbackPeer peer(Answer({Bytes("00 01 00 01 00 10 00 02 C4 01")}));
  ConnectTo(peer);
  std::vector<std::string> lines;
  W().LogProc = [&](const std::vector<std::string>& list) {
    ASSERT_EQ(list.size(), 1u);
    lines.push_back(list[0]);
  };
  W().SendRec(kApdu);
  EXPECT_THROW(W().Rec(), ENoResponse);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], std::string(20, ' ') +
                          "WRAPPER[1] Sent 000100100001000"
                          "3C001C1");
  // The response column holds "+" and the stopwatch milliseconds, or blanks when they were 0.
  std::string column = lines[1].substr(0, 20);
  EXPECT_TRUE(column == std::string(20, ' ') || (column[0] == '+' && column.find_first_not_of(' ', 1) == 1))
      << column;
  EXPECT_EQ(lines[1].substr(20),
            "WRAPPER[1] Rec 00010001001000"
            "02C401");
  EXPECT_EQ(lines[2], std::string(20, ' ') + "WRAPPER[1] Rec (timeout)");
}

TEST_F(Wrapper, SendPacingKeepsTheMinimumDelayBetweenSends) {
  TLoopbackPeer peer([](TLoopbackPeer&, int) {});
  ConnectTo(peer);
  std::vector<std::string> lines;
  W().LogProc = [&](const std::vector<std::string>& list) { lines.push_back(list.at(0)); };
  W().MinOutWPduFramesDelay = 500;
  platform::TStopwatch watch;
  W().Send(kApdu);
  platform::SleepMs(100);
  W().Send(kApdu);
  // Give or take the millisecond tick's granularity.
  EXPECT_GE(watch.ElapsedMs(), 495);
  ASSERT_EQ(lines.size(), 2u);
  int waited = -1;
  char hex[64] = {};
  ASSERT_EQ(std::sscanf(lines[1].c_str() + 20, "WRAPPER[1] Wait %d then send %63s", &waited, hex), 2)
      << lines[1];
  EXPECT_GT(waited, 0);
  EXPECT_LE(waited, 405);
  EXPECT_EQ(std::string(hex), "0001001000010003C001C1");
}

TEST_F(Wrapper, UnknownSupportingLayerFailsWithTheRegistryMessage) {
  W().SupportingLayer = "Serial[9]";
  try {
    W().Connect();
    FAIL() << "connected";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Lower Layer \"Serial[9]\" unknown");
  }
  W().SupportingLayer = "TCPClient";
}

TEST_F(Wrapper, MidLayerReappliesTheAddressesBeforeEachExchange) {
  std::string requests;
  TLoopbackPeer peer([&](TLoopbackPeer& p, int fd) {
    requests += p.Read(fd, 11);
    p.Write(fd, Bytes("00 01 00 01 00 10 00 01 AA"));
    requests += p.Read(fd, 11);
    p.Write(fd, Bytes("00 01 00 05 00 20 00 01 BB"));
  });
  ASSERT_TRUE(peer.Listening());
  Client().SetIP("127.0.0.1");
  Client().SetPort(peer.Port());
  TMidLayerWRAPPER& mid = Layers.MidLayerWRAPPER();
  mid.WRAPPERLayer = &W();
  Layers.SetCurrentMidLayer(&mid);
  EXPECT_FALSE(mid.Connected());
  std::string in;
  mid.SendReceiveData(16, 1, kApdu, in);
  EXPECT_EQ(in, Bytes("AA"));
  EXPECT_TRUE(mid.Connected());
  EXPECT_EQ(&mid.LowerLayer(), &Client());
  // One TCP connection serves the next address too.
  mid.SendReceiveData(32, 5, kApdu, in);
  EXPECT_EQ(in, Bytes("BB"));
  EXPECT_EQ(peer.Accepted(), 1);
  EXPECT_EQ(requests, kRequest + Bytes("00 01 00 20 00 05 00 03 C0 01 C1"));
  mid.Disconnect();
  EXPECT_FALSE(mid.Connected());
  EXPECT_THROW(mid.ReceiveData(), EAssertionFailed);
  EXPECT_NO_THROW(mid.Disconnect());
}

// A meter's side: WRAPPER[2] over the TCP server layer answers WRAPPER[1] over the TCP client layer.
TEST_F(Wrapper, ClientAndServerLayersTalkWrapperToEachOther) {
  TProtocolLayerTCPServer& server = Layers.LowerLayers().TCPServer();
  server.SetBindIP("127.0.0.1");
  server.SetReceiveTimeout(10000);
  server.StartListening();
  TProtocolLayerWrapper& meter = Layers.WRAPPERLayers().WRAPPER(2);
  meter.SupportingLayer = "TCPServer";

  Client().SetIP("127.0.0.1");
  Client().SetPort(server.ListeningPort());
  W().Connect();
  for (int i = 0; i < 500 && !server.IsConnected(); ++i)
    platform::SleepMs(10);
  ASSERT_TRUE(server.IsConnected());

  std::string big(1024, '\x5A');
  std::string meterFailure;
  std::thread meterThread([&] {
    try {
      for (int i = 0; i < 3; ++i) {
        std::string apdu = meter.Rec();
        meter.Send(apdu + "!");
      }
    } catch (const std::exception& e) {
      meterFailure = e.what();
    }
  });
  EXPECT_EQ(W().SendRec(kApdu), kApdu + "!");
  EXPECT_EQ(W().SendRec(big), big + "!");
  EXPECT_EQ(W().SendRec(Bytes("00")), Bytes("00") + "!");
  meterThread.join();
  EXPECT_EQ(meterFailure, "");
  // The meter answered the client's wPorts, as Rec taught it.
  EXPECT_EQ(meter.ServerAddress, 16);
  EXPECT_EQ(meter.ClientAddress, 1);
  W().Disconnect();
  server.StopListening();
}

}  // namespace
}  // namespace brannick::layers
