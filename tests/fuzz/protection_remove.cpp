// Received octets through the whole protection stack, with every key the layers may ask for, so
// that deciphering, unwrapping, key agreement and signature checks all run on hostile input.
#include <cstdint>
#include <string>

#include "Protection/ProtectionLayers.h"
#include "xmlpdu/infra/Misc.h"

namespace {

using namespace brannick::protection;

std::string H(const char* hex) {
  return brannick::xmlpdu::TMisc::HexStrToByteStr(hex);
}

// Suite 1 with the example keys of our tests; titles 4D4D4D0000BC614E (client) and
// 4D4D4D0000000001 (server).
TSecurityMaterialClient& Store() {
  static TSecurityMaterialClient* store = [] {
    auto* s = new TSecurityMaterialClient;
    s->SetSecuritySuite(1);
    s->AddSymmetricKey(kiGUEK, H("000102030405060708090A0B0C0D0E0F"));
    s->AddSymmetricKey(kiGAK, H("D0D1D2D3D4D5D6D7D8D9DADBDCDDDEDF"));
    s->AddSymmetricKey(kiKEK, H("101112131415161718191A1B1C1D1E1F"));
    s->AddSymmetricKey(kiDEK, H("202122232425262728292A2B2C2D2E2F"));
    const std::string client = H("4D4D4D0000BC614E"), server = H("4D4D4D0000000001");
    const TKeyPair signing =
        MakeKeyPair(H("C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721"),
                    H("60FED4BA255A9D31C961EB74C6356D68C049B8923B61FA6CE669622E60F29FB6"
                      "7903FE1008B8BC99A41AE9E95628BC64F2F1B20C2D7E9F5177A3C294D4462299"));
    const TKeyPair clientAgreement =
        MakeKeyPair(H("A51C16FF5C498FCC89323D4A9267CD71BF81FD6F6A891CD240DA7F3D6F283E65"),
                    H("07C56DE2DCAF0FD793EF29F019C89B4A0CC1E001CE94F4FFBE10BC05E7E66F76"
                      "71A13FBCF9E662B9826FFF6A6938546D524ED6D3405F020296BDE16B04F7A7C2"));
    const TKeyPair serverAgreement =
        MakeKeyPair(H("AAD3FD0732E991CF52A74C66C1F2827DDC53522A2E0A169D7C4FFCC0FB5D6A4D"),
                    H("A653565B0E06070BAE9FBE140A5D2156812AEE2DD525053E3EFC850BF13BFDFF"
                      "CB240BC7B77BFF5883344E7275908D2287BEFA37250172"
                      "95A096989D2338290B"));
    for (const auto& title : {client, server})
      s->AddKeyPair(title, kpSigning, signing);
    s->AddKeyPair(client, kpAgreement, clientAgreement);
    s->AddKeyPair(server, kpAgreement, serverAgreement);
    s->AddKeyPair(client, kpEphemeral, serverAgreement);
    return s;
  }();
  return *store;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const TLoggingContext logging;
  const std::string octets(reinterpret_cast<const char*>(data), size);
  TProtectionLayers stack;
  try {
    auto pdu = stack.Remove(octets, Store(), logging, H("4D4D4D0000BC614E"));
    std::optional<uint32_t> last;
    if (pdu) {
      stack.CheckFrameCounter(last);
      stack.CheckRecipientSystemTitle(H("4D4D4D0000000001"));
    }
  } catch (const brannick::Exception&) {
  }
  return 0;
}
