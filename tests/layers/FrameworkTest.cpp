// The layer contract's base behaviour, the registries, the byte queue and the timed-wait arithmetic.
#include <gtest/gtest.h>

#include <thread>

#include "platform/Clock.h"
#include "src/STD/1/ByteCircularBuffer.h"
#include "src/STD/1/LayerRegistries.h"
#include "src/STD/1/TrafficCollector.h"

namespace brannick::layers {
namespace {

// A layer that offers only the abstract slots, so Send and Rec keep their base behaviour.
class TBareLayer : public TProtocolLayerAbstract {
 public:
  void Connect() override {}
  void Disconnect() override {}
  std::string SendRec(const std::string&) override { return {}; }
  bool IsConnected() override { return false; }
  void ClearInputBuffer() override {}
};

TEST(LayerBase, SendAndRecAreNotAvailableUnlessALayerOffersThem) {
  TBareLayer layer;
  layer.SetName("Bare[1]");
  try {
    layer.Send("x");
    FAIL() << "Send did not fail";
  } catch (const EProtocolLayerException& e) {
    EXPECT_STREQ(e.what(), "Bare[1]:\"Send\" not available");
  }
  try {
    layer.Rec();
    FAIL() << "Rec did not fail";
  } catch (const EProtocolLayerException& e) {
    EXPECT_STREQ(e.what(), "Bare[1]:\"Rec\" not available");
  }
  EXPECT_THROW(layer.RaiseProtocolLayerException("boom"), EProtocolLayerException);
  EXPECT_NO_THROW(layer.DisconnectSupportingLayer());
  EXPECT_TRUE(layer.TrafficOptions.Empty());
}

TEST(LayerBase, FailureTypesAreDistinct) {
  EXPECT_STREQ(ENoResponse().what(), "No response");
  EXPECT_STREQ(ENoResponse("No response to SNRM").what(), "No response to SNRM");
  // None derives from another: catching one never swallows a sibling.
  auto caughtAsClientError = [](auto&& raise) {
    try {
      raise();
    } catch (const EProtocolLayerTCPClient&) {
      return true;
    } catch (const Exception&) {
      return false;
    }
    return false;
  };
  EXPECT_FALSE(caughtAsClientError([] { throw ENoResponse(); }));
  EXPECT_FALSE(caughtAsClientError([] { throw EProtocolLayerWrapper("w"); }));
  EXPECT_FALSE(caughtAsClientError([] { throw EProtocolLayerException("e"); }));
  EXPECT_TRUE(caughtAsClientError([] { throw EProtocolLayerTCPClient("c"); }));
}

TEST(TrafficOptions, MemberMIsBitM) {
  TTrafficOptions o{toName, toTimeStampsDelta, toTimeStampsSession};
  EXPECT_EQ(o.Bits(), 0b1100001);
  EXPECT_TRUE(o.Contains(toName));
  EXPECT_FALSE(o.Contains(toInfo));
  EXPECT_EQ((o + toInfo).Bits(), 0b1101001);
  EXPECT_EQ((TTrafficOptions{toIncoming} + TTrafficOptions{toASCII}).Bits(), 0b10010);
}

class Registries : public ::testing::Test {
 protected:
  TCommunicationLayers Layers;
};

TEST_F(Registries, CreateNameAndRecordTheProcessWideInstances) {
  EXPECT_EQ(TCommunicationLayers::Instance(), &Layers);
  EXPECT_EQ(TLowerLayers::Instance(), &Layers.LowerLayers());
  EXPECT_EQ(THDLCLayers::Instance(), &Layers.HDLCLayers());
  EXPECT_EQ(TWRAPPERLayers::Instance(), &Layers.WRAPPERLayers());
  EXPECT_EQ(Layers.LowerLayers().TCPClient().Name(), "TCPClient");
  EXPECT_EQ(Layers.LowerLayers().TCPServer().Name(), "TCPServer");
  EXPECT_EQ(Layers.WRAPPERLayers().WRAPPER(1).Name(), "WRAPPER[1]");
  EXPECT_EQ(Layers.WRAPPERLayers().WRAPPER(2).Name(), "WRAPPER[2]");
  EXPECT_EQ(Layers.CurrentMidLayer(), nullptr);
  EXPECT_EQ(Layers.MidLayerWRAPPER().Kind(), mlWrapper);
  EXPECT_TRUE(Layers.MidLayerWRAPPER().NeedRelease());
  EXPECT_TRUE(Layers.MidLayerWRAPPER().SupportPreEstablishedClient());
  // The physical layers stamp and name every report.
  EXPECT_EQ(Layers.LowerLayers().TCPClient().TrafficOptions,
            (TTrafficOptions{toName, toTimeStampsDelta, toTimeStampsSession}));
  EXPECT_EQ(Layers.LowerLayers().TCPServer().TrafficOptions, Layers.LowerLayers().TCPClient().TrafficOptions);
  EXPECT_TRUE(Layers.WRAPPERLayers().WRAPPER(1).TrafficOptions.Empty());
}

TEST_F(Registries, GetLayerMatchesNamesIgnoringCase) {
  TLowerLayers& lower = Layers.LowerLayers();
  EXPECT_EQ(&lower.GetLayer("tcpclient"), &lower.TCPClient());
  EXPECT_EQ(&lower.GetLayer("TCPSERVER"), &lower.TCPServer());
  struct TCase {
    std::string Name;
    std::string Message;
  };
  for (const TCase& c :
       {TCase{"", "Lower Layer not specified"}, TCase{"Serial[3]", "Lower Layer \"Serial[3]\" unknown"},
        TCase{"TCP", "Lower Layer \"TCP\" unknown"}}) {
    try {
      lower.GetLayer(c.Name);
      ADD_FAILURE() << "no failure for \"" << c.Name << "\"";
    } catch (const EProtocolLayerTCPClient&) {
      ADD_FAILURE() << "a layer failure type for \"" << c.Name << "\"";
    } catch (const Exception& e) {
      EXPECT_EQ(e.what(), c.Message);
    }
  }
}

TEST_F(Registries, DisconnectAllChannelsOnClosedLinksCompletes) {
  EXPECT_NO_THROW(Layers.LowerLayers().DisconnectAllChannels());
  EXPECT_NO_THROW(Layers.HDLCLayers().DisconnectAllChannels());
  EXPECT_NO_THROW(Layers.WRAPPERLayers().DisconnectAllChannels());
  EXPECT_FALSE(Layers.LowerLayers().TCPServer().IsListening());
}

TEST(ByteCircularBuffer, ReadTakesFromTheFront) {
  TByteCircularBuffer q;
  q.Write("\x01\x02\x03\x04\x05", 5);
  std::string out;
  q.Read(out, 2);
  EXPECT_EQ(out, "\x01\x02");
  EXPECT_EQ(q.ByteQty(), 3u);
  EXPECT_EQ(q.ReadByte(), 3);
  q.Write(std::string("\x06", 1));
  q.Read(out, 0);
  EXPECT_EQ(out, "\x04\x05\x06");
  EXPECT_EQ(q.ByteQty(), 0u);
  // Asking for more than is queued gives what is there.
  q.Write("ab", 2);
  q.Read(out, 10);
  EXPECT_EQ(out, "ab");
}

TEST(ByteCircularBuffer, ReadAllEmptiesAndClearDiscards) {
  TByteCircularBuffer q;
  q.Write("hello", 5);
  std::string out;
  q.Read(out, 0);
  EXPECT_EQ(out, "hello");
  EXPECT_EQ(q.ByteQty(), 0u);
  q.Write("xy", 2);
  q.Clear();
  EXPECT_EQ(q.ByteQty(), 0u);
  EXPECT_THROW(q.ReadByte(), EAssertionFailed);
}

TEST(ByteCircularBuffer, UnreadPutsBytesBackAheadOfTheQueue) {
  TByteCircularBuffer q;
  q.Write("abcdef", 6);
  std::string out;
  q.Read(out, 4);
  q.Write("gh", 2);
  q.Unread("cd");  // fits into the consumed front
  q.Read(out, 0);
  EXPECT_EQ(out, "cdefgh");
  q.Write("xyz", 3);
  q.Unread("0123456789");  // longer than the consumed front
  std::uint8_t b = 0;
  ASSERT_TRUE(q.TryReadByte(b));
  EXPECT_EQ(b, '0');
  q.Read(out, 0);
  EXPECT_EQ(out, "123456789xyz");
  EXPECT_FALSE(q.TryReadByte(b));
}

TEST(ByteCircularBuffer, LongByteWiseConsumptionKeepsOrder) {
  TByteCircularBuffer q;
  std::string all;
  for (int i = 0; i < 20000; ++i)
    all += static_cast<char>(i * 7);
  q.Write(all);
  std::string back;
  for (int i = 0; i < 15000; ++i)
    back += static_cast<char>(q.ReadByte());
  q.Write(all.substr(0, 100));
  std::string rest;
  q.Read(rest, 0);
  EXPECT_EQ(back + rest, all + all.substr(0, 100));
}

TEST(ByteCircularBuffer, WaitForDataWakesWhenAnotherThreadWrites) {
  TByteCircularBuffer q;
  EXPECT_FALSE(q.WaitForData(0));
  std::thread writer([&] {
    platform::SleepMs(50);
    q.Write("z", 1);
  });
  EXPECT_TRUE(q.WaitForData(30000));
  writer.join();
  EXPECT_EQ(q.ReadByte(), 'z');
}

TEST(TimedWait, RemainingDelay) {
  struct TCase {
    std::int64_t Delay;
    std::uint32_t Reference;
    std::uint32_t Now;
    std::int64_t Remaining;
  };
  for (const TCase& c : {
           TCase{1000, 5000, 5300, 700}, TCase{1000, 5000, 6000, 0}, TCase{1000, 5000, 9000, 0},
           TCase{-1, 5000, 5000, 0}, TCase{0, 5000, 5000, 0},
           TCase{1000, 0, 300, 0},                      // nothing happened yet: nothing owed
           TCase{1000, 0xFFFFFF00u, 0x00000064u, 644},  // the tick counter wrapped in between
       }) {
    EXPECT_EQ(RemainingDelayMs(c.Delay, c.Reference, c.Now), c.Remaining)
        << c.Delay << " " << c.Reference << " " << c.Now;
  }
}

TEST(TrafficCollector, KeepsReportsWithTheSenderName) {
  TTrafficCollector sink;
  TScopedTrafficSink scoped(&sink);
  TBareLayer layer;
  layer.SetName("Bare[2]");
  GetTrafficSink()->OnTraffic(&layer, "Hello", {toInfo, toASCII});
  auto reports = sink.Reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].SenderName, "Bare[2]");
  EXPECT_EQ(reports[0].Bytes, "Hello");
  EXPECT_EQ(sink.Texts(toInfo), std::vector<std::string>{"Hello"});
  EXPECT_TRUE(sink.Texts(toIncoming).empty());
}

}  // namespace
}  // namespace brannick::layers
