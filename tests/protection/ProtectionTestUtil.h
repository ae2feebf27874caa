// Shared pieces of the protection tests: hex helpers, the published example keys, a key store
// filled with them and a log sink that keeps every line and every logged APDU as text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Protection/ProtectionLayers.h"

namespace brannick::protection::test {

inline std::string H(std::string_view hex) {
  std::string out;
  int high = -1;
  for (char c : hex) {
    if (c == ' ') continue;
    int v = xmlpdu::TMisc::H1(c);
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

inline std::string Hex(std::string_view s) {
  return TProtectionHelper::ByteStrToHexStr(s);
}

// The DLMS/COSEM example keys and system titles.
inline const std::string kExampleTitle = H("4D4D4D0000BC614E");
inline const std::string kServerTitle = H("4D4D4D0000000001");
inline const std::string kExampleEK = H("000102030405060708090A0B0C0D0E0F");
inline const std::string kExampleAK = H("D0D1D2D3D4D5D6D7D8D9DADBDCDDDEDF");
inline const std::string kExampleKEK = H("101112131415161718191A1B1C1D1E1F");
inline const std::string kExampleDEK = H("202122232425262728292A2B2C2D2E2F");

// Published P-256 pairs: the static key-agreement keys of the DLMS/COSEM example (client and
// server) and the RFC 6979 key (used for signing).
inline const TKeyPair kClientAgreement =
    MakeKeyPair(H("A51C16FF5C498FCC89323D4A9267CD71BF81FD6F6A891CD240DA7F3D6F283E65"),
                H("07C56DE2DCAF0FD793EF29F019C89B4A0CC1E001CE94F4FFBE10BC05E7E66F7671A13FBCF9E662B9826FFF6A69"
                  "38546D524ED6D340"
                  "5F020296BDE16B04F7A7C2"));
inline const TKeyPair kServerAgreement =
    MakeKeyPair(H("AAD3FD0732E991CF52A74C66C1F2827DDC53522A2E0A169D7C4FFCC0FB5D6A4D"),
                H("A653565B0E06070BAE9FBE140A5D2156812AEE2DD525053E3EFC850BF13BFDFFCB240BC7B77BFF5883344E7275"
                  "908D2287BEFA3725"
                  "017295A096989D2338290B"));
inline const TKeyPair kSigningP256 =
    MakeKeyPair(H("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721"),
                H("60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6"
                  "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299"));
inline const TKeyPair kSigningP384 = MakeKeyPair(
    H("6B9D3DAD2E1B8C1C05B19875B6659F4DE23C3B667BF297BA9AA47740787137D896D5724E4C70A825F872C9EA60D2EDF5"),
    H("EC3A4E415B4E19A4568618029F427FA5DA9A8BC4AE92E02E06AAE5286B300C64DEF8F0EA9055866064A254515480BC13"
      "8015D9B72D7D57244EA8EF9AC0C621896708A59367F9DFB9F54CA84B3F1C9DB1288B231C3AE0D4FE7344FD2533264720"));

// A store with the example symmetric keys and, for suite 1, key pairs for both titles: the
// client (kExampleTitle) and the server (kServerTitle) each sign with the RFC 6979 key and agree
// with their example pair; the client's ephemeral pair is the server's agreement pair reused.
inline void FillStore(TSecurityMaterialClient& store, int suite) {
  store.SetSecuritySuite(suite);
  const bool big = suite == 2;
  store.AddSymmetricKey(kiGUEK, big ? kExampleEK + kExampleEK : kExampleEK);
  store.AddSymmetricKey(kiGAK, big ? kExampleAK + kExampleAK : kExampleAK);
  store.AddSymmetricKey(kiKEK, big ? kExampleKEK + kExampleKEK : kExampleKEK);
  store.AddSymmetricKey(kiDEK, big ? kExampleDEK + kExampleDEK : kExampleDEK);
  const TKeyPair& signing = big ? kSigningP384 : kSigningP256;
  for (const auto* title : {&kExampleTitle, &kServerTitle})
    store.AddKeyPair(*title, kpSigning, signing);
  if (suite == 1) {
    store.AddKeyPair(kExampleTitle, kpAgreement, kClientAgreement);
    store.AddKeyPair(kServerTitle, kpAgreement, kServerAgreement);
    store.AddKeyPair(kExampleTitle, kpEphemeral, kServerAgreement);
  }
}

// Every log line and every logged APDU (title and XML) in order.
struct TLogSink {
  std::vector<std::string> Lines;
  TLoggingContext Context;

  TLogSink() {
    Context.SetLogStringProc([this](const std::string& s) { Lines.push_back(s); });
    Context.SetLogProtocolItemProc(
        [this](const xmlpdu::TCOSEMPduBase& item, const std::string& title, int indent) {
          Lines.push_back(title + " (" + std::to_string(indent) + ")");
          Lines.push_back(item.ToXMLString());
        });
  }
  std::string All() const {
    std::string s;
    for (const auto& l : Lines)
      s += l + "\n";
    return s;
  }
};

// The message of the exception of type E that f raises, or a marker when it raises none.
template <typename E, typename F>
std::string MessageOf(F f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "(no exception)";
}

inline std::unique_ptr<xmlpdu::T_COSEMpdu> Apdu(std::string_view hex) {
  return TProtectionHelper::MakeCOSEMPduFromPdu(H(hex));
}

inline std::string Octets(const xmlpdu::TChoice& pdu) {
  return TProtectionLayer::EncodeToPdu(pdu);
}

// The Green Book's plain get-request (clock, attribute 2).
inline const char kPlainGet[] = "C0010000080000010000FF0200";

}  // namespace brannick::protection::test
