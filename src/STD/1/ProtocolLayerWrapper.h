// APDUs over TCP with the DLMS WRAPPER header: every APDU travels as one WPDU, an 8-octet header
// (version, source wPort, destination wPort, length, each 16 bits, most significant octet first)
// followed by the APDU.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/STD/1/MidLayer.h"
#include "src/STD/1/ProtocolLayer.h"

namespace brannick::layers {

// The header's four words in host order.
struct TWrapperHeader {
  std::uint16_t Version = 0;
  std::uint16_t SrcWPort = 0;
  std::uint16_t DstWPort = 0;
  std::uint16_t DataLength = 0;
};

// Converts between the header record and its 8 octets on the wire.
struct THeaderHelper {
  static constexpr std::size_t Size = 8;
  static std::string ToBytes(const TWrapperHeader& header);
  // Reads the first 8 octets of bytes, which must hold at least that many.
  static TWrapperHeader FromBytes(const std::string& bytes);
};

class TProtocolLayerWrapper : public TProtocolLayerAbstract {
 public:
  TProtocolLayerWrapper();

  void Connect() override;
  void Disconnect() override;
  void DisconnectSupportingLayer() override;
  bool IsConnected() override;
  void Send(const std::string& s) override;
  std::string Rec() override;
  std::string SendRec(const std::string& S) override;
  void ClearInputBuffer() override;

  // The lower layer named SupportingLayer, looked up in the lower-layer registry at each use.
  TProtocolLayerAbstract& SupportingLayerObject() const;
  void MakeRequestPdu(const std::string& s, std::string& PDU, TWrapperHeader& Header) const;
  // Whether s holds a whole WPDU: at least the header, version 1, and the Length field's APDU octets.
  static bool IsWPdu(const std::string& s);
  bool CheckFrameComplete(TProtocolLayerAbstract& Sender, const std::string& CurrentReceivedBytes) const;

  std::int64_t ClientAddress = 1;
  std::int64_t ServerAddress = 16;
  std::string SupportingLayer = "TCPClient";
  // Minimum milliseconds between the starts of two consecutive sends.
  std::uint32_t MinOutWPduFramesDelay = 0;

 private:
  void InstallFrameCheck();
  // Waits out MinOutWPduFramesDelay; returns the milliseconds waited.
  std::int64_t SendPacing();
  void LogLine(std::int64_t elapsedMs, const std::string& text);
  void LogReceived(std::int64_t elapsedMs, const std::string& bytes);
  // The checks shared by Rec and SendRec; returns the response header.
  TWrapperHeader CheckResponse(const std::string& response) const;

  std::vector<std::string> FLogList;
  std::uint32_t FLastSendTime = 0;
};

class TMidLayerWRAPPER : public TMidLayerAbstract {
 public:
  TMidLayerWRAPPER() = default;
  explicit TMidLayerWRAPPER(TProtocolLayerWrapper* layer) : WRAPPERLayer(layer) {}

  void Connect(int ClientId, int ServerId) override;
  void Disconnect() override;
  TMidLayerKind Kind() const override { return mlWrapper; }
  bool Connected() override;
  bool NeedRelease() const override { return true; }
  bool SupportPreEstablishedClient() const override { return true; }
  TProtocolLayerAbstract& LowerLayer() override;
  void SendReceiveData(int ClientId, int ServerId, const std::string& OutData, std::string& InData) override;
  void SendData(int ClientId, int ServerId, const std::string& OutData) override;
  std::string ReceiveData() override;

  // The layer driven; not owned.
  TProtocolLayerWrapper* WRAPPERLayer = nullptr;

 private:
  TProtocolLayerWrapper& Layer() const;
};

}  // namespace brannick::layers
