// The protection layers and their stack: published ciphered APDUs, a recorded session of another
// implementation, round trips of every key-information kind, every refusal, and a log that never
// shows a key.
#include <cstring>
#include <fstream>
#include <sstream>

#include "Protection/CryptoComponents.h"
#include "ProtectionTestUtil.h"

namespace brannick::protection {
namespace {

using namespace test;
using xmlpdu::T_COSEMpdu;

// A counter source that hands out consecutive counters from a start value.
struct TCounter {
  uint32_t Next;
  int Taken = 0;
  TFrameCounterFunc Func() {
    return [this] {
      ++Taken;
      return Next++;
    };
  }
};

class Layers : public ::testing::Test {
 protected:
  void SetUp() override { FillStore(Store, 0); }

  template <class L>
  std::unique_ptr<L> Sender(TCOSEMProtectionServices services) {
    auto layer = std::make_unique<L>();
    layer->SecurityMaterial = &Store;
    layer->LoggingContext = &Sink.Context;
    layer->COSEMProtectionServices = services;
    layer->MinCOSEMProtectionServices = services;
    if constexpr (std::is_base_of_v<TProtectionLayerGloDed, L>) {
      layer->SystemTitle = kExampleTitle;
      layer->FrameCounterFunc = Counter.Func();
    } else {
      layer->OriginatorSystemTitle = kExampleTitle;
      layer->RecipientSystemTitle = kServerTitle;
      if constexpr (std::is_same_v<L, TProtectionLayerGeneralCiphering>)
        layer->FrameCounterFunc = Counter.Func();
    }
    return layer;
  }

  // Removes every protection; the stack keeps the layers found.
  std::unique_ptr<T_COSEMpdu> Receive(const std::string& octets, TProtectionLayers& stack,
                                      const std::string& peerTitle = kExampleTitle) {
    return stack.Remove(octets, Store, Sink.Context, peerTitle);
  }
  std::string RemoveMessage(const std::string& octets, const std::string& peerTitle = kExampleTitle) {
    TProtectionLayers stack;
    std::string message = MessageOf<Exception>([&] { Receive(octets, stack, peerTitle); });
    EXPECT_EQ(stack.Count(), 0u) << "a layer whose removal failed joined the stack";
    return message;
  }

  TSecurityMaterialClient Store;
  TLogSink Sink;
  TCounter Counter{0x01234567};
};

// ---- glo and ded, service-specific

TEST_F(Layers, ServiceGloCipheringGivesThePublishedApdus) {
  struct Case {
    TCOSEMProtectionServices services;
    const char* apdu;
  } cases[] = {
      {{psAuthentication}, "C81E1001234567C0010000080000010000FF020006725D910F9221D263877516"},
      {{psEncryption}, "C8122001234567411312FF935A47566827C467BC"},
      {{psAuthentication, psEncryption}, "C81E3001234567411312FF935A47566827C467BC7D825C3BE4A77C3FCC056B6B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.apdu);
    Counter.Next = 0x01234567;
    auto layer = Sender<TProtectionLayerGloDedService>(c.services);
    auto plain = Apdu(kPlainGet);
    auto ciphered = layer->ApplyToCOSEMPdu(*plain);
    EXPECT_EQ(Hex(Octets(*ciphered)), c.apdu);
    EXPECT_EQ(layer->FrameCounter, 0x01234567u);

    TProtectionLayers stack;
    auto back = Receive(H(c.apdu), stack);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Hex(Octets(*back)), kPlainGet);
    ASSERT_EQ(stack.Count(), 1u);
    auto& found = dynamic_cast<TProtectionLayerGloDedService&>(stack[0]);
    EXPECT_FALSE(found.Dedicated);
    EXPECT_EQ(found.FrameCounter, 0x01234567u);
    EXPECT_EQ(found.COSEMProtectionServices, c.services);
  }
  // The initiate request of the same example.
  Counter.Next = 0x01234567;
  auto layer = Sender<TProtectionLayerGloDedService>({psAuthentication, psEncryption});
  auto initiate =
      layer->ApplyToCOSEMPdu(*Apdu("01011000112233445566778899AABBCCDDEEFF0000065F1F0400007E1F04B0"));
  EXPECT_EQ(
      Hex(Octets(*initiate)),
      "21303001234567801302FF8A7874133D414CED25B42534D28DB0047720606B175BD52211BE6841DB204D39EE6FDB8E356855");
  // The trace: titles with the APDU at indent 20, the counter and the peer's title, no key.
  const std::string log = Sink.All();
  for (const char* line :
       {">>>Applying service glo/ded [AUTHENTICATION,ENCRYPTION] to: (20)",
        ">>>Applying service glo/ded [ENCRYPTION] to: (20)", ">>>Remove service glo/ded from: (20)",
        "Invocation counter: 01234567", "System title: 4D4D4D0000BC614E"})
    EXPECT_NE(log.find(std::string(line) + "\n"), std::string::npos) << line;
}

TEST_F(Layers, EmptyServicesGiveASeparateCopyAndTakeNoCounter) {
  auto plain = Apdu(kPlainGet);
  std::vector<std::unique_ptr<TProtectionLayer>> layers;
  layers.push_back(Sender<TProtectionLayerGloDedService>({}));
  layers.push_back(Sender<TProtectionLayerGloDedGeneral>({}));
  Store.SetSecuritySuite(1);
  layers.push_back(Sender<TProtectionLayerGeneralSigning>({}));
  for (auto& layer : layers) {
    auto copy = layer->ApplyToCOSEMPdu(*plain);
    EXPECT_NE(copy.get(), plain.get());
    EXPECT_NE(copy->Value.get(), plain->Value.get());
    EXPECT_EQ(Hex(Octets(*copy)), kPlainGet);
  }
  EXPECT_EQ(Counter.Taken, 0);
}

TEST_F(Layers, ServicesWithoutACipheredForm) {
  auto access = xmlpdu::CreateVariant<T_COSEMpdu>(xmlpdu::xmlAccessRequest);
  auto glo = Sender<TProtectionLayerGloDedService>({psEncryption});
  EXPECT_EQ(MessageOf<Exception>([&] { glo->ApplyToCOSEMPdu(*access); }),
            "No glo_xxx service for service of tag 217");
  auto ded = Sender<TProtectionLayerGloDedService>({psEncryption});
  ded->Dedicated = true;
  EXPECT_EQ(MessageOf<Exception>([&] { ded->ApplyToCOSEMPdu(*access); }),
            "No ded_xxx service for service of tag 217");
  EXPECT_EQ(Counter.Taken, 0);
  // Every row of the table maps to the tag the APDU choice gives its ciphered form.
  for (int tag : {1, 5, 6, 8, 12, 13, 14, 192, 193, 195, 196, 197, 199}) {
    for (bool dedicated : {false, true}) {
      auto element = TProtectionLayerGloDedService::CipheredServiceOf(tag, dedicated);
      auto alternative = T_COSEMpdu::Decl().FindElement(element);
      ASSERT_NE(alternative, nullptr) << tag;
      EXPECT_EQ(alternative->Tag, tag < 192 ? tag + (dedicated ? 64 : 32) : tag + (dedicated ? 16 : 8))
          << tag;
    }
  }
}

TEST_F(Layers, DedicatedUsesTheDedicatedKeyBothWays) {
  auto layer = Sender<TProtectionLayerGloDedService>({psAuthentication, psEncryption});
  layer->Dedicated = true;
  auto ciphered = layer->ApplyToCOSEMPdu(*Apdu(kPlainGet));
  EXPECT_EQ(ciphered->Tag, 208);
  const std::string octets = Octets(*ciphered);
  TProtectionLayers stack;
  EXPECT_EQ(Hex(Octets(*Receive(octets, stack))), kPlainGet);
  EXPECT_TRUE(dynamic_cast<TProtectionLayerGloDed&>(stack[0]).Dedicated);
  // Without the dedicated key nothing works.
  Store.AddSymmetricKey(kiDEK, "");
  EXPECT_EQ(RemoveMessage(octets), "Key DEK empty");
}

// ---- glo and ded, general

TEST_F(Layers, GeneralGloAndDed) {
  for (bool dedicated : {false, true}) {
    SCOPED_TRACE(dedicated);
    auto layer = Sender<TProtectionLayerGloDedGeneral>({psAuthentication, psEncryption});
    layer->Dedicated = dedicated;
    layer->SystemTitle = "ABCDEFGH";
    auto ciphered = layer->ApplyToCOSEMPdu(*Apdu(kPlainGet));
    const std::string octets = Octets(*ciphered);
    EXPECT_EQ(Hex(octets.substr(0, 10)), std::string(dedicated ? "DC" : "DB") + "084142434445464748");
    EXPECT_EQ(static_cast<uint8_t>(octets[10]), 5 + 13 + 12);

    TProtectionLayers stack;
    auto back = stack.Remove(octets, Store, Sink.Context, "not used");
    EXPECT_EQ(Hex(Octets(*back)), kPlainGet);
    auto& found = dynamic_cast<TProtectionLayerGloDedGeneral&>(stack[0]);
    EXPECT_EQ(found.Dedicated, dedicated);
    EXPECT_EQ(found.SystemTitle, "ABCDEFGH");
  }
}

TEST_F(Layers, ReceivedGloDedRefusals) {
  auto encrypt = [&](const std::string& title, const std::string& plain, TCOSEMProtectionServices s,
                     int suite = 0) {
    return TGCMCipher::GCMEncrypt(title, plain, kExampleEK, kExampleAK,
                                  TSecurityControl::Construct(s, false, suite), 5, "");
  };
  auto generalGlo = [](const std::string& title, const std::string& ciphered) {
    return H("DB") + static_cast<char>(title.size()) + title + static_cast<char>(ciphered.size()) + ciphered;
  };
  auto serviceGet = [](const std::string& ciphered) {
    return H("C8") + static_cast<char>(ciphered.size()) + ciphered;
  };
  const std::string good = encrypt(kExampleTitle, H(kPlainGet), {psAuthentication, psEncryption});
  std::string altered = good;
  altered[7] ^= 1;
  const std::string nineOctets = kExampleTitle + "9";

  struct Case {
    const char* what;
    std::string octets;
    std::string peer;
    const char* message;
  } cases[] = {
      {"tag", serviceGet(altered), kExampleTitle, "Authentication failure (Decrypt error)"},
      {"9-octet title in the PDU", generalGlo(nineOctets, good), kExampleTitle,
       "System-title of illegal length"},
      {"9-octet title known for the peer", serviceGet(good), nineOctets, "System-title of illegal length"},
      {"other suite", serviceGet(encrypt(kExampleTitle, H(kPlainGet), {psAuthentication}, 1)), kExampleTitle,
       "Unexpected SecuritySuite in received ciphered PDU"},
      {"not an APDU inside general",
       generalGlo(kExampleTitle, encrypt(kExampleTitle, H("CA00"), {psEncryption})), kExampleTitle,
       "GCMDecrypted data is not a valid APDU"},
      {"trailing octets inside general",
       generalGlo(kExampleTitle, encrypt(kExampleTitle, H(kPlainGet) + "x", {psEncryption})), kExampleTitle,
       "GCMDecrypted data is not a valid APDU"},
      {"not an APDU inside service", serviceGet(encrypt(kExampleTitle, H("CA00"), {psEncryption})),
       kExampleTitle, "T_COSEMpdu : illegal Tag 202"},
      {"trailing octets outside", serviceGet(good) + "x", kExampleTitle, "Unexpected pdu trailing data"},
      {"short ciphered information", serviceGet(H("300000")), kExampleTitle,
       "Ciphered information too short"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RemoveMessage(c.octets, c.peer), c.message) << c.what;

  // A PDU that declares encryption only is deciphered without any tag.
  TProtectionLayers stack;
  auto back = Receive(serviceGet(encrypt(kExampleTitle, H(kPlainGet), {psEncryption})), stack);
  EXPECT_EQ(Hex(Octets(*back)), kPlainGet);
  EXPECT_EQ(stack[0].COSEMProtectionServices, TCOSEMProtectionServices({psEncryption}));

  // The authentication key is fetched even when only encryption is in force.
  TSecurityMaterialClient noAK;
  noAK.AddSymmetricKey(kiGUEK, kExampleEK);
  auto layer = Sender<TProtectionLayerGloDedService>({psEncryption});
  layer->SecurityMaterial = &noAK;
  EXPECT_EQ(MessageOf<EProtection>([&] { layer->ApplyToCOSEMPdu(*Apdu(kPlainGet)); }), "Key GAK not defined");
  TProtectionLayers other;
  EXPECT_EQ(
      MessageOf<EProtection>([&] { other.Remove(serviceGet(good), noAK, Sink.Context, kExampleTitle); }),
      "Key GAK not defined");
}

// ---- general ciphering

TEST_F(Layers, AdditionalFieldsLayout) {
  TProtectionLayerGeneralCiphering layer;
  layer.OriginatorSystemTitle = kExampleTitle;
  layer.RecipientSystemTitle = kServerTitle;
  EXPECT_EQ(Hex(layer.GetAdditionalFieldsForSignatureOrAuthentication()),
            "00084D4D4D0000BC614E084D4D4D00000000010000");
  layer.TransactionId = H("0102030405060708");
  layer.DateTime = std::string(12, '\x01');
  EXPECT_EQ(Hex(layer.GetAdditionalFieldsForSignatureOrAuthentication()),
            "080102030405060708084D4D4D0000BC614E084D4D4D00000000010C" + Hex(std::string(12, '\x01')) + "00");
}

TEST_F(Layers, GeneralCipheringRoundTripsForEveryKeyInformation) {
  struct Case {
    const char* what;
    int suite;
    TKeyInfo keyInfo;
    const char* keyInfoOctets;  // the first octets of the key information
    size_t keyCipheredData;
  } cases[] = {
      {"identified", 0, KeyInfoIdentified(kiGUEK), "010000", 0},
      {"wrapped suite 0", 0, KeyInfoWrapped(kiKEK), "01010018", 24},
      {"wrapped suite 2", 2, KeyInfoWrapped(kiKEK), "01010028", 40},
      {"agreed OPDH", 1, KeyInfoAgreed(kaOPDH), "010201018180", 128},
      {"agreed SUM", 1, KeyInfoAgreed(kaSUM), "0102010200", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Store = TSecurityMaterialClient();
    FillStore(Store, c.suite);
    auto layer = Sender<TProtectionLayerGeneralCiphering>({psAuthentication, psEncryption});
    layer->KeyInfo = c.keyInfo;
    layer->TransactionId = H("0102030405060708");
    auto ciphered = layer->ApplyToCOSEMPdu(*Apdu(kPlainGet));
    ASSERT_EQ(ciphered->Tag, 221);
    const std::string octets = Octets(*ciphered);
    const std::string fields = Hex(layer->GetAdditionalFieldsForSignatureOrAuthentication());
    EXPECT_EQ(Hex(octets).substr(0, 2 + fields.size()), "DD" + fields);
    EXPECT_EQ(Hex(octets).substr(2 + fields.size(), strlen(c.keyInfoOctets)), c.keyInfoOctets);
    auto* pdu = ciphered->ValueAs<xmlpdu::T_GeneralCiphering>();
    if (auto* agreed = pdu->KeyInfo()->ValueAs<xmlpdu::T_AgreedKey>()) {
      EXPECT_EQ(agreed->KeyCipheredData()->Value.size(), c.keyCipheredData);
    } else if (auto* wrapped = pdu->KeyInfo()->ValueAs<xmlpdu::T_WrappedKey>()) {
      EXPECT_EQ(wrapped->KeyCipheredData()->Value.size(), c.keyCipheredData);
    }

    // The recipient's side: the server's store knows the same keys.
    TProtectionLayers stack;
    auto back = stack.Remove(octets, Store, Sink.Context, kServerTitle);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(Hex(Octets(*back)), kPlainGet);
    auto& found = dynamic_cast<TProtectionLayerGeneralCiphering&>(stack[0]);
    EXPECT_EQ(found.KeyInfo, c.keyInfo);
    EXPECT_EQ(found.FrameCounter, layer->FrameCounter);
    EXPECT_EQ(found.TransactionId, layer->TransactionId);
    EXPECT_EQ(found.OriginatorSystemTitle, kExampleTitle);
    EXPECT_EQ(found.COSEMProtectionServices, TCOSEMProtectionServices({psAuthentication, psEncryption}));
    EXPECT_TRUE(stack.CheckRecipientSystemTitle(kServerTitle));
    EXPECT_FALSE(stack.CheckRecipientSystemTitle(kExampleTitle));
  }
}

TEST_F(Layers, GeneralCipheringAlwaysCiphersAndDerivesWithThePublishedInputs) {
  Store.SetSecuritySuite(1);
  FillStore(Store, 1);
  auto layer = Sender<TProtectionLayerGeneralCiphering>({});
  layer->KeyInfo = KeyInfoAgreed(kaSUM);
  layer->TransactionId = H("0102030405060708");
  auto ciphered = layer->ApplyToCOSEMPdu(*Apdu(kPlainGet));
  EXPECT_EQ(ciphered->Tag, 221) << "no services still makes a general ciphering";
  EXPECT_EQ(Counter.Taken, 1);
  // PartUInfo of the static unified model: the originator's title, 08, the transaction id.
  const std::string otherInfo =
      "60857405080300" + Hex(kExampleTitle) + "08" + "0102030405060708" + Hex(kServerTitle);
  EXPECT_NE(Sink.All().find("Key derivation with other information " + otherInfo), std::string::npos)
      << Sink.All();
  // The content travels in plain behind the header.
  const std::string& content = ciphered->ValueAs<xmlpdu::T_GeneralCiphering>()->CipheredContent()->Value;
  EXPECT_EQ(Hex(content), "0101234567" + std::string(kPlainGet));
}

TEST_F(Layers, GeneralCipheringRefusals) {
  FillStore(Store, 1);
  auto build = [&](TKeyInfo keyInfo, TCOSEMProtectionServices services = {psAuthentication, psEncryption}) {
    auto layer = Sender<TProtectionLayerGeneralCiphering>(services);
    layer->KeyInfo = keyInfo;
    return Octets(*layer->ApplyToCOSEMPdu(*Apdu(kPlainGet)));
  };
  const std::string identified = build(KeyInfoIdentified(kiGUEK));
  const std::string opdh = build(KeyInfoAgreed(kaOPDH));
  const std::string sum = build(KeyInfoAgreed(kaSUM));
  // Offsets: DD, five fields (00, 08+8, 08+8, 00, 00) = 22 octets, then the key information.
  const size_t keyInfoAt = 1 + 21;
  std::string keyIdOne = identified;
  keyIdOne[keyInfoAt + 2] = 1;
  std::string noKeyInfo = identified.substr(0, keyInfoAt) + '\0' + identified.substr(keyInfoAt + 3);
  std::string badSignature = opdh;
  badSignature[keyInfoAt + 5 + 64 + 3] ^= 1;
  std::string sumWithData = sum.substr(0, keyInfoAt + 4) + '\x01' + 'x' + sum.substr(keyInfoAt + 5);
  std::string badTag = identified;
  badTag.back() ^= 1;
  const std::string ninthOctet =
      identified.substr(0, 2) + '\x09' + kExampleTitle + 'X' + identified.substr(11);

  struct Case {
    const char* what;
    std::string octets;
    const char* message;
  } cases[] = {
      {"identified key id 1", keyIdOne, "Identified key id not supported"},
      {"no key information", noKeyInfo, "No key information in GeneralCiphering"},
      {"agreement signature", badSignature, "Signature check failed in GeneralCiphering"},
      {"SUM with key-ciphered data", sumWithData, "Unexpected Key-ciphered-data"},
      {"tag", badTag, "Authentication failure (Decrypt error)"},
      {"9-octet title", ninthOctet, "System-title of illegal length"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RemoveMessage(c.octets, kServerTitle), c.message) << c.what;
  {
    TProtectionLayers stack;
    EXPECT_THROW(Receive(badSignature, stack), ESignatureCheck);
  }

  // A wrapped key under another master key: the unwrap message, as a protection failure.
  const std::string wrapped = build(KeyInfoWrapped(kiKEK));
  Store.AddSymmetricKey(kiKEK, kExampleEK);
  TProtectionLayers stack;
  EXPECT_EQ(MessageOf<EProtection>([&] { Receive(wrapped, stack); }),
            Format("TKeyWrap.UnWrap: Error: %d", DCS_AUTH_FAILED));

  // Key agreement needs suite 1 or 2, on both sides.
  Store.SetSecuritySuite(0);
  EXPECT_EQ(MessageOf<Exception>([&] { build(KeyInfoAgreed(kaOPDH)); }),
            "Key agreement requires security suite 1 or 2");
  EXPECT_EQ(RemoveMessage(sum, kServerTitle), "Key agreement requires security suite 1 or 2");
}

// ---- general signing

TEST_F(Layers, GeneralSigning) {
  FillStore(Store, 1);
  auto layer = Sender<TProtectionLayerGeneralSigning>({psSignature});
  auto signedPdu = layer->ApplyToCOSEMPdu(*Apdu(kPlainGet));
  ASSERT_EQ(signedPdu->Tag, 223);
  const std::string octets = Octets(*signedPdu);
  auto* pdu = signedPdu->ValueAs<xmlpdu::T_GeneralSigning>();
  EXPECT_EQ(Hex(pdu->Content()->Value), kPlainGet);
  EXPECT_EQ(pdu->Signature()->Value.size(), 64u);
  EXPECT_NE(
      Sink.All().find("SIGN: " + Hex(layer->GetAdditionalFieldsForSignatureOrAuthentication()) + kPlainGet),
      std::string::npos);

  TProtectionLayers stack;
  auto back = Receive(octets, stack);
  EXPECT_EQ(Hex(Octets(*back)), kPlainGet);
  EXPECT_EQ(stack[0].COSEMProtectionServices, TCOSEMProtectionServices({psSignature}));

  std::string altered = octets;
  altered[octets.size() - 64 - 2] ^= 1;  // the last octet of the content
  EXPECT_EQ(RemoveMessage(altered), "Signature check failed in GeneralSigning");
  {
    TProtectionLayers s;
    EXPECT_THROW(Receive(altered, s), ESignatureCheck);
  }

  Store.SetSecuritySuite(0);
  auto empty = Sender<TProtectionLayerGeneralSigning>({});
  EXPECT_EQ(MessageOf<Exception>([&] { empty->ApplyToCOSEMPdu(*Apdu(kPlainGet)); }),
            "Digital signature requires security suite 1 or 2");
  EXPECT_EQ(RemoveMessage(octets), "Digital signature requires security suite 1 or 2");
}

// ---- the stack

TEST_F(Layers, SigningAroundGloCipheringAppliesAndRemovesInOrder) {
  FillStore(Store, 1);
  TProtectionLayers sending;
  sending.Add(Sender<TProtectionLayerGloDedService>({}));
  sending.Add(Sender<TProtectionLayerGeneralSigning>({}));
  sending[0].MinCOSEMProtectionServices = {psAuthentication, psEncryption};
  sending[1].MinCOSEMProtectionServices = {psSignature};
  sending.SetMinimumProtection();
  auto plain = Apdu(kPlainGet);
  auto sent = sending.Apply(*plain, Store, Sink.Context);
  ASSERT_EQ(sent->Tag, 223);
  EXPECT_EQ(static_cast<uint8_t>(sent->ValueAs<xmlpdu::T_GeneralSigning>()->Content()->Value[0]), 0xC8)
      << "the glo ciphering is inside the signature";
  EXPECT_EQ(Hex(Octets(*plain)), kPlainGet) << "the caller's APDU is left alone";
  EXPECT_EQ(sending.GetProtectionServices(TProtectionLayers::psCurrent),
            PPSet(rcAUTHENTICATION) | PPSet(rcENCRYPTION) | PPSet(rcSIGNATURE));

  TProtectionLayers received;
  auto back = Receive(Octets(*sent), received);
  EXPECT_EQ(Hex(Octets(*back)), kPlainGet);
  ASSERT_EQ(received.Count(), 2u);
  EXPECT_NE(dynamic_cast<TProtectionLayerGloDedService*>(&received[0]), nullptr) << "innermost at position 0";
  EXPECT_NE(dynamic_cast<TProtectionLayerGeneralSigning*>(&received[1]), nullptr);
  EXPECT_EQ(received.GetProtectionServices(TProtectionLayers::psCurrent),
            PPSet(rcAUTHENTICATION) | PPSet(rcENCRYPTION) | PPSet(rcSIGNATURE));

  // An empty stack gives nothing.
  TProtectionLayers none;
  EXPECT_EQ(none.Apply(*plain, Store, Sink.Context), nullptr);
}

TEST_F(Layers, UnprotectedOctetsLeaveTheStackEmpty) {
  for (const char* octets : {"C401C1000600000001", "CA00", "", "FF1105"}) {
    TProtectionLayers stack;
    EXPECT_EQ(Receive(H(octets), stack), nullptr) << octets;
    EXPECT_EQ(stack.Count(), 0u);
    TProtectionLayerClass cls;
    bool dedicated;
    EXPECT_FALSE(TProtectionLayer::GetCipheredPduInfo(H(octets), cls, dedicated));
  }
  struct Case {
    int tag;
    TProtectionLayerClass cls;
    bool dedicated;
  } cases[] = {
      {33, &TProtectionLayerGloDedService::Create, false},
      {207, &TProtectionLayerGloDedService::Create, false},
      {210, &TProtectionLayerGloDedService::Create, true},
      {88, &TProtectionLayerGloDedService::Create, true},
      {219, &TProtectionLayerGloDedGeneral::Create, false},
      {220, &TProtectionLayerGloDedGeneral::Create, false},
      {221, &TProtectionLayerGeneralCiphering::Create, false},
      {223, &TProtectionLayerGeneralSigning::Create, false},
  };
  for (const auto& c : cases) {
    TProtectionLayerClass cls;
    bool dedicated;
    ASSERT_TRUE(
        TProtectionLayer::GetCipheredPduInfo(std::string(1, static_cast<char>(c.tag)), cls, dedicated));
    EXPECT_EQ(cls, c.cls) << c.tag;
    EXPECT_EQ(dedicated, c.dedicated) << c.tag;
  }
}

TEST_F(Layers, FrameCounterReplayIsRefused) {
  auto receive = [&](uint32_t counter) {
    Counter.Next = counter;
    auto layer = Sender<TProtectionLayerGloDedService>({psAuthentication, psEncryption});
    auto stack = std::make_unique<TProtectionLayers>();
    Receive(Octets(*layer->ApplyToCOSEMPdu(*Apdu(kPlainGet))), *stack);
    return stack;
  };
  std::optional<uint32_t> last;
  receive(7)->CheckFrameCounter(last);
  EXPECT_EQ(last, 7u);
  auto same = receive(7);
  EXPECT_EQ(MessageOf<EProtection>([&] { same->CheckFrameCounter(last); }), "IC reused");
  EXPECT_EQ(MessageOf<EProtection>([&] { receive(6)->CheckFrameCounter(last); }), "IC reused");
  EXPECT_EQ(last, 7u) << "a refused counter changes nothing";
  receive(8)->CheckFrameCounter(last);
  EXPECT_EQ(last, 8u);
  // Counter 0 is a counter too: it is accepted first and refused once seen.
  std::optional<uint32_t> fresh;
  receive(0)->CheckFrameCounter(fresh);
  EXPECT_EQ(fresh, 0u);
  EXPECT_THROW(receive(0)->CheckFrameCounter(fresh), EProtection);
}

TEST_F(Layers, ServiceSetConversions) {
  using L = TProtectionLayers;
  EXPECT_EQ(L::COSEMProtectionServicesToCTI({psAuthentication}), PPSet(rcAUTHENTICATION));
  EXPECT_EQ(L::COSEMProtectionServicesToCTI({psCompression, psSignature}),
            PPSet(rcCOMPRESSION) | PPSet(rcSIGNATURE));
  EXPECT_TRUE(L::CTIToCOSEMProtectionServices(PPSet(rcDUMMY)).Empty());
  EXPECT_EQ(L::CTIToCOSEMProtectionServices(PPSet(rcENCRYPTION) | PPSet(rcGET) | PPSet(rcRESERVED0)),
            TCOSEMProtectionServices({psEncryption}));
  TProtectionLayers stack;
  stack.Add(std::make_unique<TProtectionLayerGloDedService>());
  stack.Add(std::make_unique<TProtectionLayerGeneralSigning>());
  stack[0].COSEMProtectionServices = {psAuthentication};
  stack[0].MaxCOSEMProtectionServices = {psAuthentication, psEncryption};
  stack[1].COSEMProtectionServices = {psEncryption};
  stack[1].MaxCOSEMProtectionServices = {psSignature};
  EXPECT_EQ(stack.GetProtectionServices(L::psCurrent), PPSet(rcAUTHENTICATION) | PPSet(rcENCRYPTION));
  EXPECT_EQ(stack.GetProtectionServices(L::psPMax),
            PPSet(rcAUTHENTICATION) | PPSet(rcENCRYPTION) | PPSet(rcSIGNATURE));
  EXPECT_EQ(stack.GetProtectionServices(L::psPMin), 0u);
}

// ---- a recorded session of another implementation

std::vector<std::pair<char, std::string>> ReadCapture(const std::string& name) {
  std::ifstream in(std::string(CAPTURES_DIR) + "/" + name);
  std::vector<std::pair<char, std::string>> apdus;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("TX: ", 0) != 0 && line.rfind("RX: ", 0) != 0) continue;
    apdus.emplace_back(line[0], H(line.substr(4)).substr(8));  // without the WRAPPER header
  }
  return apdus;
}

// The user-information APDU of an association request or response.
std::string UserInformation(const std::string& acse) {
  auto at = acse.find(H("BE2304"));
  if (at == std::string::npos) return {};
  return acse.substr(at + 4, static_cast<uint8_t>(acse[at + 3]));
}

std::string AuthenticationValue(const std::string& acse, char tag) {
  auto at = acse.find(std::string(1, tag) + H("1280"));
  return at == std::string::npos ? std::string() : acse.substr(at + 4, 16);
}

TEST_F(Layers, RecordedHlsGmacSessionDeciphers) {
  auto apdus = ReadCapture("ln_wrapper_hls_gmac_AE.txt");
  ASSERT_GE(apdus.size(), 12u);
  const std::string title = "ABCDEFGH";
  std::optional<uint32_t> lastFromServer, lastFromClient;
  std::string requestChallenge, responseChallenge;
  int deciphered = 0, hlsAnswers = 0;
  for (const auto& [direction, octets] : apdus) {
    std::string apdu = octets;
    if (apdu[0] == '\x60' || apdu[0] == '\x61') {
      auto& challenge = apdu[0] == '\x60' ? requestChallenge : responseChallenge;
      challenge = AuthenticationValue(apdu, apdu[0] == '\x60' ? '\xAC' : '\xAA');
      apdu = UserInformation(apdu);
      if (apdu.empty()) continue;
    }
    TProtectionLayers stack;
    auto plain = stack.Remove(apdu, Store, Sink.Context, title);
    if (plain == nullptr) continue;  // the release exchange travels in clear
    ++deciphered;
    ASSERT_EQ(stack.Count(), 1u);
    EXPECT_EQ(stack[0].COSEMProtectionServices, TCOSEMProtectionServices({psAuthentication, psEncryption}));
    EXPECT_EQ(plain->Tag + (plain->Tag >= 192 ? 8 : 32), static_cast<uint8_t>(apdu[0]));
    stack.CheckFrameCounter(direction == 'T' ? lastFromClient : lastFromServer);

    // The HLS answers carried in the action request and response.
    const std::string inner = Octets(*plain);
    auto at = inner.find(H("091110"));
    if ((plain->Tag == 195 || plain->Tag == 199) && at != std::string::npos) {
      const std::string response = inner.substr(at + 2, 17);
      const std::string& challenge = direction == 'T' ? responseChallenge : requestChallenge;
      ++hlsAnswers;
      EXPECT_TRUE(
          TGCMCipher::CheckOtherResponseToChallenge(title, response, challenge, kExampleEK, kExampleAK, 0))
          << direction;
    }
  }
  EXPECT_GE(deciphered, 12);
  EXPECT_EQ(hlsAnswers, 2) << "the client's and the server's GMAC answers";
  EXPECT_TRUE(lastFromClient.has_value());
  EXPECT_TRUE(lastFromServer.has_value());
  // A replayed response of the session is refused.
  TProtectionLayers replay;
  replay.Remove(apdus[3].second, Store, Sink.Context, title);
  EXPECT_EQ(MessageOf<EProtection>([&] { replay.CheckFrameCounter(lastFromServer); }), "IC reused");
}

// ---- no key in any log line or message

TEST_F(Layers, NoKeyOctetsInLogsOrMessages) {
  std::vector<std::string> secrets;
  for (int suite : {0, 1, 2}) {
    Store = TSecurityMaterialClient();
    FillStore(Store, suite);
    for (TKeyId id : {kiGUEK, kiGAK, kiKEK, kiDEK})
      secrets.push_back(Store.GetSymmetricKey(id));
  }
  for (const TKeyPair* pair : {&kClientAgreement, &kServerAgreement, &kSigningP256, &kSigningP384})
    secrets.push_back(pair->PrivateKey);
  const std::string z =
      TEllipticCurve::GetSharedSecret(1, kClientAgreement.PrivateKey, kServerAgreement.PublicKey);
  secrets.push_back(z);
  // The client's ephemeral pair is the server's agreement pair in these tests.
  const std::string zEphemeral =
      TEllipticCurve::GetSharedSecret(1, kServerAgreement.PrivateKey, kServerAgreement.PublicKey);
  secrets.push_back(zEphemeral);

  std::vector<std::string> messages;
  auto run = [&](int suite, std::unique_ptr<TProtectionLayer> layer, bool breakIt) {
    Store = TSecurityMaterialClient();
    FillStore(Store, suite);
    layer->SecurityMaterial = &Store;
    layer->LoggingContext = &Sink.Context;
    std::string octets;
    try {
      octets = Octets(*layer->ApplyToCOSEMPdu(*Apdu(kPlainGet)));
    } catch (const std::exception& e) {
      messages.push_back(e.what());
      return;
    }
    if (auto* general = dynamic_cast<TProtectionLayerGeneralCiphering*>(layer.get())) {
      // The fresh content key of a wrapped key is a secret too.
      auto pdu = TProtectionHelper::MakeCOSEMPduFromPdu(octets);
      if (auto* w = pdu->ValueAs<xmlpdu::T_GeneralCiphering>()->KeyInfo()->ValueAs<xmlpdu::T_WrappedKey>())
        secrets.push_back(TKeyWrap::UnWrap(suite, w->KeyCipheredData()->Value, Store.GetSymmetricKey(kiKEK)));
      if (general->KeyInfo.KeyInfoKind == kiAgreed) {
        const bool sum = general->KeyInfo.KeyAgreementKind == kaSUM;
        const std::string u = sum ? kExampleTitle + '\0' + kServerTitle : kExampleTitle + kServerTitle;
        secrets.push_back(TEllipticCurve::GetDerivedKey(1, sum ? z : zEphemeral, H("60857405080300") + u));
      }
    }
    if (breakIt) octets.back() ^= 1;
    TProtectionLayers stack;
    try {
      stack.Remove(octets, Store, Sink.Context, kExampleTitle);
    } catch (const std::exception& e) {
      messages.push_back(e.what());
    }
  };
  for (bool breakIt : {false, true}) {
    for (int suite : {0, 1, 2}) {
      for (bool dedicated : {false, true}) {
        auto service = Sender<TProtectionLayerGloDedService>({psAuthentication, psEncryption});
        service->Dedicated = dedicated;
        run(suite, std::move(service), breakIt);
        auto general = Sender<TProtectionLayerGloDedGeneral>({psAuthentication});
        general->Dedicated = dedicated;
        run(suite, std::move(general), breakIt);
      }
      for (TKeyInfo keyInfo :
           {KeyInfoIdentified(kiGUEK), KeyInfoWrapped(kiKEK), KeyInfoAgreed(kaOPDH), KeyInfoAgreed(kaSUM)}) {
        auto general = Sender<TProtectionLayerGeneralCiphering>({psAuthentication, psEncryption});
        general->KeyInfo = keyInfo;
        run(suite, std::move(general), breakIt);
      }
      run(suite, Sender<TProtectionLayerGeneralSigning>({psSignature}), breakIt);
    }
  }
  EXPECT_GT(Sink.Lines.size(), 50u);
  EXPECT_GT(messages.size(), 10u);
  std::string everything = Sink.All();
  for (const auto& m : messages)
    everything += m + "\n";
  for (const auto& secret : secrets) {
    ASSERT_FALSE(secret.empty());
    EXPECT_EQ(everything.find(Hex(secret)), std::string::npos) << "a key shows up in the log";
    EXPECT_EQ(everything.find(secret), std::string::npos) << "a key shows up in the log in binary";
  }
}

}  // namespace
}  // namespace brannick::protection
