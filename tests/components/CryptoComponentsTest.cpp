// The two crypto components, called the way the program calls them: through the binding, which
// loads them from the executable's folder. Expected values are published vectors: McGrew/Viega GCM
// test cases, RFC 3394, FIPS 180 digests, RFC 6979 signatures, NIST CAVS ECC CDH and the examples
// of the DLMS/COSEM Green Book (ciphered xDLMS, HLS-GMAC, key agreement annex).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Protection/CryptoComponents.h"

namespace brannick::protection {
namespace {

std::string H(std::string_view hex) {
  std::string out;
  int high = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else {
      continue;
    }
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

std::string Hex(const std::string& s) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

const uint8_t* B(const std::string& s) {
  return reinterpret_cast<const uint8_t*>(s.data());
}
uint8_t* W(std::string& s) {
  return reinterpret_cast<uint8_t*>(s.data());
}
int32_t L(const std::string& s) {
  return static_cast<int32_t>(s.size());
}

// ---- AES-GCM

struct GcmCase {
  const char* name;
  const char* key;
  const char* iv;
  const char* plain;
  const char* aad;
  const char* cipher;
  const char* tag;  // the full 16 octets
};

const char kP4[] =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5"
    "aa0de657"
    "ba637b39";
const char kC4[] =
    "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b39"
    "6a0aac97"
    "3d58e091";
const char kC16[] =
    "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e63"
    "93ba7a0a"
    "bcc9f662";
const char kAad[] = "feedfacedeadbeeffeedfacedeadbeefabaddad2";
const char kKey3[] = "feffe9928665731c6d6a8f9467308308";
const char kKey15[] = "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308";

const GcmCase kGcmCases[] = {
    {"1", "00000000000000000000000000000000", "000000000000000000000000", "", "", "",
     "58e2fccefa7e3061367f1d57a4e7455a"},
    {"2", "00000000000000000000000000000000", "000000000000000000000000", "00000000000000000000000000000000",
     "", "0388dace60b6a392f328c2b971b2fe78", "ab6e47d42cec13bdf53a67b21257bddf"},
    {"3", kKey3, "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf"
     "5aa0de657ba637b391aafd255",
     "",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e21d514b25466931c7d8f6a5aac84aa051ba30b3"
     "96a0aac973d58e091473f5985",
     "4d5c2af327cd64a62cf35abd2ba6fab4"},
    {"4", kKey3, "cafebabefacedbaddecaf888", kP4, kAad, kC4, "5bc94fbc3221a5db94fae95ae7121a47"},
    {"13", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "",
     "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"14", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
     "00000000000000000000000000000000", "", "cea7403d4d606b6e074ec5d3baf39d18",
     "d0d1c8a799996bf0265b98b5d48ab919"},
    {"15", kKey15, "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf"
     "5aa0de657ba637b391aafd255",
     "",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6"
     "393ba7a0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
    {"16", kKey15, "cafebabefacedbaddecaf888", kP4, kAad, kC16, "76fc6ece0f4e1768cddf8853bb2d551b"},
};

TEST(GcmComponent, McGrewViegaVectorsBothWaysWithFullAndDlmsTags) {
  for (const auto& c : kGcmCases) {
    SCOPED_TRACE(c.name);
    const std::string key = H(c.key), iv = H(c.iv), plain = H(c.plain), aad = H(c.aad);
    for (int32_t tagLen : {16, 12}) {
      std::string cipher(plain.size(), '\0'), tag(static_cast<size_t>(tagLen), '\0');
      ASSERT_EQ(TCryptoSys::GCM_Encrypt(W(cipher), L(cipher), W(tag), tagLen, B(plain), L(plain), B(key),
                                        L(key), B(iv), L(iv), B(aad), L(aad), 0),
                0);
      EXPECT_EQ(Hex(cipher), Hex(H(c.cipher)));
      // The DLMS/COSEM tag is the leading 12 octets of the full one.
      EXPECT_EQ(Hex(tag), Hex(H(c.tag).substr(0, static_cast<size_t>(tagLen))));

      std::string back(cipher.size(), '\0');
      ASSERT_EQ(TCryptoSys::GCM_Decrypt(W(back), L(back), B(cipher), L(cipher), B(key), L(key), B(iv), L(iv),
                                        B(aad), L(aad), B(tag), tagLen, 0),
                0);
      EXPECT_EQ(back, plain);
    }
  }
}

TEST(GcmComponent, DlmsCipheredInitiateRequest) {
  // Green Book example: glo-initiate-request with authenticated encryption, security control 30,
  // system title 4D4D4D0000BC614E, invocation counter 01234567.
  const std::string ek = H("000102030405060708090A0B0C0D0E0F");
  const std::string ak = H("D0D1D2D3D4D5D6D7D8D9DADBDCDDDEDF");
  const std::string iv = H("4D4D4D0000BC614E01234567");
  const std::string aad = H("30") + ak;
  const std::string plain = H("01011000112233445566778899AABBCCDDEEFF0000065F1F0400007E1F04B0");
  const std::string expected =
      H("801302FF8A7874133D414CED25B42534D28DB0047720606B175BD52211BE6841DB204D39EE6FDB8E356855");
  ASSERT_EQ(expected.size(), plain.size() + 12);

  std::string cipher(plain.size(), '\0'), tag(12, '\0');
  ASSERT_EQ(TCryptoSys::GCM_Encrypt(W(cipher), L(cipher), W(tag), 12, B(plain), L(plain), B(ek), L(ek), B(iv),
                                    L(iv), B(aad), L(aad), 0),
            0);
  EXPECT_EQ(Hex(cipher + tag), Hex(expected));
}

TEST(GcmComponent, DlmsHlsGmacChallengeResponses) {
  // Green Book HLS example with authentication mechanism 5: the tag over SC || AK || challenge,
  // with no text to encrypt.
  const std::string ek = H("000102030405060708090A0B0C0D0E0F");
  const std::string ak = H("D0D1D2D3D4D5D6D7D8D9DADBDCDDDEDF");
  struct Case {
    const char* iv;
    const char* challenge;
    const char* tag;
  } cases[] = {
      {"4D4D4D000000000100000001", "503677524A323146", "1A52FE7DD3E72748973C1E28"},  // client answers StoC
      {"4D4D4D0000BC614E01234567", "4B35366956616759", "FE1466AFB3DBCD4F9389E2B7"},  // server answers CtoS
  };
  for (const auto& c : cases) {
    const std::string iv = H(c.iv), aad = H("10") + ak + H(c.challenge);
    std::string tag(12, '\0');
    ASSERT_EQ(TCryptoSys::GCM_Encrypt(nullptr, 0, W(tag), 12, nullptr, 0, B(ek), L(ek), B(iv), L(iv), B(aad),
                                      L(aad), 0),
              0);
    EXPECT_EQ(Hex(tag), c.tag);
    // Checking a received response: no text, only the tag.
    EXPECT_EQ(TCryptoSys::GCM_Decrypt(nullptr, 0, nullptr, 0, B(ek), L(ek), B(iv), L(iv), B(aad), L(aad),
                                      B(tag), 12, 0),
              0);
  }
}

TEST(GcmComponent, TamperingFailsAuthenticationAndClearsTheOutput) {
  const auto& c = kGcmCases[3];  // test case 4: text and AAD
  const std::string key = H(c.key), iv = H(c.iv), plain = H(c.plain), aad = H(c.aad), cipher = H(c.cipher);
  const std::string tag = H(c.tag).substr(0, 12);
  struct Change {
    const char* what;
    std::string cipher, aad, tag;
  } changes[] = {
      {"ciphertext", cipher, aad, tag},
      {"aad", cipher, aad, tag},
      {"tag", cipher, aad, tag},
      {"empty aad", cipher, "", tag},
  };
  changes[0].cipher[5] ^= 1;
  changes[1].aad[0] ^= 0x80;
  changes[2].tag[11] ^= 1;
  for (auto& ch : changes) {
    SCOPED_TRACE(ch.what);
    std::string out(cipher.size(), 'x');
    EXPECT_EQ(TCryptoSys::GCM_Decrypt(W(out), L(out), B(ch.cipher), L(ch.cipher), B(key), L(key), B(iv),
                                      L(iv), B(ch.aad), L(ch.aad), B(ch.tag), L(ch.tag), 0),
              DCS_AUTH_FAILED);
    EXPECT_EQ(out, std::string(cipher.size(), '\0'));
  }
  // Without a tag the text is only decrypted: encryption-only information has none.
  std::string out(cipher.size(), '\0');
  EXPECT_EQ(TCryptoSys::GCM_Decrypt(W(out), L(out), B(cipher), L(cipher), B(key), L(key), B(iv), L(iv),
                                    nullptr, 0, nullptr, 0, 0),
            0);
  EXPECT_EQ(out, plain);
}

TEST(GcmComponent, BadArgumentsAreRefused) {
  const std::string key = H(kKey3), iv = H("cafebabefacedbaddecaf888"), text(16, 'a');
  std::string out(16, '\0'), tag(12, '\0');
  auto enc = [&](const std::string& k, const std::string& v, int32_t outLen, int32_t tagLen,
                 int32_t options) {
    return TCryptoSys::GCM_Encrypt(W(out), outLen, W(tag), tagLen, B(text), L(text), B(k), L(k), B(v), L(v),
                                   nullptr, 0, options);
  };
  EXPECT_EQ(enc(key, iv, 16, 12, 0), 0);
  EXPECT_EQ(enc(key.substr(0, 15), iv, 16, 12, 0), DCS_BAD_KEY_LENGTH);
  EXPECT_EQ(enc(key + key.substr(0, 8), iv, 16, 12, 0), DCS_BAD_KEY_LENGTH);
  EXPECT_EQ(enc(key, iv.substr(0, 8), 16, 12, 0), DCS_BAD_IV_LENGTH);
  EXPECT_EQ(enc(key, iv, 15, 12, 0), DCS_BAD_LENGTH);
  EXPECT_EQ(enc(key, iv, 16, 17, 0), DCS_BAD_TAG_LENGTH);
  EXPECT_EQ(enc(key, iv, 16, 0, 0), DCS_BAD_TAG_LENGTH);
  EXPECT_EQ(enc(key, iv, 16, 12, 1), DCS_BAD_OPTION);
  EXPECT_EQ(TCryptoSys::GCM_Decrypt(W(out), 16, B(text), 16, B(key), L(key), B(iv), L(iv), nullptr, 0, B(tag),
                                    3, 0),
            DCS_BAD_TAG_LENGTH);
  EXPECT_EQ(TCryptoSys::GCM_Decrypt(W(out), 16, nullptr, 16, B(key), L(key), B(iv), L(iv), nullptr, 0, B(tag),
                                    12, 0),
            DCS_BAD_LENGTH);
}

// ---- key wrap

TEST(KeyWrapComponent, Rfc3394Vectors) {
  struct Case {
    const char* section;
    const char* kek;
    int32_t option;
    const char* key;
    const char* wrapped;
  } cases[] = {
      {"4.1", "000102030405060708090A0B0C0D0E0F", DCS_AES128, "00112233445566778899AABBCCDDEEFF",
       "1FA68B0A8112B447AEF34BD8FB5A7B829D3E862371D2CFE5"},
      {"4.3", "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F", DCS_AES256,
       "00112233445566778899AABBCCDDEEFF", "64E8C3F9CE0F5BA263E9777905818A2A93C8191E7D6E8AE7"},
      {"4.6", "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F", DCS_AES256,
       "00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F",
       "28C9F404C4B810F4CBCCB35CFB87F8263F5786E2D80ED326CBC7F0E71A99F43BFB988B9B7A02DD21"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section);
    const std::string kek = H(c.kek), key = H(c.key);
    std::string wrapped(key.size() + 8, '\0');
    EXPECT_EQ(TCryptoSys::CIPHER_KeyWrap(W(wrapped), L(wrapped), B(key), L(key), B(kek), L(kek), c.option),
              L(wrapped));
    EXPECT_EQ(Hex(wrapped), c.wrapped);

    std::string unwrapped(key.size(), '\0');
    EXPECT_EQ(TCryptoSys::CIPHER_KeyUnwrap(W(unwrapped), L(unwrapped), B(wrapped), L(wrapped), B(kek), L(kek),
                                           c.option),
              L(key));
    EXPECT_EQ(unwrapped, key);

    // Another key-encryption key, or one altered octet, fails the integrity check.
    std::string otherKek = kek;
    otherKek[0] ^= 1;
    std::string altered = wrapped;
    altered[10] ^= 1;
    for (const auto& [k, w] : {std::pair{otherKek, wrapped}, std::pair{kek, altered}}) {
      std::string out(key.size(), 'x');
      EXPECT_EQ(TCryptoSys::CIPHER_KeyUnwrap(W(out), L(out), B(w), L(w), B(k), L(k), c.option),
                DCS_AUTH_FAILED);
      EXPECT_EQ(out, std::string(key.size(), 'x')) << "nothing of a failed unwrap is handed out";
    }
  }
}

TEST(KeyWrapComponent, BadArgumentsAreRefused) {
  const std::string kek16(16, 'k'), kek32(32, 'k'), key(16, 'a');
  std::string out(64, '\0');
  auto wrap = [&](const std::string& data, const std::string& kek, int32_t option, int32_t outLen) {
    return TCryptoSys::CIPHER_KeyWrap(W(out), outLen, B(data), L(data), B(kek), L(kek), option);
  };
  EXPECT_EQ(wrap(key, kek16, DCS_AES128, 24), 24);
  EXPECT_LT(wrap(key, kek32, DCS_AES128, 24), 0) << "option and key-encryption key disagree";
  EXPECT_LT(wrap(key, kek16, DCS_AES256, 24), 0);
  EXPECT_LT(wrap(key, kek16, 0, 24), 0);
  EXPECT_LT(wrap(key, kek16, DCS_AES128, 23), 0) << "output too small";
  EXPECT_LT(wrap(std::string(12, 'a'), kek16, DCS_AES128, 24), 0) << "not a multiple of 8";
  EXPECT_LT(wrap(std::string(8, 'a'), kek16, DCS_AES128, 24), 0) << "shorter than two blocks";
  EXPECT_LT(TCryptoSys::CIPHER_KeyUnwrap(W(out), 64, B(key), 16, B(kek16), 16, DCS_AES128), 0);
}

// ---- digests

TEST(HashComponent, Fips180AndRfc1321Digests) {
  struct Case {
    int32_t algorithm;
    const char* message;
    const char* digest;
  } cases[] = {
      {DCS_MD5, "", "D41D8CD98F00B204E9800998ECF8427E"},
      {DCS_MD5, "abc", "900150983CD24FB0D6963F7D28E17F72"},
      {DCS_SHA1, "abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {DCS_SHA256, "", "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
      {DCS_SHA256, "abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
      {DCS_SHA384, "abc",
       "CB00753F45A35E8BB5A03D699AC65007272C32AB0EDED1631A8B605A43FF5BED8086072BA1E7CC2358BAECA134C825A7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const std::string message = c.message;
    std::string digest(std::string_view(c.digest).size() / 2, '\0');
    EXPECT_EQ(TCryptoSys::HASH_Bytes(W(digest), L(digest), B(message), L(message), c.algorithm), L(digest));
    EXPECT_EQ(Hex(digest), c.digest);
    EXPECT_LT(TCryptoSys::HASH_Bytes(W(digest), L(digest) - 1, B(message), L(message), c.algorithm), 0);
  }
  std::string digest(64, '\0');
  EXPECT_LT(TCryptoSys::HASH_Bytes(W(digest), 64, B(digest), 3, 2), 0) << "unknown algorithm";
}

// ---- elliptic curves

struct EcKey {
  int suite;
  const char* priv;
  const char* pub;  // X || Y
};

// RFC 6979 A.2.5 and A.2.6.
const EcKey kRfc6979P256 = {1, "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721",
                            "60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6"
                            "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299"};
const EcKey kRfc6979P384 = {
    2, "6B9D3DAD2E1B8C1C05B19875B6659F4DE23C3B667BF297BA9AA47740787137D896D5724E4C70A825F872C9EA60D2EDF5",
    "EC3A4E415B4E19A4568618029F427FA5DA9A8BC4AE92E02E06AAE5286B300C64DEF8F0EA9055866064A254515480BC13"
    "8015D9B72D7D57244EA8EF9AC0C621896708A59367F9DFB9F54CA84B3F1C9DB1288B231C3AE0D4FE7344FD2533264720"};

TEST(EllipticComponent, VerifiesRfc6979Signatures) {
  struct Case {
    const EcKey& key;
    const char* signature;  // r || s of the message "sample"
  } cases[] = {
      {kRfc6979P256,
       "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716"
       "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8"},
      {kRfc6979P384,
       "94EDBB92A5ECB8AAD4736E56C691916B3F88140666CE9FA73D64C4EA95AD133C81A648152E44ACF96E36DD1E80FABE46"
       "99EF4AEB15F178CEA1FE40DB2603138F130E740A19624526203B6351D0A3A94FA329C145786E679E7B82C71A38628AC8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key.suite);
    const std::string pub = H(c.key.pub), sig = H(c.signature);
    bool valid = false;
    ASSERT_TRUE(TEllipticStuff::ECDSAVerify(c.key.suite, "sample", sig, pub, valid));
    EXPECT_TRUE(valid);

    std::string badSig = sig;
    badSig[3] ^= 1;
    const std::string zeros(sig.size(), '\0');
    struct Wrong {
      const char* what;
      std::string data, sig;
    } wrongs[] = {{"other message", "samplf", sig},
                  {"altered signature", "sample", badSig},
                  {"r and s zero", "sample", zeros},
                  {"signature too short", "sample", sig.substr(1)},
                  {"empty signature", "sample", ""}};
    for (const auto& w : wrongs) {
      valid = true;
      EXPECT_TRUE(TEllipticStuff::ECDSAVerify(c.key.suite, w.data, w.sig, pub, valid)) << w.what;
      EXPECT_FALSE(valid) << w.what;
    }
    // The other suite's curve cannot take this key.
    EXPECT_FALSE(TEllipticStuff::ECDSAVerify(3 - c.key.suite, "sample", sig, pub, valid));
  }
}

TEST(EllipticComponent, SignThenVerifyPerSuite) {
  for (const EcKey* key : {&kRfc6979P256, &kRfc6979P384}) {
    SCOPED_TRACE(key->suite);
    const size_t size = key->suite == 1 ? 64 : 96;
    const std::string data = H("4D4D4D0000BC614E") + "signed data of any length";
    std::string sig;
    ASSERT_TRUE(TEllipticStuff::ECDSASign(key->suite, data, H(key->priv), sig));
    EXPECT_EQ(sig.size(), size);
    bool valid = false;
    ASSERT_TRUE(TEllipticStuff::ECDSAVerify(key->suite, data, sig, H(key->pub), valid));
    EXPECT_TRUE(valid) << "the public key is the published one: the private half was read right";
    ASSERT_TRUE(TEllipticStuff::ECDSAVerify(key->suite, data + "x", sig, H(key->pub), valid));
    EXPECT_FALSE(valid);
    // Empty data can be signed too.
    ASSERT_TRUE(TEllipticStuff::ECDSASign(key->suite, "", H(key->priv), sig));
    ASSERT_TRUE(TEllipticStuff::ECDSAVerify(key->suite, "", sig, H(key->pub), valid));
    EXPECT_TRUE(valid);
  }
}

TEST(EllipticComponent, NistCavsSharedSecrets) {
  struct Case {
    int suite;
    const char* priv;
    const char* peer;
    const char* z;
  } cases[] = {
      {1, "7d7dc5f71eb29ddaf80d6214632eeae03d9058af1fb6d22ed80badb62bc1a534",
       "700c48f77f56584c5cc632ca65640db91b6bacce3a4df6b42ce7cc838833d287"
       "db71e509e3fd9b060ddb20ba5c51dcc5948d46fbf640dfe0441782cab85fa4ac",
       "46fc62106420ff012e54a434fbdd2d25ccc5852060561e68040dd7778997bd7b"},
      {2, "3cc3122a68f0d95027ad38c067916ba0eb8c38894d22e1b15618b6818a661774ad463b205da88cf699ab4d43c9cf98a1",
       "a7c76b970c3b5fe8b05d2838ae04ab47697b9eaf52e764592efda27fe7513272734466b400091adbf2d68c58e0c50066"
       "ac68f19f2e1cb879aed43a9969b91a0839c4c38a49749b661efedf243451915ed0905a32b060992b468c64766fc8437a",
       "5f9d29dc5e31a163060356213669c8ce132e22f57c9a04f40ba7fcead493b457e5621e766c40a2e3d4d6a04b25e533f1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suite);
    std::string z;
    ASSERT_TRUE(TEllipticStuff::GetSharedSecret(c.suite, H(c.priv), H(c.peer), z));
    EXPECT_EQ(Hex(z), Hex(H(c.z)));
  }
}

TEST(EllipticComponent, BothSidesAgreeOnTheSecret) {
  // Green Book static key-agreement keys (Static Unified Model example), P-256.
  const std::string priC = H("A51C16FF5C498FCC89323D4A9267CD71BF81FD6F6A891CD240DA7F3D6F283E65");
  const std::string priS = H("AAD3FD0732E991CF52A74C66C1F2827DDC53522A2E0A169D7C4FFCC0FB5D6A4D");
  const std::string pubC =
      H("07C56DE2DCAF0FD793EF29F019C89B4A0CC1E001CE94F4FFBE10BC05E7E66F7671A13FBCF9E662B9826FFF6A6938546D524E"
        "D6D3405F0202"
        "96BDE16B04F7A7C2");
  const std::string pubS =
      H("A653565B0E06070BAE9FBE140A5D2156812AEE2DD525053E3EFC850BF13BFDFFCB240BC7B77BFF5883344E7275908D2287BE"
        "FA37250172"
        "95A096989D2338290B");
  std::string zc, zs;
  ASSERT_TRUE(TEllipticStuff::GetSharedSecret(1, priC, pubS, zc));
  ASSERT_TRUE(TEllipticStuff::GetSharedSecret(1, priS, pubC, zs));
  EXPECT_EQ(Hex(zc), "B1455B2AD5F68BCFFE6AD5412BA89548ACA7E0CBF4B1560D6A57496F15E931AD");
  EXPECT_EQ(zc, zs);

  // P-384: the RFC 6979 key and the NIST CAVS key agree from either side.
  const std::string cavsPriv =
      H("3cc3122a68f0d95027ad38c067916ba0eb8c38894d22e1b15618b6818a661774ad463b205da88cf699ab4d43c9cf98a1");
  const std::string cavsPub =
      H("9803807f2f6d2fd966cdd0290bd410c0190352fbec7ff6247de1302df86f25d34fe4a97bef60cff548355c015dbb3e5f"
        "ba26ca69ec2f5b5d9dad20cc9da711383a9dbe34ea3fa5a2af75b46502629ad54dd8b7d73a8abb06a3a3be47d650cc99");
  std::string a, b;
  ASSERT_TRUE(TEllipticStuff::GetSharedSecret(2, H(kRfc6979P384.priv), cavsPub, a));
  ASSERT_TRUE(TEllipticStuff::GetSharedSecret(2, cavsPriv, H(kRfc6979P384.pub), b));
  EXPECT_EQ(a.size(), 48u);
  EXPECT_EQ(a, b);
}

TEST(EllipticComponent, KeyAgreementRefusesKeysOffTheCurve) {
  std::string z;
  std::string offCurve = H(kRfc6979P256.pub);
  offCurve.back() ^= 1;
  const std::string priv = H(kRfc6979P256.priv);
  EXPECT_FALSE(TEllipticStuff::GetSharedSecret(1, priv, offCurve, z));
  EXPECT_NE(TEllipticStuff::GetLastErrorString().find("not a point of P-256"), std::string::npos)
      << TEllipticStuff::GetLastErrorString();
  EXPECT_FALSE(TEllipticStuff::GetSharedSecret(1, priv, H(kRfc6979P256.pub).substr(0, 63), z));
  EXPECT_FALSE(TEllipticStuff::GetSharedSecret(1, priv, std::string(64, '\0'), z));
  EXPECT_FALSE(TEllipticStuff::GetSharedSecret(0, priv, H(kRfc6979P256.pub), z));
  EXPECT_NE(TEllipticStuff::GetLastErrorString().find("suite 0"), std::string::npos);
  // Private keys outside 1 .. n-1.
  const std::string order = H("FFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551");
  for (const std::string& bad : {std::string(32, '\0'), order, std::string(33, '\x01'), std::string()}) {
    EXPECT_FALSE(TEllipticStuff::GetSharedSecret(1, bad, H(kRfc6979P256.pub), z));
    std::string sig;
    EXPECT_FALSE(TEllipticStuff::ECDSASign(1, "x", bad, sig));
  }
}

TEST(EllipticComponent, GreenBookKeyDerivation) {
  const std::string algGcm128 = H("60857405080300");
  const std::string stC = H("4D4D4D0000BC614E"), stS = H("4D4D4D0000000001");
  struct Case {
    const char* what;
    const char* z;
    std::string otherInfo;
    const char* key;
  } cases[] = {
      // One-pass Diffie-Hellman: PartyUInfo and PartyVInfo are the two system titles.
      {"OPDH client", "0D4385BA0DD756CBCAB9887EB538396EE8F090A14C1079B4359F115B977F4615",
       algGcm128 + stC + stS, "59A71FD81C929A86A99438DA17A66C05"},
      {"OPDH server", "2B4302DC49790E2E78D990CFB52ED6E2F273DECE441A2D95E4301B93812A9FAC",
       algGcm128 + stS + stC, "F0184BDA9466BFA4601A64A7EF46504A"},
      // Static unified model: PartyUInfo carries the transaction id with its length as nonce.
      {"SUM client", "B1455B2AD5F68BCFFE6AD5412BA89548ACA7E0CBF4B1560D6A57496F15E931AD",
       algGcm128 + stC + H("080102030405060708") + stS, "56C46B57DF675515C31025455822514A"},
      {"SUM server", "B1455B2AD5F68BCFFE6AD5412BA89548ACA7E0CBF4B1560D6A57496F15E931AD",
       algGcm128 + stS + H("080123456789012345") + stC, "FC1314F7DE033B7DD19C80DBCF9FF2C5"},
  };
  for (const auto& c : cases) {
    std::string key;
    ASSERT_TRUE(TEllipticStuff::GetDerivedKey(1, H(c.z), c.otherInfo, key)) << c.what;
    EXPECT_EQ(Hex(key), c.key) << c.what;
  }
}

TEST(EllipticComponent, Suite2DerivesA256BitKeyWithSha384) {
  // No published suite-2 example: the definition itself, Hash(00000001 || Z || OtherInfo), with
  // the digest of the other component.
  const std::string z(48, '\x5A'), otherInfo = H("60857405080301") + H("4D4D4D0000BC614E4D4D4D0000000001");
  std::string key;
  ASSERT_TRUE(TEllipticStuff::GetDerivedKey(2, z, otherInfo, key));
  const std::string input = H("00000001") + z + otherInfo;
  std::string digest(48, '\0');
  ASSERT_EQ(TCryptoSys::HASH_Bytes(W(digest), 48, B(input), L(input), DCS_SHA384), 48);
  EXPECT_EQ(Hex(key), Hex(digest.substr(0, 32)));

  EXPECT_FALSE(TEllipticStuff::GetDerivedKey(2, "", otherInfo, key));
  EXPECT_FALSE(TEllipticStuff::GetDerivedKey(0, z, otherInfo, key));
}

TEST(EllipticComponent, LogLinesOnlyWhileInstalledAndWithoutKeys) {
  std::vector<std::string> lines;
  const std::string priv = H(kRfc6979P256.priv);
  std::string sig;
  TEllipticStuff::SetLoggingCallback([&](const std::string& line) { lines.push_back(line); });
  ASSERT_TRUE(TEllipticStuff::ECDSASign(1, "data", priv, sig));
  EXPECT_FALSE(TEllipticStuff::ECDSASign(1, "data", std::string(32, '\0'), sig));
  std::string z;
  ASSERT_TRUE(TEllipticStuff::GetSharedSecret(1, priv, H(kRfc6979P256.pub), z));
  TEllipticStuff::SetLoggingCallback(nullptr);
  ASSERT_FALSE(lines.empty());
  const size_t seen = lines.size();
  ASSERT_TRUE(TEllipticStuff::ECDSASign(1, "data", priv, sig));
  EXPECT_EQ(lines.size(), seen) << "a removed callback hears nothing";

  lines.push_back(TEllipticStuff::GetLastErrorString());
  for (const auto& line : lines) {
    for (const std::string& secret : {Hex(priv), Hex(z)}) {
      EXPECT_EQ(line.find(secret), std::string::npos);
      EXPECT_EQ(line.find(secret.substr(0, 16)), std::string::npos);
    }
  }
}

// ---- loading

class ComponentLoading : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/brannick-components-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    FFolder = templ;
    FShipped = ComponentFolder();
  }
  void TearDown() override {
    SetComponentFolder("");
    std::filesystem::remove_all(FFolder);
  }
  void Copy(const std::string& from, const std::string& name) {
    std::filesystem::copy_file(from, FFolder + "/" + name);
  }
  template <typename E, typename F>
  std::string MessageOf(F f) {
    try {
      f();
    } catch (const E& e) {
      return e.what();
    }
    return "(no exception)";
  }
  std::string FFolder;
  std::string FShipped;
};

TEST_F(ComponentLoading, LoadedOnFirstUseOnly) {
  SetComponentFolder("");  // forget whatever an earlier test of this process loaded
  const std::string path = FShipped + "/" DICRYPTOSYS_FILE_NAME;
  EXPECT_FALSE(TCryptoSys::Library().Loaded());
  EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  std::string digest(32, '\0');
  EXPECT_EQ(TCryptoSys::HASH_Bytes(W(digest), 32, nullptr, 0, DCS_SHA256), 32);
  EXPECT_TRUE(TCryptoSys::Library().Loaded());
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  EXPECT_NE(handle, nullptr);
  if (handle != nullptr) dlclose(handle);
  EXPECT_FALSE(TEllipticStuff::Library().Loaded()) << "only the component in use is loaded";
}

TEST_F(ComponentLoading, MissingLibrariesFailTheOperationThatNeedsThem) {
  SetComponentFolder(FFolder);
  std::string digest(32, '\0');
  EXPECT_EQ(MessageOf<ELoadLibrary>([&] { TCryptoSys::HASH_Bytes(W(digest), 32, nullptr, 0, DCS_SHA256); }),
            "Could not load libdiCryptoSys.so");
  std::string sig;
  EXPECT_EQ(MessageOf<ELoadLibrary>([&] { TEllipticStuff::ECDSASign(1, "x", "k", sig); }),
            "Could not load libEllipticStuff.so");
  // The failure is the general kind to whoever does not tell them apart.
  EXPECT_EQ(MessageOf<Exception>([&] { TEllipticStuff::GetLastErrorString(); }),
            "Could not load libEllipticStuff.so");
  // Removing a callback that was never installed asks nothing of the missing library.
  EXPECT_NO_THROW(TEllipticStuff::SetLoggingCallback(nullptr));
}

TEST_F(ComponentLoading, OneComponentAbsentLeavesTheOtherWorking) {
  Copy(FShipped + "/" DICRYPTOSYS_FILE_NAME, DICRYPTOSYS_FILE_NAME);
  SetComponentFolder(FFolder);
  std::string digest(20, '\0');
  const std::string abc = "abc";
  EXPECT_EQ(TCryptoSys::HASH_Bytes(W(digest), 20, B(abc), 3, DCS_SHA1), 20);
  EXPECT_EQ(Hex(digest), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  std::string z;
  EXPECT_EQ(MessageOf<ELoadLibrary>([&] { TEllipticStuff::GetSharedSecret(1, "", "", z); }),
            "Could not load libEllipticStuff.so");
}

TEST_F(ComponentLoading, MissingEntryPoint) {
  Copy(FAKE_COMPONENT, DICRYPTOSYS_FILE_NAME);
  SetComponentFolder(FFolder);
  std::string digest(20, '\0');
  EXPECT_EQ(TCryptoSys::HASH_Bytes(W(digest), 20, nullptr, 0, DCS_SHA1), 4242)
      << "the entry it has still works";
  EXPECT_EQ(MessageOf<EGetProcAddress>([&] {
              TCryptoSys::GCM_Encrypt(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0,
                                      0);
            }),
            "Could not load GCM_Encrypt from libdiCryptoSys.so");
  EXPECT_EQ(MessageOf<EGetProcAddress>(
                [&] { TCryptoSys::CIPHER_KeyUnwrap(nullptr, 0, nullptr, 0, nullptr, 0, DCS_AES128); }),
            "Could not load CIPHER_KeyUnwrap from libdiCryptoSys.so");
}

TEST_F(ComponentLoading, ConcurrentFirstUse) {
  SetComponentFolder("");
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&good] {
      const std::string abc = "abc";
      std::string digest(32, '\0');
      std::string sig;
      bool valid = false;
      if (TCryptoSys::HASH_Bytes(W(digest), 32, B(abc), 3, DCS_SHA256) == 32 &&
          Hex(digest) == "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD" &&
          TEllipticStuff::ECDSASign(1, abc, H(kRfc6979P256.priv), sig) &&
          TEllipticStuff::ECDSAVerify(1, abc, sig, H(kRfc6979P256.pub), valid) && valid)
        ++good;
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(good.load(), 8);
}

}  // namespace
}  // namespace brannick::protection
