// The key store, the shared security types and the byte-string helpers.
#include <set>

#include "ProtectionTestUtil.h"

namespace brannick::protection {
namespace {

using namespace test;

TEST(SecurityMaterial, SymmetricKeysStoredReplacedAndRefused) {
  TSecurityMaterialClient store;
  store.AddSymmetricKey(kiGAK, H("01"));
  store.AddSymmetricKey(kiGAK, kExampleAK);
  EXPECT_EQ(store.GetSymmetricKey(kiGAK), kExampleAK) << "the second value replaces the first";
  store.AddSymmetricKey(kiGUEK, kExampleEK);
  store.AddSymmetricKey(kiDEK, "");

  struct Case {
    TKeyId id;
    const char* message;
  } cases[] = {
      {kiGBEK, "Key GBEK not defined"},
      {kiKEK, "Key KEK not defined"},
      {kiDEK, "Key DEK empty"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MessageOf<EProtection>([&] { store.GetSymmetricKey(c.id); }), c.message);
    // Replacing an unusable key fails the same way and leaves the store as it was.
    EXPECT_EQ(MessageOf<EProtection>([&] { store.ReplaceSymmetricKey(c.id, kExampleEK); }), c.message);
  }
  EXPECT_EQ(MessageOf<EProtection>([&] { store.GetSymmetricKey(kiDEK); }), "Key DEK empty");

  EXPECT_EQ(store.ReplaceSymmetricKey(kiGUEK, kExampleDEK), kExampleEK);
  EXPECT_EQ(store.GetSymmetricKey(kiGUEK), kExampleDEK);
}

TEST(SecurityMaterial, KeyPairsAndTheirMessages) {
  TSecurityMaterialClient store;
  const std::string printable = "ABCDEFGH", quoted = "ABC\"EFGH", control = H("4142434445464700");
  store.AddKeyPair(printable, kpAgreement, MakeKeyPair("", kServerAgreement.PublicKey));
  EXPECT_EQ(store.GetPublicKey(printable, kpAgreement), kServerAgreement.PublicKey);
  EXPECT_EQ(MessageOf<EProtection>([&] { store.GetPrivateKey(printable, kpAgreement); }),
            "No private key Agreement defined for \\ABCDEFGH ");
  EXPECT_EQ(MessageOf<EProtection>([&] { store.GetPublicKey(quoted, kpSigning); }),
            "No public key Signing defined for 4142432245464748 ");
  EXPECT_EQ(MessageOf<EProtection>([&] { store.GetPrivateKey(control, kpEphemeral); }),
            "No private key Ephemeral defined for 4142434445464700 ");
  // Pairs are kept per type: the agreement pair does not serve signing.
  EXPECT_TRUE(store.GetKeyPair(printable, kpSigning).PublicKey.empty());

  TKeyPair previous = store.ReplaceKeyPair(printable, kpAgreement, kServerAgreement);
  EXPECT_TRUE(previous.PrivateKey.empty());
  EXPECT_EQ(store.GetPrivateKey(printable, kpAgreement), kServerAgreement.PrivateKey);
}

TEST(SecurityMaterial, SizesAndRandomKeysPerSuite) {
  TSecurityMaterialClient store;
  struct Case {
    int suite, symmetric, pub;
  } cases[] = {{0, 16, 0}, {1, 16, 64}, {2, 32, 96}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suite);
    store.SetSecuritySuite(c.suite);
    EXPECT_EQ(store.SymetricKeySize(), c.symmetric);
    if (c.pub != 0) {
      EXPECT_EQ(store.PublicKeySize(), c.pub);
    } else {
      EXPECT_THROW(store.PublicKeySize(), EAssertionFailed);
    }
    std::set<std::string> keys;
    for (int i = 0; i < 50; ++i) {
      std::string key = store.GetRandomSymetricKey();
      ASSERT_EQ(key.size(), static_cast<size_t>(c.symmetric));
      EXPECT_EQ(key.find('\0'), std::string::npos);
      keys.insert(key);
    }
    EXPECT_EQ(keys.size(), 50u) << "random keys repeat";
  }
  store.SetSecuritySuite(3);
  EXPECT_THROW(store.SymetricKeySize(), EAssertionFailed);
}

TEST(SecurityTypes, DisplayNamesKeyInfoAndServiceSets) {
  EXPECT_STREQ(DisplayName(kiGUEK), "GUEK");
  EXPECT_STREQ(DisplayName(kiDEK), "DEK");
  EXPECT_STREQ(DisplayName(kpEphemeral), "Ephemeral");
  EXPECT_STREQ(DisplayName(kiAgreed), "Agreed");
  EXPECT_STREQ(DisplayName(kaSUM), "SUM");
  EXPECT_STREQ(DisplayName(psCompression), "Compression");

  TKeyInfo wrapped = KeyInfoWrapped(kiKEK);
  EXPECT_EQ(wrapped.KeyInfoKind, kiWrapped);
  EXPECT_EQ(wrapped.KekId, kiKEK);
  EXPECT_EQ(wrapped.KeyId, kiGUEK) << "fields the kind does not select stay zero";
  EXPECT_EQ(KeyInfoAgreed(kaSUM).KeyAgreementKind, kaSUM);
  EXPECT_EQ(KeyInfoIdentified(kiGUEK).KeyInfoKind, kiIdentified);

  EXPECT_EQ(TCOSEMProtectionServices().ToString(), "[]");
  EXPECT_EQ(TCOSEMProtectionServices({psEncryption, psAuthentication}).ToString(),
            "[AUTHENTICATION,ENCRYPTION]");
  EXPECT_EQ(TCOSEMProtectionServices({psCompression, psSignature, psEncryption, psAuthentication}).ToString(),
            "[AUTHENTICATION,ENCRYPTION,SIGNATURE,COMPRESSION]");
  EXPECT_EQ(TCOSEMProtectionServices({psSignature}).Bits(), 4);
}

TEST(ProtectionHelper, NotationsAndAlgorithmIdentifiers) {
  EXPECT_EQ(TProtectionHelper::ByteStrToHexStr(""), "");
  EXPECT_EQ(TProtectionHelper::ByteStrToHexStr(H("00AB7f")), "00AB7F");
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"ABCDEFGH", "\\ABCDEFGH"},
      {"it's ok!", "\\it's ok!"},
      {"AB\"D", "41422244"},
      {H("4D4D4D0000BC614E"), "4D4D4D0000BC614E"},
      {"", ""},
      {"tab\there", "7461620968657265"},
      {"~ ", "\\~ "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TProtectionHelper::ByteStrToFormatedString(c.in), c.out) << c.out;

  EXPECT_EQ(TProtectionHelper::HexStrToByteStr("60 8574"), H("608574"));
  EXPECT_EQ(MessageOf<Exception>([] { TProtectionHelper::HexStrToByteStr("608 "); }),
            "HexStrToByteStr: Hex-character missing");

  EXPECT_EQ(Hex(TProtectionHelper::GetAlgorithmOID(aiAES_GCM_128)), "60857405080300");
  EXPECT_EQ(Hex(TProtectionHelper::GetAlgorithmOID(aiAES_GCM_256)), "60857405080301");
  EXPECT_EQ(Hex(TProtectionHelper::GetAlgorithmOID(aiAES_WRAP_128)), "60857405080302");
  EXPECT_EQ(Hex(TProtectionHelper::GetAlgorithmOID(aiAES_WRAP_256)), "60857405080303");
}

TEST(ProtectionHelper, ApduMakers) {
  auto pdu = TProtectionHelper::MakeCOSEMPduFromPdu(H(kPlainGet));
  EXPECT_EQ(pdu->Tag, 192);
  EXPECT_EQ(pdu->XMLId, xmlpdu::xmlIgnore);
  EXPECT_EQ(MessageOf<EProtection>(
                [] { TProtectionHelper::MakeCOSEMPduFromPdu(H(std::string(kPlainGet) + "00")); }),
            "Unexpected pdu trailing data");
  // Decoding errors pass unchanged.
  EXPECT_EQ(MessageOf<Exception>([] { TProtectionHelper::MakeCOSEMPduFromPdu(H("CA00")); }),
            "T_COSEMpdu : illegal Tag 202");

  auto fromXml = TProtectionHelper::MakeCOSEMPduFromXml("<glo_GetRequest Value = \"30000000\" />");
  EXPECT_EQ(Hex(Octets(*fromXml)), "C80430000000");
  EXPECT_THROW(TProtectionHelper::MakeCOSEMPduFromXml("<NoSuchElement />"), xmlpdu::EXMLError);
}

TEST(LoggingContext, UnsetSinksSwallowEverything) {
  TLoggingContext context;
  auto pdu = Apdu(kPlainGet);
  EXPECT_NO_THROW(context.LogString("line"));
  EXPECT_NO_THROW(context.LogProtocolItem(*pdu, "title", 20));
  TLogSink sink;
  sink.Context.LogString("line");
  sink.Context.LogProtocolItem(*pdu, "title", 20);
  ASSERT_EQ(sink.Lines.size(), 3u);
  EXPECT_EQ(sink.Lines[0], "line");
  EXPECT_EQ(sink.Lines[1], "title (20)");
}

}  // namespace
}  // namespace brannick::protection
