// Protection layers and their stack. Each layer puts one protection around an APDU or takes one
// off a received APDU; the stack applies its layers innermost first and peels a received PDU from
// the outside in, recording one layer per protection found.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Protection/Crypto.h"
#include "Protection/PPReservedConst.h"
#include "Protection/Security.h"

namespace brannick::protection {

// Gives the next invocation counter of the sender.
using TFrameCounterFunc = std::function<uint32_t()>;

class TProtectionLayer;
// A layer class chosen at run time: makes an empty layer of that class.
using TProtectionLayerClass = std::unique_ptr<TProtectionLayer> (*)();

class TProtectionLayer {
 public:
  // Lent for each call, never owned.
  TSecurityMaterial* SecurityMaterial = nullptr;
  const TLoggingContext* LoggingContext = nullptr;
  TCOSEMProtectionServices MinCOSEMProtectionServices;
  TCOSEMProtectionServices MaxCOSEMProtectionServices;
  // What ApplyToCOSEMPdu gives, or what RemoveFromCOSEMPdu found.
  TCOSEMProtectionServices COSEMProtectionServices;

  TProtectionLayer() = default;
  TProtectionLayer(const TProtectionLayer&) = delete;
  TProtectionLayer& operator=(const TProtectionLayer&) = delete;
  virtual ~TProtectionLayer() = default;

  // A new APDU carrying this layer's protection around COSEMPdu (an APDU choice).
  virtual std::unique_ptr<xmlpdu::T_COSEMpdu> ApplyToCOSEMPdu(const xmlpdu::TChoice& COSEMPdu) = 0;
  // Checks and removes this layer's protection from a received APDU of its kind and returns the
  // inner APDU; records what it found in the layer.
  virtual std::unique_ptr<xmlpdu::T_COSEMpdu> RemoveFromCOSEMPdu(const xmlpdu::TChoice& COSEMPdu) = 0;

  // The APDU's octets without a length in front.
  static std::string EncodeToPdu(const xmlpdu::TChoice& COSEMPdu);
  static const std::string& CheckSystemTitleLength(const std::string& SystemTitle);
  // Whether the first octet marks a protected APDU, which class removes it and, for the
  // service-specific forms, whether it is dedicated.
  static bool GetCipheredPduInfo(std::string_view FromPDU, TProtectionLayerClass& LayerClass,
                                 bool& Dedicated);
  // Removes one protection from FromPDU; false when it carries none.
  static bool PDURemove(std::string_view FromPDU, TSecurityMaterial& SecurityMaterial,
                        const TLoggingContext& LoggingContext, const std::string& SystemTitle,
                        std::unique_ptr<TProtectionLayer>& Protection,
                        std::unique_ptr<xmlpdu::T_COSEMpdu>& COSEMPdu);

  void CheckReceivedSecuritySuite(int ReceivedSecuritySuite);
  void LogCOSEMService(const std::string& Title, const xmlpdu::TCOSEMPduBase& COSEMPdu) const;

 protected:
  TSecurityMaterial& Material() const;
  void LogString(const std::string& s) const;
  // An equal but separate APDU.
  static std::unique_ptr<xmlpdu::T_COSEMpdu> CopyOf(const xmlpdu::TChoice& COSEMPdu);
};

// Ciphering with the global or the dedicated key.
class TProtectionLayerGloDed : public TProtectionLayer {
 public:
  bool Dedicated = false;
  // Sending: the own system title; receiving: the peer's.
  std::string SystemTitle;
  uint32_t FrameCounter = 0;
  TFrameCounterFunc FrameCounterFunc;

 protected:
  std::string EncryptionKey() const { return Material().GetSymmetricKey(Dedicated ? kiDEK : kiGUEK); }
  std::string AuthenticationKey() const { return Material().GetSymmetricKey(kiGAK); }
  // Encodes, takes a counter and ciphers: steps shared by both styles once the key is known.
  std::string Cipher(const xmlpdu::TChoice& COSEMPdu, const std::string& EK);
  // Deciphers and records the counter and services found.
  std::string Decipher(const std::string& CipheredInformation, const std::string& EK, const std::string& AK);
};

// Service-specific ciphering: a get-request becomes a glo (or ded) get-request.
class TProtectionLayerGloDedService : public TProtectionLayerGloDed {
 public:
  static std::unique_ptr<TProtectionLayer> Create() {
    return std::make_unique<TProtectionLayerGloDedService>();
  }
  std::unique_ptr<xmlpdu::T_COSEMpdu> ApplyToCOSEMPdu(const xmlpdu::TChoice& COSEMPdu) override;
  std::unique_ptr<xmlpdu::T_COSEMpdu> RemoveFromCOSEMPdu(const xmlpdu::TChoice& COSEMPdu) override;
  // The ciphered form of a plain APDU tag, or xmlDummy when it has none.
  static xmlpdu::TXMLId CipheredServiceOf(int PlainTag, bool Dedicated);
};

// General glo or ded ciphering: any APDU inside a general-glo/ded-ciphering APDU with the
// sender's system title.
class TProtectionLayerGloDedGeneral : public TProtectionLayerGloDed {
 public:
  static std::unique_ptr<TProtectionLayer> Create() {
    return std::make_unique<TProtectionLayerGloDedGeneral>();
  }
  std::unique_ptr<xmlpdu::T_COSEMpdu> ApplyToCOSEMPdu(const xmlpdu::TChoice& COSEMPdu) override;
  std::unique_ptr<xmlpdu::T_COSEMpdu> RemoveFromCOSEMPdu(const xmlpdu::TChoice& COSEMPdu) override;
};

// The fields general ciphering and general signing share.
class TProtectionLayerGeneral : public TProtectionLayer {
 public:
  std::string TransactionId;
  std::string OriginatorSystemTitle;
  std::string RecipientSystemTitle;
  std::string DateTime;
  std::string OtherInformation;

  // Each of the five fields with its A-XDR length in front.
  std::string GetAdditionalFieldsForSignatureOrAuthentication() const;

 protected:
  // Takes the five fields of a received PDU, checking both system titles.
  void TakeFields(const xmlpdu::T_OctetString* TransactionId_, const xmlpdu::T_OctetString* Originator,
                  const xmlpdu::T_OctetString* Recipient, const xmlpdu::T_OctetString* DateTime_,
                  const xmlpdu::T_OctetString* OtherInformation_);
  // The opening members of the general-ciphering and general-signing XML.
  std::string FieldsXml() const;
};

class TProtectionLayerGeneralCiphering : public TProtectionLayerGeneral {
 public:
  uint32_t FrameCounter = 0;
  TFrameCounterFunc FrameCounterFunc;
  TKeyInfo KeyInfo;

  static std::unique_ptr<TProtectionLayer> Create() {
    return std::make_unique<TProtectionLayerGeneralCiphering>();
  }
  std::unique_ptr<xmlpdu::T_COSEMpdu> ApplyToCOSEMPdu(const xmlpdu::TChoice& COSEMPdu) override;
  std::unique_ptr<xmlpdu::T_COSEMpdu> RemoveFromCOSEMPdu(const xmlpdu::TChoice& COSEMPdu) override;

  std::string GetSharedSecret(const std::string& PublicKey, const std::string& PrivateKey) const;
  std::string GetDerivedKey(const std::string& SharedSecret, const std::string& PartUInfo,
                            const std::string& PartVInfo) const;

 private:
  // The originator's title, the transaction id's length in one octet, the transaction id.
  std::string SumPartUInfo() const;
};

class TProtectionLayerGeneralSigning : public TProtectionLayerGeneral {
 public:
  static std::unique_ptr<TProtectionLayer> Create() {
    return std::make_unique<TProtectionLayerGeneralSigning>();
  }
  std::unique_ptr<xmlpdu::T_COSEMpdu> ApplyToCOSEMPdu(const xmlpdu::TChoice& COSEMPdu) override;
  std::unique_ptr<xmlpdu::T_COSEMpdu> RemoveFromCOSEMPdu(const xmlpdu::TChoice& COSEMPdu) override;
};

// The protection layer stack of one exchange; position 0 is the innermost protection.
class TProtectionLayers {
 public:
  enum TProtectionServicesSelector { psCurrent, psPMax, psPMin };

  size_t Count() const { return FLayers.size(); }
  TProtectionLayer& operator[](size_t i) const { return *FLayers.at(i); }
  void Add(std::unique_ptr<TProtectionLayer> Layer) { FLayers.push_back(std::move(Layer)); }
  void Insert(size_t Index, std::unique_ptr<TProtectionLayer> Layer);
  void Clear() { FLayers.clear(); }

  // The protected APDU, or none for an empty stack.
  std::unique_ptr<xmlpdu::T_COSEMpdu> Apply(const xmlpdu::TChoice& COSEMPdu,
                                            TSecurityMaterial& SecurityMaterial,
                                            const TLoggingContext& LoggingContext);
  // Peels every protection off FromPdu into the stack and returns the innermost APDU, or none when
  // FromPdu carries no protection. SystemTitle is the peer's, for the service-specific forms.
  std::unique_ptr<xmlpdu::T_COSEMpdu> Remove(std::string_view FromPdu, TSecurityMaterial& SecurityMaterial,
                                             const TLoggingContext& LoggingContext,
                                             const std::string& SystemTitle);
  void SetMinimumProtection();
  // Refuses a received counter that is not greater than the last one accepted ("IC reused"); on
  // success LastFC holds the newest counter of the stack, on failure it is left as it was.
  void CheckFrameCounter(std::optional<uint32_t>& LastFC) const;
  bool CheckRecipientSystemTitle(const std::string& SystemTitle) const;
  TProtectionServices GetProtectionServices(TProtectionServicesSelector Selector) const;

  static TProtectionServices COSEMProtectionServicesToCTI(TCOSEMProtectionServices s);
  static TCOSEMProtectionServices CTIToCOSEMProtectionServices(TProtectionServices s);

 private:
  std::vector<std::unique_ptr<TProtectionLayer>> FLayers;
};

}  // namespace brannick::protection
