// The TCP client and server layers against real loopback peers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "platform/Clock.h"
#include "src/STD/1/LayerRegistries.h"
#include "src/STD/1/TrafficCollector.h"
#include "tests/layers/LoopbackPeer.h"

namespace brannick::layers {
namespace {

using test::Bytes;
using test::TLoopbackPeer;

class TcpClient : public ::testing::Test {
 protected:
  void SetUp() override { Client().SetResponseTimeout(500); }
  void TearDown() override { Client().Disconnect(); }

  TProtocolLayerTCPClient& Client() { return Layers.LowerLayers().TCPClient(); }
  void Aim(const TLoopbackPeer& peer, const char* ip = "127.0.0.1") {
    ASSERT_TRUE(peer.Listening());
    Client().SetIP(ip);
    Client().SetPort(peer.Port());
  }

  TCommunicationLayers Layers;
  TTrafficCollector Traffic;
  TScopedTrafficSink Scoped{&Traffic};
};

TEST_F(TcpClient, ReportsStatusSendsAndReceives) {
  TLoopbackPeer peer([](TLoopbackPeer& p, int fd) {
    std::string got = p.Read(fd, 3);
    p.Write(fd, got + got);
  });
  Aim(peer);
  Client().Connect();
  EXPECT_TRUE(Client().IsConnected());
  // Without a frame-complete callback the reception ends at the first silence.
  EXPECT_EQ(Client().SendRec(Bytes("C0 01 C1")), Bytes("C0 01 C1 C0 01 C1"));
  Client().Disconnect();
  EXPECT_FALSE(Client().IsConnected());

  std::string connected = Traffic.Texts(toInfo).at(1);
  EXPECT_EQ(Traffic.Texts(toInfo),
            (std::vector<std::string>{"Connecting", connected, "Disconnecting", "Disconnected"}));
  EXPECT_EQ(connected, Format("Connected to 127.0.0.1:%d", peer.Port()));
  EXPECT_EQ(Traffic.Texts(toOutgoing), std::vector<std::string>{Bytes("C0 01 C1")});
  EXPECT_EQ(Traffic.Texts(toIncoming), std::vector<std::string>{Bytes("C0 01 C1 C0 01 C1")});
  for (const auto& r : Traffic.Reports()) {
    EXPECT_EQ(r.SenderName, "TCPClient");
    EXPECT_TRUE(r.Options.Contains(toName) && r.Options.Contains(toTimeStampsDelta) &&
                r.Options.Contains(toTimeStampsSession));
  }
}

TEST_F(TcpClient, ConnectsOverIPv6) {
  TLoopbackPeer peer([](TLoopbackPeer& p, int fd) { p.Write(fd, "6"); }, /*ipv6=*/true);
  if (!peer.Listening()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  Aim(peer, "::1");
  Client().SetIPVersion(IPv6);
  Client().Connect();
  EXPECT_EQ(Client().Rec(), "6");
  EXPECT_EQ(Traffic.Texts(toInfo).at(1), Format("Connected to [::1]:%d", peer.Port()));
}

TEST_F(TcpClient, FrameCompleteCallbackEndsRecAndLeavesTheRestForTheNext) {
  TLoopbackPeer peer([](TLoopbackPeer& p, int fd) { p.Write(fd, "ABCDE"); });
  Aim(peer);
  Client().Connect();
  int calls = 0;
  std::vector<std::string> seen;
  Client().CheckFrameCompleteCallBack = [&](TProtocolLayerAbstract& sender, const std::string& bytes) {
    EXPECT_EQ(&sender, &Client());
    seen.push_back(bytes);
    return ++calls == 1 || bytes.size() == 3;
  };
  EXPECT_EQ(Client().Rec(), "A");
  // The callback sees the whole reception so far after every new byte.
  EXPECT_EQ(Client().Rec(), "BCD");
  EXPECT_EQ(seen, (std::vector<std::string>{"A", "B", "BC", "BCD"}));
  Client().CheckFrameCompleteCallBack = nullptr;
  EXPECT_EQ(Client().Rec(), "E");
}

TEST_F(TcpClient, FiveBytesThenSilenceComeBackAfterOneTimeout) {
  TLoopbackPeer peer([](TLoopbackPeer& p, int fd) { p.Write(fd, Bytes("00 01 00 01 00")); });
  Aim(peer);
  Client().Connect();
  platform::TStopwatch watch;
  EXPECT_EQ(Client().Rec(), Bytes("00 01 00 01 00"));
  EXPECT_GE(watch.ElapsedMs(), 450);
}

TEST_F(TcpClient, SilenceIsAnEmptyResultNotAFailure) {
  TLoopbackPeer peer([](TLoopbackPeer&, int) {});
  Aim(peer);
  Client().Connect();
  EXPECT_EQ(Client().Rec(), "");
  EXPECT_TRUE(Traffic.Texts(toIncoming).empty());
}

TEST_F(TcpClient, PeerClosingDuringRecIsALayerFailure) {
  TLoopbackPeer peer([](TLoopbackPeer& p, int fd) {
    p.Write(fd, "xy");
    p.Close(fd);
  });
  Aim(peer);
  Client().Connect();
  EXPECT_THROW(Client().Rec(), EProtocolLayerTCPClient);
}

TEST_F(TcpClient, ClosedLinkRefusesSendAndRec) {
  for (auto op :
       {+[](TProtocolLayerTCPClient& c) { c.Send("x"); }, +[](TProtocolLayerTCPClient& c) { c.Rec(); }}) {
    try {
      op(Client());
      ADD_FAILURE() << "no failure";
    } catch (const EProtocolLayerTCPClient& e) {
      EXPECT_STREQ(e.what(), "\"TCPClient\" is not connected");
    }
  }
}

TEST_F(TcpClient, ConnectionParametersAreFixedWhileOpen) {
  TLoopbackPeer peer([](TLoopbackPeer&, int) {});
  Aim(peer);
  Client().Connect();
  // The same value is no change.
  EXPECT_NO_THROW(Client().SetPort(peer.Port()));
  EXPECT_NO_THROW(Client().SetIP("127.0.0.1"));
  for (auto change : {+[](TProtocolLayerTCPClient& c) { c.SetPort(c.Port() + 1); },
                      +[](TProtocolLayerTCPClient& c) { c.SetIP("127.0.0.2"); },
                      +[](TProtocolLayerTCPClient& c) { c.SetIPVersion(IPv6); },
                      +[](TProtocolLayerTCPClient& c) { c.SetConnectTimeout(1); }}) {
    try {
      change(Client());
      ADD_FAILURE() << "change accepted while open";
    } catch (const EProtocolLayerTCPClient& e) {
      EXPECT_STREQ(e.what(), "\"TCPClient\" is open, cannot change parameter");
    }
  }
  // These may change at any time.
  Client().SetResponseTimeout(700);
  Client().SetShowTraffic(false);
  Client().SetDisconnectToConnectDelay(5);
  EXPECT_EQ(Client().ResponseTimeout(), 700);
  Client().Disconnect();
  EXPECT_NO_THROW(Client().SetPort(1));
}

TEST_F(TcpClient, ConnectFailureCarriesTheSystemText) {
  // A port that was free a moment ago: nobody listens there.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), len), 0);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  Client().SetIP("127.0.0.1");
  Client().SetPort(ntohs(a.sin_port));
  try {
    Client().Connect();
    FAIL() << "connected to a closed port";
  } catch (const platform::ESocketError& e) {
    EXPECT_NE(std::string(e.what()).find("Connection refused"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(Client().IsConnected());

  Client().SetIP("not-an-address");
  EXPECT_THROW(Client().Connect(), platform::ESocketError);
}

TEST_F(TcpClient, DisconnectToConnectDelayWaitsTheRemainingTime) {
  TLoopbackPeer peer([](TLoopbackPeer&, int) {});
  Aim(peer);
  Client().Connect();
  Client().Disconnect();
  platform::SleepMs(300);
  Client().SetDisconnectToConnectDelay(1000);
  Traffic.Clear();
  platform::TStopwatch watch;
  Client().Connect();
  auto waitedMs = watch.ElapsedMs();
  auto info = Traffic.Texts(toInfo);
  ASSERT_FALSE(info.empty());
  int remaining = -1;
  ASSERT_EQ(std::sscanf(info[0].c_str(), "Waiting TCP disconnect to connect delay %d ms", &remaining), 1)
      << info[0];
  // About 700: never more than what was left after the 300 ms pause, and actually waited (give or
  // take the millisecond tick's granularity).
  EXPECT_GT(remaining, 0);
  EXPECT_LE(remaining, 705);
  EXPECT_GE(waitedMs, remaining - 5);
  EXPECT_EQ(info[1], "Connecting");
}

TEST_F(TcpClient, NegativeDelayConnectsAtOnce) {
  TLoopbackPeer peer([](TLoopbackPeer&, int) {});
  Aim(peer);
  Client().Connect();
  Client().Disconnect();
  Client().SetDisconnectToConnectDelay(-1);
  Traffic.Clear();
  Client().Connect();
  EXPECT_EQ(Traffic.Texts(toInfo).at(0), "Connecting");
}

TEST_F(TcpClient, DisconnectOfAClosedClientKeepsTheLastDisconnectTime) {
  SetLastTCPDisconnectTime(12345);
  Client().Disconnect();
  EXPECT_EQ(LastTCPDisconnectTime(), 12345u);
  TLoopbackPeer peer([](TLoopbackPeer&, int) {});
  Aim(peer);
  Client().SetDisconnectToConnectDelay(-1);
  Client().Connect();
  Client().Disconnect();
  EXPECT_NE(LastTCPDisconnectTime(), 12345u);
}

TEST_F(TcpClient, PeerThatWentAwayIsNoLongerConnected) {
  TLoopbackPeer peer([](TLoopbackPeer& p, int fd) { p.Close(fd); });
  Aim(peer);
  Client().Connect();
  bool connected = true;
  for (int i = 0; i < 200 && connected; ++i) {
    platform::SleepMs(20);
    connected = Client().IsConnected();
  }
  EXPECT_FALSE(connected);
}

// ---------------------------------------------------------------------------------------------------

class TcpServer : public ::testing::Test {
 protected:
  void SetUp() override {
    Server().SetBindIP("127.0.0.1");
    Server().SetReceiveTimeout(5000);
  }
  void TearDown() override { Server().StopListening(); }

  TProtocolLayerTCPServer& Server() { return Layers.LowerLayers().TCPServer(); }
  TProtocolLayerTCPClient& Client() { return Layers.LowerLayers().TCPClient(); }
  void ConnectClient() {
    Client().SetIP("127.0.0.1");
    Client().SetPort(Server().ListeningPort());
    Client().SetDisconnectToConnectDelay(-1);
    Client().Connect();
    for (int i = 0; i < 500 && !Server().IsConnected(); ++i)
      platform::SleepMs(10);
    ASSERT_TRUE(Server().IsConnected());
  }

  TCommunicationLayers Layers;
  TTrafficCollector Traffic;
  TScopedTrafficSink Scoped{&Traffic};
};

TEST_F(TcpServer, ServesOneInboundConnectionThroughItsQueues) {
  Server().StartListening();
  ASSERT_TRUE(Server().IsListening());
  ASSERT_NE(Server().ListeningPort(), 0);
  ConnectClient();
  EXPECT_EQ(Server().IP(), "127.0.0.1");

  Client().Send("ping");
  Server().CheckFrameCompleteCallBack = [](TProtocolLayerAbstract&, const std::string& b) {
    return b.size() == 4;
  };
  EXPECT_EQ(Server().Rec(), "ping");
  Client().CheckFrameCompleteCallBack = [](TProtocolLayerAbstract&, const std::string& b) {
    return b.size() == 4;
  };
  Server().Send("pong");
  EXPECT_EQ(Client().Rec(), "pong");

  Client().Disconnect();
  for (int i = 0; i < 500 && Server().IsConnected(); ++i)
    platform::SleepMs(10);
  EXPECT_FALSE(Server().IsConnected());
  Server().StopListening();
  EXPECT_FALSE(Server().IsListening());

  std::vector<std::string> serverInfo;
  for (const auto& r : Traffic.Reports())
    if (r.SenderName == "TCPServer" && r.Options.Contains(toInfo)) serverInfo.push_back(r.Bytes);
  EXPECT_EQ(serverInfo, (std::vector<std::string>{"Start Listening", "(Inbound) Connected to 127.0.0.1",
                                                  "Disconnected from 127.0.0.1", "Stop Listening"}));
  std::vector<std::string> in, out;
  for (const auto& r : Traffic.Reports()) {
    if (r.SenderName != "TCPServer") continue;
    if (r.Options.Contains(toIncoming)) in.push_back(r.Bytes);
    if (r.Options.Contains(toOutgoing)) out.push_back(r.Bytes);
  }
  EXPECT_EQ(in, std::vector<std::string>{"ping"});
  EXPECT_EQ(out, std::vector<std::string>{"pong"});
}

TEST_F(TcpServer, RecWithoutCallbackTakesWhatArrivedUntilTheTimeout) {
  Server().SetReceiveTimeout(300);
  Server().StartListening();
  ConnectClient();
  Client().Send("abc");
  platform::TStopwatch watch;
  EXPECT_EQ(Server().Rec(), "abc");
  EXPECT_GE(watch.ElapsedMs(), 250);
  EXPECT_EQ(Server().Rec(), "");
}

TEST_F(TcpServer, FrameCompleteCallbackLeavesTheRestForTheNextRec) {
  Server().StartListening();
  ConnectClient();
  Client().Send("12345");
  Server().CheckFrameCompleteCallBack = [](TProtocolLayerAbstract&, const std::string& b) {
    return b.size() == 2;
  };
  // Wait until all five octets are queued, so the first Rec sees more than it needs.
  for (int i = 0; i < 500 && Server().InputBuffer.ByteQty() < 5; ++i)
    platform::SleepMs(10);
  EXPECT_EQ(Server().Rec(), "12");
  EXPECT_EQ(Server().InputBuffer.ByteQty(), 3u);
  EXPECT_EQ(Server().Rec(), "34");
  Client().Send("6");
  EXPECT_EQ(Server().Rec(), "56");
}

TEST_F(TcpServer, DisconnectDropsThePeer) {
  Server().StartListening();
  ConnectClient();
  platform::TStopwatch watch;
  Server().Disconnect();
  EXPECT_GE(watch.ElapsedMs(), 450);
  EXPECT_FALSE(Server().IsConnected());
  EXPECT_TRUE(Server().IsListening());
  // The client notices the drop.
  bool connected = true;
  for (int i = 0; i < 200 && connected; ++i) {
    platform::SleepMs(20);
    connected = Client().IsConnected();
  }
  EXPECT_FALSE(connected);
}

TEST_F(TcpServer, DisconnectEndsEvenWhenThePeerStopsReading) {
  Server().SetShowTraffic(false);
  Server().StartListening();
  ConnectClient();
  // Far more than the loopback socket buffers hold: the connection thread is stuck writing.
  Server().Send(std::string(64 * 1024 * 1024, 'x'));
  platform::SleepMs(200);
  Server().Disconnect();
  EXPECT_FALSE(Server().IsConnected());
  Server().StopListening();
  EXPECT_FALSE(Server().IsListening());
}

TEST_F(TcpServer, DisconnectWithoutPeerTakesOneSleep) {
  platform::TStopwatch watch;
  Server().Disconnect();
  EXPECT_GE(watch.ElapsedMs(), 450);
}

TEST_F(TcpServer, RefusesSendWithoutPeerAndPortChangeWhileConnected) {
  try {
    Server().Send("x");
    FAIL() << "sent without a peer";
  } catch (const EProtocolLayerTCPServer& e) {
    EXPECT_STREQ(e.what(), "\"TCPServer\" is not connected");
  }
  Server().StartListening();
  ConnectClient();
  EXPECT_NO_THROW(Server().SetPort(Server().Port()));
  try {
    Server().SetPort(Server().Port() + 1);
    FAIL() << "port changed while connected";
  } catch (const EProtocolLayerTCPServer& e) {
    EXPECT_STREQ(e.what(), "\"TCPServer\" is connected, cannot change parameter");
  }
}

TEST_F(TcpServer, DisconnectAllChannelsClosesBothEnds) {
  Server().StartListening();
  ConnectClient();
  Layers.LowerLayers().DisconnectAllChannels();
  EXPECT_FALSE(Client().IsConnected());
  EXPECT_FALSE(Server().IsConnected());
  EXPECT_FALSE(Server().IsListening());
}

}  // namespace
}  // namespace brannick::layers
