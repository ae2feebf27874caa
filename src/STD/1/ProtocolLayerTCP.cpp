#include "src/STD/1/ProtocolLayerTCP.h"

#include "platform/Clock.h"

namespace brannick::layers {

namespace {
const TTrafficOptions kPhysicalTrafficOptions{toName, toTimeStampsDelta, toTimeStampsSession};
}

// ---------------------------------------------------------------------------------------------------
// Client

TProtocolLayerTCPClient::TProtocolLayerTCPClient() {
  TrafficOptions = kPhysicalTrafficOptions;
  FSocket.OnStatus = [this](platform::TSocketStatus status) {
    switch (status) {
      case platform::TSocketStatus::Connecting:
        Info("Connecting");
        break;
      case platform::TSocketStatus::Connected:
        Info(FIPVersion == IPv6 ? Format("Connected to [%s]:%d", FIP.c_str(), FPort)
                                : Format("Connected to %s:%d", FIP.c_str(), FPort));
        break;
      case platform::TSocketStatus::Disconnecting:
        Info("Disconnecting");
        break;
      case platform::TSocketStatus::Disconnected:
        Info("Disconnected");
        break;
    }
  };
}

TProtocolLayerTCPClient::~TProtocolLayerTCPClient() {
  // The registry frees its layers at exit; a link still open is closed without reports.
  FSocket.OnStatus = nullptr;
}

void TProtocolLayerTCPClient::Info(const std::string& text) {
  if (FShowTraffic) ReportTraffic(text, {toInfo});
}

void TProtocolLayerTCPClient::CheckChangeAllowed(bool differs) {
  if (differs && IsConnected())
    throw EProtocolLayerTCPClient(Format("\"%s\" is open, cannot change parameter", Name().c_str()));
}

void TProtocolLayerTCPClient::SetIP(const std::string& value) {
  CheckChangeAllowed(value != FIP);
  FIP = value;
}

void TProtocolLayerTCPClient::SetPort(int value) {
  CheckChangeAllowed(value != FPort);
  FPort = value;
}

void TProtocolLayerTCPClient::SetIPVersion(TIPVersion value) {
  CheckChangeAllowed(value != FIPVersion);
  FIPVersion = value;
}

void TProtocolLayerTCPClient::SetConnectTimeout(int value) {
  CheckChangeAllowed(value != FConnectTimeout);
  FConnectTimeout = value;
}

void TProtocolLayerTCPClient::Connect() {
  FSocket.SetHost(FIP);
  FSocket.SetPort(static_cast<std::uint16_t>(FPort));
  FSocket.SetReadTimeout(FResponseTimeout);
  FSocket.SetConnectTimeout(FConnectTimeout);
  FSocket.SetFamily(FIPVersion == IPv6 ? platform::TIPFamily::IPv6 : platform::TIPFamily::IPv4);

  std::int64_t remaining =
      FDisconnectToConnectDelay < 0
          ? 0
          : RemainingDelayMs(FDisconnectToConnectDelay, LastTCPDisconnectTime(), platform::TickCountMs());
  if (remaining > 0) {
    Info(Format("Waiting TCP disconnect to connect delay %d ms", static_cast<int>(remaining)));
    platform::SleepMs(remaining);
  }
  FSocket.Connect();
}

void TProtocolLayerTCPClient::Disconnect() {
  ClearInputBuffer();
  if (FSocket.IsOpen()) {
    FSocket.Disconnect();
    ClearInputBuffer();
    SetLastTCPDisconnectTime(platform::TickCountMs());
  }
}

bool TProtocolLayerTCPClient::IsConnected() {
  try {
    return FSocket.Connected();
  } catch (const std::exception&) {
    FSocket.Disconnect();
    ClearInputBuffer();
    return false;
  }
}

void TProtocolLayerTCPClient::RequireConnected() {
  if (!IsConnected()) throw EProtocolLayerTCPClient(Format("\"%s\" is not connected", Name().c_str()));
}

void TProtocolLayerTCPClient::Send(const std::string& s) {
  RequireConnected();
  if (FShowTraffic) ReportTraffic(s, {toOutgoing});
  if (s.empty()) return;
  try {
    FSocket.Write(s);
  } catch (const platform::ESocketError& e) {
    throw EProtocolLayerTCPClient(e.what());
  }
}

std::string TProtocolLayerTCPClient::Rec() {
  RequireConnected();
  std::string result;
  FSocket.SetReadTimeout(FResponseTimeout);
  for (;;) {
    std::uint8_t b;
    try {
      b = FSocket.ReadByte();
    } catch (const platform::ESocketReadTimeout&) {
      break;
    } catch (const platform::ESocketError& e) {
      throw EProtocolLayerTCPClient(e.what());
    }
    result += static_cast<char>(b);
    if (CheckFrameCompleteCallBack && CheckFrameCompleteCallBack(*this, result)) break;
  }
  if (!result.empty() && FShowTraffic) ReportTraffic(result, {toIncoming});
  return result;
}

std::string TProtocolLayerTCPClient::SendRec(const std::string& s) {
  if (!s.empty()) Send(s);
  return Rec();
}

void TProtocolLayerTCPClient::ClearInputBuffer() {
  if (!FSocket.IsOpen()) return;
  try {
    FSocket.SetReadTimeout(10);
    FSocket.DiscardInput();
  } catch (const std::exception&) {
  }
  FSocket.SetReadTimeout(FResponseTimeout);
}

// ---------------------------------------------------------------------------------------------------
// Server

TProtocolLayerTCPServer::TProtocolLayerTCPServer() {
  TrafficOptions = kPhysicalTrafficOptions;
  FListener.OnConnect = [this](platform::TTcpServerConnection& c) { OnConnected(c); };
  FListener.OnDisconnect = [this](platform::TTcpServerConnection& c) { OnDisconnected(c); };
  FListener.OnExecute = [this](platform::TTcpServerConnection& c) { OnExecute(c); };
}

TProtocolLayerTCPServer::~TProtocolLayerTCPServer() {
  // Stop the connection thread before the members it uses go away; no more reports at exit.
  FShowTraffic = false;
  try {
    FListener.Deactivate();
  } catch (...) {
  }
}

std::string TProtocolLayerTCPServer::IP() const {
  std::lock_guard<std::mutex> lock(FPeerLock);
  return FPeerIP;
}

void TProtocolLayerTCPServer::SetPeerIP(const std::string& ip) {
  std::lock_guard<std::mutex> lock(FPeerLock);
  FPeerIP = ip;
}

bool TProtocolLayerTCPServer::IsConnected() {
  return !IP().empty();
}

void TProtocolLayerTCPServer::SetPort(int value) {
  if (value != FPort && IsConnected())
    throw EProtocolLayerTCPServer(Format("\"%s\" is connected, cannot change parameter", Name().c_str()));
  FPort = value;
}

void TProtocolLayerTCPServer::StartListening() {
  if (FListener.Active()) return;
  FListener.ClearBindings();
  FListener.SetBindAddress(FBindIP);
  FListener.SetDefaultPort(static_cast<std::uint16_t>(FPort));
  FListener.Activate();
  if (FShowTraffic) ReportTraffic("Start Listening", {toInfo});
  InputBuffer.Clear();
  OutputBuffer.Clear();
}

void TProtocolLayerTCPServer::StopListening() {
  if (!FListener.Active()) return;
  struct TAfterDeactivate {
    TProtocolLayerTCPServer& Layer;
    ~TAfterDeactivate() {
      Layer.SetPeerIP("");
      if (Layer.FShowTraffic) Layer.ReportTraffic("Stop Listening", {toInfo});
    }
  } after{*this};
  FListener.Deactivate();
}

// Opening the server's side of a link means listening for the peer.
void TProtocolLayerTCPServer::Connect() {
  StartListening();
}

void TProtocolLayerTCPServer::Disconnect() {
  DisconnectRequested = true;
  // The connection thread sees the request between two turns; this also reaches it while a write
  // to a peer that stopped reading holds it.
  FListener.DropAllConnections();
  do {
    platform::SleepMs(500);
  } while (IsConnected());
}

void TProtocolLayerTCPServer::DisconnectAllConnections() {
  try {
    FListener.DropAllConnections();
  } catch (...) {
  }
}

void TProtocolLayerTCPServer::Send(const std::string& s) {
  if (!IsConnected()) throw EProtocolLayerTCPServer(Format("\"%s\" is not connected", Name().c_str()));
  OutputBuffer.Write(s);
  FListener.Wake();
}

std::string TProtocolLayerTCPServer::Rec() {
  // Bytes are taken from the queue in blocks and examined one at a time; what follows a complete
  // frame goes back to the front of the queue for the next Rec.
  std::string result;
  std::string pending;
  std::size_t used = 0;
  struct TGiveBack {
    TByteCircularBuffer& Queue;
    std::string& Pending;
    std::size_t& Used;
    ~TGiveBack() {
      if (Used < Pending.size()) Queue.Unread(Pending.substr(Used));
    }
  } giveBack{InputBuffer, pending, used};
  for (;;) {
    if (used == pending.size()) {
      used = 0;
      InputBuffer.Read(pending, 0);
      if (pending.empty()) {
        if (!InputBuffer.WaitForData(FReceiveTimeout)) break;
        continue;
      }
    }
    result += pending[used++];
    if (CheckFrameCompleteCallBack && CheckFrameCompleteCallBack(*this, result)) break;
  }
  return result;
}

std::string TProtocolLayerTCPServer::SendRec(const std::string& s) {
  if (!s.empty()) Send(s);
  return Rec();
}

void TProtocolLayerTCPServer::OnConnected(platform::TTcpServerConnection& connection) {
  DisconnectRequested = false;
  SetPeerIP(connection.PeerAddress());
  if (FShowTraffic && IsConnected())
    ReportTraffic(Format("(Inbound) Connected to %s", connection.PeerAddress().c_str()), {toInfo});
}

void TProtocolLayerTCPServer::OnDisconnected(platform::TTcpServerConnection& connection) {
  if (IsConnected()) {
    SetLastTCPDisconnectTime(platform::TickCountMs());
    if (FShowTraffic) ReportTraffic(Format("Disconnected from %s", IP().c_str()), {toInfo});
  }
  SetPeerIP("");
}

void TProtocolLayerTCPServer::OnExecute(platform::TTcpServerConnection& connection) {
  if (DisconnectRequested) {
    connection.Drop();
    return;
  }
  connection.WaitForData(10);
  if (connection.InputPending()) {
    std::string in = connection.TakeAll();
    InputBuffer.Write(in);
    if (FShowTraffic && !in.empty()) ReportTraffic(in, {toIncoming});
  }
  if (OutputBuffer.ByteQty() > 0) {
    std::string out;
    OutputBuffer.Read(out, 0);
    if (FShowTraffic) ReportTraffic(out, {toOutgoing});
    connection.Write(out);
  }
}

}  // namespace brannick::layers
