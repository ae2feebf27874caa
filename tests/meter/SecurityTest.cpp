// Secured associations against the meter's session: the published DLMS/COSEM example keys and
// ciphered initiate request, HLS pass 3/4 for the hash mechanisms and GMAC, ciphered services,
// replayed counters, the policy and the ciphered release.
#include "MeterTestUtil.h"
#include "Protection/Crypto.h"
#include "tools/meter/CosemData.h"

namespace brannick::meter::test {
namespace {

using namespace protection;

const std::string kClientTitle = H("4D4D4D0000BC614E");
const std::string kServerTitle = H("4D4D4D0000000001");
const std::string kEK = H("000102030405060708090A0B0C0D0E0F");
const std::string kAK = H("D0D1D2D3D4D5D6D7D8D9DADBDCDDDEDF");
// The example's initiate request (dedicated key 00112233...FF) ciphered with counter 01234567.
const char kGloInitiateRequest[] =
    "3001234567801302FF8A7874133D414CED25B42534D28DB0047720606B175BD52211BE6841DB204D39EE6FDB8E356855";
const std::string kChallenge = H("4B35366956616759");  // "K56iVagY", the example's client challenge

const char kReplyToHls[] =
    "<ActionRequest><ActionRequestNormal><InvokeIdAndPriority Value=\"C1\" /><MethodDescriptor>"
    "<ClassId Value=\"000F\" /><InstanceId Value=\"0000280000FF\" /><MethodId Value=\"01\" "
    "/></MethodDescriptor>"
    "<MethodInvocationParameters><OctetString Value=\"%s\" "
    "/></MethodInvocationParameters></ActionRequestNormal>"
    "</ActionRequest>";

// The client's side of a ciphered association with the example keys.
struct TCipheringClient {
  TCipheringClient() {
    Store.SetSecuritySuite(0);
    Store.AddSymmetricKey(kiGUEK, kEK);
    Store.AddSymmetricKey(kiGAK, kAK);
    Store.AddSymmetricKey(kiDEK, H("00112233445566778899AABBCCDDEEFF"));
  }
  std::string Protect(const std::string& plain, uint32_t counter) {
    TProtectionLayers stack;
    auto layer = std::make_unique<TProtectionLayerGloDedService>();
    layer->SystemTitle = kClientTitle;
    layer->COSEMProtectionServices = {psAuthentication, psEncryption};
    layer->MinCOSEMProtectionServices = layer->COSEMProtectionServices;
    layer->FrameCounterFunc = [counter] { return counter; };
    stack.Add(std::move(layer));
    std::string s;
    stack.Apply(*Apdu(plain), Store, Log)->EncodeToPduStr(s);
    return s;
  }
  std::unique_ptr<T_COSEMpdu> Unprotect(const std::string& octets) {
    TProtectionLayers stack;
    auto plain = stack.Remove(octets, Store, Log, kServerTitle);
    if (!plain) return nullptr;
    stack.CheckFrameCounter(LastServerIC);
    return plain;
  }
  TSecurityMaterialClient Store;
  TLoggingContext Log;
  std::optional<uint32_t> LastServerIC;
};

std::string CipheredAarq() {
  return FromXml(
      "<AssociationRequest><ApplicationContextName Value=\"LN_WITH_CIPHERING\" /><CallingAPTitle Value=\"" +
      Hex(kClientTitle) +
      "\" /><SenderACSERequirements Value=\"1\" /><MechanismName Value=\"HIGH_SECURITY_GMAC\" />"
      "<CallingAuthenticationValue Value=\"" +
      Hex(kChallenge) + "\" /><glo_InitiateRequest Value=\"" + kGloInitiateRequest +
      "\" /></AssociationRequest>");
}

TEST(MeterSecurity, GmacAssociationWithTheExampleKeysThenCipheredServicesAndRelease) {
  TMeterFixture f;
  auto session = f.Session(17);
  TCipheringClient client;

  auto aareApdu = Apdu(session.Handle(CipheredAarq()));
  const auto* aare = Aare(*aareApdu);
  ASSERT_NE(aare, nullptr);
  ASSERT_EQ(aare->AssociationResult()->Value, 0) << aareApdu->ToXMLString();
  EXPECT_EQ(Diagnostic(*aare), 14);
  EXPECT_EQ(aare->RespondingAPTitle()->Value, kServerTitle);
  EXPECT_EQ(aare->MechanismName()->Value, TObjectIdentifier::HIGH_SECURITY_GMAC);
  const std::string stoc = aare->RespondingAuthenticationValue()->Value;
  // The initiate response comes back ciphered in the same form, with the negotiated block.
  EXPECT_EQ(aare->UserInformation()->Tag, 40);  // glo-initiate-response
  std::string ui;
  aare->UserInformation()->EncodeToPduStrNoLen(ui);
  auto initiate = client.Unprotect(ui);
  ASSERT_NE(initiate, nullptr);
  auto* response = initiate->ValueAs<T_InitiateResponse>();
  ASSERT_NE(response, nullptr);
  std::string expected(24, '0');
  for (int bit : {9, 11, 12, 14, 19, 20, 21, 23})
    expected[static_cast<size_t>(bit)] = '1';
  EXPECT_EQ(response->NegotiatedConformance()->Value, expected);

  // Pass 3 and 4, protected as the initiate request was.
  const std::string fStoC = TGCMCipher::ResponseToChallenge(kClientTitle, stoc, kEK, kAK, 0x01234568, 0);
  auto hls = client.Unprotect(
      session.Handle(client.Protect(FromXml(Format(kReplyToHls, Hex(fStoC).c_str())), 0x01234568)));
  ASSERT_NE(hls, nullptr);
  auto* action = hls->ValueAs<T_ActionResponse>()->ValueAs<T_ActionResponseNormal>();
  ASSERT_NE(action, nullptr);
  ASSERT_EQ(action->Result()->Value, 0) << hls->ToXMLString();
  const std::string reply = *data::OctetsOf(*action->ReturnParameters()->ValueAs<T_Data>());
  EXPECT_TRUE(TGCMCipher::CheckOtherResponseToChallenge(kServerTitle, reply, kChallenge, kEK, kAK, 0));
  EXPECT_EQ(session.State(), TAssociationState::Associated);

  // A ciphered get is answered ciphered; its replay and a plain get are refused.
  const std::string get = client.Protect(FromXml(GetXml(1, "0000600100FF", 2)), 0x01234569);
  auto answer = client.Unprotect(session.Handle(get));
  ASSERT_NE(answer, nullptr);
  EXPECT_NE(answer->ToXMLString().find("BRN-00000001"), std::string::npos);
  EXPECT_NE(Apdu(session.Handle(get))->ValueAs<T_ExceptionResponse>(), nullptr);
  EXPECT_NE(Apdu(session.Handle(FromXml(GetXml(1, "0000600100FF", 2))))->ValueAs<T_ExceptionResponse>(),
            nullptr);
  // A request ciphered under another key does not decipher.
  TCipheringClient stranger;
  stranger.Store.ReplaceSymmetricKey(kiGUEK, H("0F0E0D0C0B0A09080706050403020100"));
  EXPECT_NE(Apdu(session.Handle(stranger.Protect(FromXml(GetXml(8, "0000010000FF", 2)), 0x01234570)))
                ->ValueAs<T_ExceptionResponse>(),
            nullptr);

  // Release with the initiate request ciphered again.
  const std::string initiateRequest = H("01011000112233445566778899AABBCCDDEEFF0000065F1F0400007E1F04B0");
  auto rlrq =
      FromXml("<ReleaseRequest><Reason Value=\"Normal\" /><UserInformation><glo_InitiateRequest Value=\"" +
              Hex(client.Protect(initiateRequest, 0x01234571).substr(2)) +
              "\" /></UserInformation></ReleaseRequest>");
  auto rlre = Apdu(session.Handle(rlrq));
  auto* release = rlre->ValueAs<T_ReleaseResponse>();
  ASSERT_NE(release, nullptr) << rlre->ToXMLString();
  EXPECT_EQ(release->Reason()->Value, 0);
  ASSERT_NE(release->UserInformation(), nullptr);
  std::string releaseUi;
  release->UserInformation()->EncodeToPduStrNoLen(releaseUi);
  auto releaseInitiate = client.Unprotect(releaseUi);
  ASSERT_NE(releaseInitiate, nullptr);
  EXPECT_NE(releaseInitiate->ValueAs<T_InitiateResponse>(), nullptr);
  EXPECT_EQ(session.State(), TAssociationState::Idle);
}

TEST(MeterSecurity, CipheredAssociationRefusals) {
  TMeterFixture f;
  // The example request under another meter configuration's key: a deciphering error.
  TMeterConfig other = DefaultConfig();
  other.Clients[17].GUEK = H("0F0E0D0C0B0A09080706050403020100");
  TMeterFixture wrongKey(other);
  auto refused = Apdu(wrongKey.Session(17).Handle(CipheredAarq()));
  ASSERT_EQ(Aare(*refused)->AssociationResult()->Value, 1);
  EXPECT_NE(refused->ToXMLString().find("DecipheringError"), std::string::npos) << refused->ToXMLString();
  // A plain initiate request in the ciphering context.
  auto plain =
      Apdu(f.Session(17).Handle(Aarq("LN_WITH_CIPHERING", "HIGH_SECURITY_GMAC", kChallenge, kClientTitle)));
  EXPECT_EQ(Aare(*plain)->AssociationResult()->Value, 1);
  // Another client's title.
  auto title = Apdu(f.Session(17).Handle(
      Aarq("LN_WITH_CIPHERING", "HIGH_SECURITY_GMAC", kChallenge, H("0102030405060708"))));
  EXPECT_EQ(Diagnostic(*Aare(*title)), 3);
}

TEST(MeterSecurity, WrongGmacReplyEndsTheAssociation) {
  TMeterFixture f;
  auto session = f.Session(17);
  TCipheringClient client;
  ASSERT_EQ(Aare(*Apdu(session.Handle(CipheredAarq())))->AssociationResult()->Value, 0);
  const std::string wrong =
      TGCMCipher::ResponseToChallenge(kClientTitle, kChallenge, kEK, kAK, 0x01234568, 0);
  auto hls = client.Unprotect(
      session.Handle(client.Protect(FromXml(Format(kReplyToHls, Hex(wrong).c_str())), 0x01234568)));
  ASSERT_NE(hls, nullptr);
  EXPECT_NE(hls->ToXMLString().find("ReadWriteDenied"), std::string::npos) << hls->ToXMLString();
  EXPECT_EQ(session.State(), TAssociationState::Idle);
}

TEST(MeterSecurity, HashMechanismsPassThreeAndFour) {
  TMeterFixture f;
  struct Case {
    int client;
    const char* mechanism;
    std::string title;
  } cases[] = {
      {2, "HIGH_SECURITY_MD5", ""}, {3, "HIGH_SECURITY_SHA1", ""}, {4, "HIGH_SECURITY_SHA256", kClientTitle}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mechanism);
    const std::string secret = f.Config.Clients[c.client].Secret;
    for (bool right : {true, false}) {
      auto session = f.Session(c.client);
      auto aareApdu = Apdu(session.Handle(Aarq("LN", c.mechanism, kChallenge, c.title)));
      const auto* aare = Aare(*aareApdu);
      ASSERT_EQ(aare->AssociationResult()->Value, 0);
      const std::string stoc = aare->RespondingAuthenticationValue()->Value;
      std::string f1, f2;
      if (c.client == 2) {
        f1 = THASH::MD5(stoc + secret);
        f2 = THASH::MD5(kChallenge + secret);
      } else if (c.client == 3) {
        f1 = THASH::SHA1(stoc + secret);
        f2 = THASH::SHA1(kChallenge + secret);
      } else {
        f1 = THASH::SHA256(secret + kClientTitle + kServerTitle + stoc + kChallenge);
        f2 = THASH::SHA256(secret + kServerTitle + kClientTitle + kChallenge + stoc);
      }
      if (!right) f1[0] = static_cast<char>(f1[0] ^ 1);
      auto answer = Apdu(session.Handle(FromXml(Format(kReplyToHls, Hex(f1).c_str()))));
      auto* action = answer->ValueAs<T_ActionResponse>()->ValueAs<T_ActionResponseNormal>();
      ASSERT_NE(action, nullptr);
      if (right) {
        ASSERT_EQ(action->Result()->Value, 0);
        EXPECT_EQ(*data::OctetsOf(*action->ReturnParameters()->ValueAs<T_Data>()), f2);
        EXPECT_EQ(session.State(), TAssociationState::Associated);
      } else {
        EXPECT_NE(action->Result()->Value, 0);
        EXPECT_EQ(action->ReturnParameters(), nullptr);
        EXPECT_EQ(session.State(), TAssociationState::Idle);
      }
    }
  }
}

}  // namespace
}  // namespace brannick::meter::test
