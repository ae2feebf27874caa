// The ciphering formats over the components, checked against the published DLMS/COSEM examples
// (ciphered get-request and initiate-request, HLS-GMAC), RFC 3394 and FIPS 180 digests.
#include <cstdlib>
#include <filesystem>

#include "Protection/CryptoComponents.h"
#include "ProtectionTestUtil.h"

namespace brannick::protection {
namespace {

using namespace test;

TSecurityControl Sc(TCOSEMProtectionServices s, int suite = 0) {
  return TSecurityControl::Construct(s, false, suite);
}

TEST(GCMCipher, GreenBookGetRequestAllThreeModes) {
  const uint32_t ic = 0x01234567;
  struct Case {
    TCOSEMProtectionServices services;
    const char* ciphered;
  } cases[] = {
      {{psAuthentication}, "1001234567C0010000080000010000FF020006725D910F9221D263877516"},
      {{psEncryption}, "2001234567411312FF935A47566827C467BC"},
      {{psAuthentication, psEncryption}, "3001234567411312FF935A47566827C467BC7D825C3BE4A77C3FCC056B6B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.services.ToString());
    std::string ciphered =
        TGCMCipher::GCMEncrypt(kExampleTitle, H(kPlainGet), kExampleEK, kExampleAK, Sc(c.services), ic, "");
    EXPECT_EQ(Hex(ciphered), c.ciphered);
    TGCMDecrypted back = TGCMCipher::GCMDecrypt(kExampleTitle, H(c.ciphered), "", kExampleEK, kExampleAK);
    EXPECT_EQ(Hex(back.Information), kPlainGet);
    EXPECT_EQ(back.FrameCounter, ic);
    EXPECT_EQ(back.SecurityControl.COSEMProtectionServices, c.services);
    EXPECT_EQ(back.SecurityControl.SecuritySuite, 0);
    EXPECT_FALSE(back.SecurityControl.BroadCast);
  }
}

TEST(GCMCipher, GreenBookInitiateRequestAndPlainHeader) {
  const std::string plain = H("01011000112233445566778899AABBCCDDEEFF0000065F1F0400007E1F04B0");
  EXPECT_EQ(
      Hex(TGCMCipher::GCMEncrypt(kExampleTitle, plain, kExampleEK, kExampleAK,
                                 Sc({psAuthentication, psEncryption}), 0x01234567, "")),
      "3001234567801302FF8A7874133D414CED25B42534D28DB0047720606B175BD52211BE6841DB204D39EE6FDB8E356855");
  // No service: header and the information unchanged, no component needed.
  EXPECT_EQ(Hex(TGCMCipher::GCMEncrypt(kExampleTitle, "ab", kExampleEK, kExampleAK, Sc({}), 1, "")),
            "00000000016162");
  auto none = TGCMCipher::GCMDecrypt(kExampleTitle, H("00000000016162"), "", "", "");
  EXPECT_EQ(none.Information, "ab");
  EXPECT_TRUE(none.SecurityControl.COSEMProtectionServices.Empty());
}

TEST(GCMCipher, SecurityControlOctet) {
  EXPECT_EQ(Sc({psAuthentication, psEncryption}, 0).ToOctet(), 0x30);
  EXPECT_EQ(Sc({psAuthentication}, 2).ToOctet(), 0x12);
  EXPECT_EQ(TSecurityControl::Construct({psEncryption}, true, 1).ToOctet(), 0x61);
  EXPECT_EQ(Sc({psCompression}).ToOctet(), 0x80);
  auto sc = TSecurityControl::FromOctet(0x71);
  EXPECT_TRUE(sc.BroadCast);
  EXPECT_EQ(sc.SecuritySuite, 1);
  EXPECT_EQ(sc.COSEMProtectionServices, TCOSEMProtectionServices({psAuthentication, psEncryption}));
  EXPECT_THROW(TGCMCipher::GCMEncrypt(kExampleTitle, "x", kExampleEK, kExampleAK, Sc({psSignature}), 1, ""),
               EAssertionFailed);
}

TEST(GCMCipher, WhatTheTagCovers) {
  const std::string extra = H("0008");
  const std::string ciphered = TGCMCipher::GCMEncrypt(kExampleTitle, H(kPlainGet), kExampleEK, kExampleAK,
                                                      Sc({psAuthentication, psEncryption}), 7, extra);
  std::string otherAK = kExampleAK, alteredBody = ciphered, alteredTag = ciphered, alteredHeader = ciphered;
  otherAK[15] ^= 1;
  alteredBody[6] ^= 1;
  alteredTag.back() ^= 1;
  alteredHeader[4] ^= 1;  // the counter: another IV
  struct Case {
    const char* what;
    std::string title, ciphered, extra, ak;
  } cases[] = {
      {"authentication key", kExampleTitle, ciphered, extra, otherAK},
      {"extra AAD", kExampleTitle, ciphered, H("0009"), kExampleAK},
      {"ciphertext", kExampleTitle, alteredBody, extra, kExampleAK},
      {"tag", kExampleTitle, alteredTag, extra, kExampleAK},
      {"counter", kExampleTitle, alteredHeader, extra, kExampleAK},
      {"system title", kServerTitle, ciphered, extra, kExampleAK},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MessageOf<EProtection>(
                  [&] { TGCMCipher::GCMDecrypt(c.title, c.ciphered, c.extra, kExampleEK, c.ak); }),
              "Authentication failure (Decrypt error)")
        << c.what;
  }
  // Encryption only: neither the authentication key nor the extra AAD play a part.
  const std::string encrypted = TGCMCipher::GCMEncrypt(kExampleTitle, H(kPlainGet), kExampleEK, kExampleAK,
                                                       Sc({psEncryption}), 7, extra);
  EXPECT_EQ(encrypted.size(), 5 + H(kPlainGet).size());
  EXPECT_EQ(Hex(TGCMCipher::GCMDecrypt(kExampleTitle, encrypted, "other", kExampleEK, otherAK).Information),
            kPlainGet);
  // Authentication only leaves the information readable.
  const std::string authenticated = TGCMCipher::GCMEncrypt(kExampleTitle, H(kPlainGet), kExampleEK,
                                                           kExampleAK, Sc({psAuthentication}), 1, "");
  EXPECT_EQ(authenticated.substr(5, H(kPlainGet).size()), H(kPlainGet));
  EXPECT_EQ(Hex(authenticated.substr(0, 5)), "1000000001");
}

TEST(GCMCipher, RefusedInputs) {
  EXPECT_EQ(MessageOf<EProtection>([] { TGCMCipher::GCMDecrypt(kExampleTitle, H("30000000"), "", "", ""); }),
            "Ciphered information too short");
  EXPECT_EQ(MessageOf<EProtection>([] {
              TGCMCipher::GCMDecrypt(kExampleTitle, H("1000000001") + std::string(11, 'x'), "", "", "");
            }),
            "Ciphered information too short");
  // Compression is refused even when the tag verifies.
  const std::string compressed = TGCMCipher::GCMEncrypt(kExampleTitle, "info", kExampleEK, kExampleAK,
                                                        Sc({psAuthentication, psCompression}), 1, "");
  EXPECT_EQ(static_cast<uint8_t>(compressed[0]), 0x90);
  EXPECT_THROW(TGCMCipher::GCMDecrypt(kExampleTitle, compressed, "", kExampleEK, kExampleAK),
               EAssertionFailed);
  // A key of a length AES does not have: the component's code.
  EXPECT_EQ(MessageOf<EProtection>([] {
              TGCMCipher::GCMEncrypt(kExampleTitle, "x", H("0102"), kExampleAK, Sc({psEncryption}), 1, "");
            }),
            Format("Crypto error %d", DCS_BAD_KEY_LENGTH));
}

TEST(GCMCipher, GreenBookHlsGmac) {
  struct Case {
    std::string title;
    uint32_t counter;
    const char* challenge;
    const char* response;
  } cases[] = {
      {kServerTitle, 1, "503677524A323146", "10000000011A52FE7DD3E72748973C1E28"},
      {kExampleTitle, 0x01234567, "4B35366956616759", "1001234567FE1466AFB3DBCD4F9389E2B7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.response);
    EXPECT_EQ(
        Hex(TGCMCipher::ResponseToChallenge(c.title, H(c.challenge), kExampleEK, kExampleAK, c.counter, 0)),
        c.response);
    EXPECT_TRUE(TGCMCipher::CheckOtherResponseToChallenge(c.title, H(c.response), H(c.challenge), kExampleEK,
                                                          kExampleAK, 0));
    std::string altered = H(c.response);
    altered[10] ^= 1;
    EXPECT_FALSE(TGCMCipher::CheckOtherResponseToChallenge(c.title, altered, H(c.challenge), kExampleEK,
                                                           kExampleAK, 0));
    EXPECT_FALSE(TGCMCipher::CheckOtherResponseToChallenge(c.title, H(c.response).substr(0, 4),
                                                           H(c.challenge), kExampleEK, kExampleAK, 0));
    EXPECT_FALSE(TGCMCipher::CheckOtherResponseToChallenge(c.title, H(c.response) + "x", H(c.challenge),
                                                           kExampleEK, kExampleAK, 0));
  }
  // Another suite in the peer's control octet is no match, even with the right keys.
  const std::string suite1 =
      TGCMCipher::ResponseToChallenge(kServerTitle, H("503677524A323146"), kExampleEK, kExampleAK, 1, 1);
  EXPECT_EQ(static_cast<uint8_t>(suite1[0]), 0x11);
  EXPECT_FALSE(TGCMCipher::CheckOtherResponseToChallenge(kServerTitle, suite1, H("503677524A323146"),
                                                         kExampleEK, kExampleAK, 0));
  // Always 17 octets, whatever the challenge's length.
  EXPECT_EQ(TGCMCipher::ResponseToChallenge(kServerTitle, std::string(64, 'c'), kExampleEK, kExampleAK, 9, 0)
                .size(),
            17u);
}

TEST(KeyWrap, Rfc3394VectorsAndFailures) {
  const std::string kek128 = H("000102030405060708090A0B0C0D0E0F");
  const std::string kek256 = H("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");
  const std::string key128 = H("00112233445566778899AABBCCDDEEFF");
  const std::string key256 = H("00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F");
  struct Case {
    int suite;
    std::string key, kek;
    const char* wrapped;
  } cases[] = {
      {0, key128, kek128, "1FA68B0A8112B447AEF34BD8FB5A7B829D3E862371D2CFE5"},
      {1, key128, kek128, "1FA68B0A8112B447AEF34BD8FB5A7B829D3E862371D2CFE5"},
      {2, key256, kek256, "28C9F404C4B810F4CBCCB35CFB87F8263F5786E2D80ED326CBC7F0E71A99F43BFB988B9B7A02DD21"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suite);
    EXPECT_EQ(Hex(TKeyWrap::Wrap(c.suite, c.key, c.kek)), c.wrapped);
    EXPECT_EQ(TKeyWrap::UnWrap(c.suite, H(c.wrapped), c.kek), c.key);
  }
  std::string otherKek = kek128;
  otherKek[0] ^= 1;
  EXPECT_EQ(MessageOf<Exception>([&] { TKeyWrap::UnWrap(0, H(cases[0].wrapped), otherKek); }),
            Format("TKeyWrap.UnWrap: Error: %d", DCS_AUTH_FAILED));
  EXPECT_EQ(MessageOf<Exception>([&] {
              TKeyWrap::UnWrap(0, H("0102"), kek128);
            }).rfind("TKeyWrap.UnWrap: Error: ", 0),
            0u);
  EXPECT_EQ(
      MessageOf<Exception>([&] { TKeyWrap::Wrap(2, key128, kek128); }).rfind("TKeyWrap.Wrap: Error: ", 0),
      0u);
  EXPECT_THROW(TKeyWrap::Wrap(3, key128, kek128), EAssertionFailed);
}

TEST(Hash, Fips180AndRfc1321Digests) {
  EXPECT_EQ(Hex(THASH::MD5("abc")), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(Hex(THASH::SHA1("abc")), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  EXPECT_EQ(Hex(THASH::SHA256("abc")), "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
  EXPECT_EQ(Hex(THASH::SHA256("")), "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
}

TEST(EllipticCurve, SignVerifyAgreeDerive) {
  for (const TKeyPair* key : {&kSigningP256, &kSigningP384}) {
    const int suite = key == &kSigningP256 ? 1 : 2;
    SCOPED_TRACE(suite);
    TLogSink sink;
    const std::string data = "data to sign";
    const std::string signature = TEllipticCurve::ECDSASign(suite, data, key->PrivateKey, &sink.Context);
    EXPECT_EQ(signature.size(), suite == 1 ? 64u : 96u);
    EXPECT_TRUE(TEllipticCurve::ECDSAVerify(suite, data, signature, key->PublicKey));
    EXPECT_FALSE(TEllipticCurve::ECDSAVerify(suite, data + "!", signature, key->PublicKey));
    EXPECT_EQ(sink.All().find(Hex(key->PrivateKey)), std::string::npos);
  }
  // Both sides of the example agreement derive the same key.
  const std::string zc =
      TEllipticCurve::GetSharedSecret(1, kClientAgreement.PrivateKey, kServerAgreement.PublicKey);
  const std::string zs =
      TEllipticCurve::GetSharedSecret(1, kServerAgreement.PrivateKey, kClientAgreement.PublicKey);
  EXPECT_EQ(Hex(zc), "B1455B2AD5F68BCFFE6AD5412BA89548ACA7E0CBF4B1560D6A57496F15E931AD");
  EXPECT_EQ(zc, zs);
  // The Green Book's one-pass Diffie-Hellman derivation.
  EXPECT_EQ(Hex(TEllipticCurve::GetDerivedKey(
                1, H("0D4385BA0DD756CBCAB9887EB538396EE8F090A14C1079B4359F115B977F4615"),
                H("60857405080300") + kExampleTitle + kServerTitle)),
            "59A71FD81C929A86A99438DA17A66C05");

  // A failing operation raises the component's own text.
  std::string offCurve = kServerAgreement.PublicKey;
  offCurve.back() ^= 1;
  const std::string message = MessageOf<Exception>(
      [&] { TEllipticCurve::GetSharedSecret(1, kClientAgreement.PrivateKey, offCurve); });
  EXPECT_NE(message, "(no exception)");
  EXPECT_FALSE(message.empty());
  EXPECT_NE(MessageOf<Exception>([] { TEllipticCurve::ECDSASign(1, "x", "", nullptr); }), "(no exception)");
}

// With one component missing, only what needs it fails, with the loader's message.
class MissingComponent : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/brannick-protection-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    FFolder = templ;
    FShipped = ComponentFolder();
  }
  void TearDown() override {
    SetComponentFolder("");
    std::filesystem::remove_all(FFolder);
  }
  void Ship(const char* name) { std::filesystem::copy_file(FShipped + "/" + name, FFolder + "/" + name); }
  std::string FFolder, FShipped;
};

TEST_F(MissingComponent, EllipticAbsentSymmetricWorks) {
  Ship(DICRYPTOSYS_FILE_NAME);
  SetComponentFolder(FFolder);
  EXPECT_EQ(
      Hex(TGCMCipher::ResponseToChallenge(kServerTitle, H("503677524A323146"), kExampleEK, kExampleAK, 1, 0)),
      "10000000011A52FE7DD3E72748973C1E28");
  EXPECT_EQ(
      MessageOf<ELoadLibrary>([] { TEllipticCurve::ECDSASign(1, "x", kSigningP256.PrivateKey, nullptr); }),
      "Could not load libEllipticStuff.so");
  EXPECT_EQ(MessageOf<ELoadLibrary>([] { TEllipticCurve::ECDSAVerify(1, "x", "s", kSigningP256.PublicKey); }),
            "Could not load libEllipticStuff.so");
}

TEST_F(MissingComponent, SymmetricAbsentEllipticWorks) {
  Ship(ELLIPTICSTUFF_FILE_NAME);
  SetComponentFolder(FFolder);
  const std::string signature = TEllipticCurve::ECDSASign(1, "x", kSigningP256.PrivateKey, nullptr);
  EXPECT_TRUE(TEllipticCurve::ECDSAVerify(1, "x", signature, kSigningP256.PublicKey));
  EXPECT_EQ(MessageOf<ELoadLibrary>([] {
              TGCMCipher::GCMEncrypt(kExampleTitle, "x", kExampleEK, kExampleAK, Sc({psEncryption}), 1, "");
            }),
            "Could not load libdiCryptoSys.so");
  EXPECT_EQ(MessageOf<ELoadLibrary>([] { THASH::SHA256("x"); }), "Could not load libdiCryptoSys.so");
  // Nothing to cipher needs no component.
  EXPECT_NO_THROW(TGCMCipher::GCMEncrypt(kExampleTitle, "x", kExampleEK, kExampleAK, Sc({}), 1, ""));
}

}  // namespace
}  // namespace brannick::protection
