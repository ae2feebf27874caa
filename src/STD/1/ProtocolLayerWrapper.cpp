#include "src/STD/1/ProtocolLayerWrapper.h"

#include "platform/Clock.h"
#include "src/STD/1/LayerRegistries.h"

namespace brannick::layers {

namespace {

void PutWord(std::string& out, std::uint16_t w) {
  out += static_cast<char>(w >> 8);
  out += static_cast<char>(w & 0xFF);
}

std::uint16_t GetWord(const std::string& s, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<unsigned char>(s[at]) << 8) |
                                    static_cast<unsigned char>(s[at + 1]));
}

// Addresses travel as their low 16 bits.
std::uint16_t WPort(std::int64_t address) {
  return static_cast<std::uint16_t>(address & 0xFFFF);
}

}  // namespace

std::string THeaderHelper::ToBytes(const TWrapperHeader& header) {
  std::string out;
  out.reserve(Size);
  PutWord(out, header.Version);
  PutWord(out, header.SrcWPort);
  PutWord(out, header.DstWPort);
  PutWord(out, header.DataLength);
  return out;
}

TWrapperHeader THeaderHelper::FromBytes(const std::string& bytes) {
  if (bytes.size() < Size) throw EAssertionFailed("WPDU header shorter than 8 octets");
  return {GetWord(bytes, 0), GetWord(bytes, 2), GetWord(bytes, 4), GetWord(bytes, 6)};
}

// ---------------------------------------------------------------------------------------------------

TProtocolLayerWrapper::TProtocolLayerWrapper() = default;

TProtocolLayerAbstract& TProtocolLayerWrapper::SupportingLayerObject() const {
  TLowerLayers* registry = TLowerLayers::Instance();
  if (!registry) throw EAssertionFailed("The lower-layer registry does not exist");
  return registry->GetLayer(SupportingLayer);
}

void TProtocolLayerWrapper::InstallFrameCheck() {
  SupportingLayerObject().CheckFrameCompleteCallBack = [this](TProtocolLayerAbstract& sender,
                                                              const std::string& bytes) {
    return CheckFrameComplete(sender, bytes);
  };
}

void TProtocolLayerWrapper::Connect() {
  SupportingLayerObject().Connect();
  InstallFrameCheck();
}

void TProtocolLayerWrapper::Disconnect() {
  SupportingLayerObject().Disconnect();
}

void TProtocolLayerWrapper::DisconnectSupportingLayer() {
  SupportingLayerObject().Disconnect();
}

bool TProtocolLayerWrapper::IsConnected() {
  return SupportingLayerObject().IsConnected();
}

void TProtocolLayerWrapper::ClearInputBuffer() {
  SupportingLayerObject().ClearInputBuffer();
}

void TProtocolLayerWrapper::MakeRequestPdu(const std::string& s, std::string& PDU,
                                           TWrapperHeader& Header) const {
  Header.Version = 1;
  Header.SrcWPort = WPort(ClientAddress);
  Header.DstWPort = WPort(ServerAddress);
  // The Length field cannot say more; a longer APDU would go out with a header that lies about it.
  if (s.size() > 0xFFFF)
    throw EProtocolLayerWrapper(Format("APDU of %zu octets is too long for one WPDU", s.size()));
  Header.DataLength = static_cast<std::uint16_t>(s.size());
  PDU = THeaderHelper::ToBytes(Header);
  PDU += s;
}

bool TProtocolLayerWrapper::IsWPdu(const std::string& s) {
  if (s.size() < THeaderHelper::Size) return false;
  if (s[0] != 0x00 || s[1] != 0x01) return false;
  return s.size() - THeaderHelper::Size >= GetWord(s, 6);
}

bool TProtocolLayerWrapper::CheckFrameComplete(TProtocolLayerAbstract&,
                                               const std::string& CurrentReceivedBytes) const {
  return IsWPdu(CurrentReceivedBytes);
}

std::int64_t TProtocolLayerWrapper::SendPacing() {
  std::int64_t waited = RemainingDelayMs(MinOutWPduFramesDelay, FLastSendTime, platform::TickCountMs());
  platform::SleepMs(waited);
  FLastSendTime = platform::TickCountMs();
  // 0 means "never sent" to the delay computation; a send at tick 0 is moved by a millisecond.
  if (FLastSendTime == 0) FLastSendTime = 1;
  return waited;
}

void TProtocolLayerWrapper::LogLine(std::int64_t elapsedMs, const std::string& text) {
  std::string column = elapsedMs != 0 ? Format("+%lld", static_cast<long long>(elapsedMs)) : std::string();
  if (column.size() < 20) column.resize(20, ' ');
  FLogList.assign(1, column + text);
  LogProc(FLogList);
}

void TProtocolLayerWrapper::LogReceived(std::int64_t elapsedMs, const std::string& bytes) {
  if (!LogProc) return;
  LogLine(elapsedMs, bytes.empty() ? Name() + " Rec (timeout)" : Name() + " Rec " + ToHex(bytes));
}

TWrapperHeader TProtocolLayerWrapper::CheckResponse(const std::string& response) const {
  if (response.empty()) throw ENoResponse();
  if (response.size() < THeaderHelper::Size) throw EProtocolLayerWrapper("Illegal WPDU");
  TWrapperHeader header = THeaderHelper::FromBytes(response);
  if (header.Version != 1)
    throw EProtocolLayerWrapper(Format("Illegal version %d in response WPDU", header.Version));
  return header;
}

void TProtocolLayerWrapper::Send(const std::string& s) {
  std::int64_t waited = SendPacing();
  std::string pdu;
  TWrapperHeader header;
  MakeRequestPdu(s, pdu, header);
  if (LogProc) {
    LogLine(0, waited > 0 ? Format("%s Wait %d then send %s", Name().c_str(), static_cast<int>(waited),
                                   ToHex(pdu).c_str())
                          : Name() + " Sent " + ToHex(pdu));
  }
  SupportingLayerObject().Send(pdu);
}

std::string TProtocolLayerWrapper::Rec() {
  InstallFrameCheck();
  std::string response = SupportingLayerObject().Rec();
  LogReceived(0, response);
  TWrapperHeader header = CheckResponse(response);
  // A following Send answers whoever sent this WPDU.
  ServerAddress = header.SrcWPort;
  ClientAddress = header.DstWPort;
  return response.substr(THeaderHelper::Size);
}

std::string TProtocolLayerWrapper::SendRec(const std::string& S) {
  std::string request;
  TWrapperHeader header;
  if (!S.empty()) MakeRequestPdu(S, request, header);
  header.SrcWPort = WPort(ClientAddress);
  header.DstWPort = WPort(ServerAddress);

  std::int64_t waited = SendPacing();
  platform::TStopwatch stopwatch;
  if (LogProc) {
    LogLine(0, waited > 0 ? Format("%s Wait %d then send %s", Name().c_str(), static_cast<int>(waited),
                                   ToHex(request).c_str())
                          : Name() + " Sent " + ToHex(request));
    stopwatch.Restart();
  }
  // Also installed here, not only at Connect: the lower layer may have been opened by someone else,
  // and without the check every response would end only after a silence.
  InstallFrameCheck();
  std::string response = SupportingLayerObject().SendRec(request);
  LogReceived(LogProc ? stopwatch.ElapsedMs() : 0, response);

  TWrapperHeader answer = CheckResponse(response);
  if (answer.SrcWPort != header.DstWPort)
    throw EProtocolLayerWrapper(
        Format("Illegal Src in response WPDU, expected=%d, received=%d", header.DstWPort, answer.SrcWPort));
  if (answer.DstWPort != header.SrcWPort)
    throw EProtocolLayerWrapper(
        Format("Illegal Dst in response WPDU, expected=%d, received=%d", header.SrcWPort, answer.DstWPort));
  return response.substr(THeaderHelper::Size);
}

// ---------------------------------------------------------------------------------------------------

TProtocolLayerWrapper& TMidLayerWRAPPER::Layer() const {
  if (!WRAPPERLayer) throw EAssertionFailed("WRAPPER mid layer has no WRAPPER layer");
  return *WRAPPERLayer;
}

void TMidLayerWRAPPER::Connect(int ClientId, int ServerId) {
  TProtocolLayerWrapper& layer = Layer();
  if (!layer.IsConnected()) layer.Connect();
  layer.ClientAddress = ClientId;
  layer.ServerAddress = ServerId;
}

void TMidLayerWRAPPER::Disconnect() {
  TProtocolLayerWrapper& layer = Layer();
  if (layer.IsConnected()) layer.Disconnect();
}

bool TMidLayerWRAPPER::Connected() {
  return Layer().IsConnected();
}

TProtocolLayerAbstract& TMidLayerWRAPPER::LowerLayer() {
  return Layer().SupportingLayerObject();
}

void TMidLayerWRAPPER::SendReceiveData(int ClientId, int ServerId, const std::string& OutData,
                                       std::string& InData) {
  Connect(ClientId, ServerId);
  InData = Layer().SendRec(OutData);
}

void TMidLayerWRAPPER::SendData(int ClientId, int ServerId, const std::string& OutData) {
  Connect(ClientId, ServerId);
  Layer().ClientAddress = ClientId;
  Layer().ServerAddress = ServerId;
  Layer().Send(OutData);
}

std::string TMidLayerWRAPPER::ReceiveData() {
  if (!Connected()) throw EAssertionFailed("ReceiveData on a WRAPPER link that is not connected");
  return Layer().Rec();
}

}  // namespace brannick::layers
