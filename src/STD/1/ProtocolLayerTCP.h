// The two physical layers over TCP: the client that reaches a meter, and a listening endpoint that
// serves one inbound connection through two byte queues.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/Socket.h"
#include "src/STD/1/ByteCircularBuffer.h"
#include "src/STD/1/ProtocolLayer.h"

namespace brannick::layers {

enum TIPVersion { IPv4, IPv6 };

class TProtocolLayerTCPClient : public TProtocolLayerAbstract {
 public:
  TProtocolLayerTCPClient();
  ~TProtocolLayerTCPClient() override;

  void Connect() override;
  void Disconnect() override;
  std::string SendRec(const std::string& s) override;
  bool IsConnected() override;
  void Send(const std::string& s) override;
  std::string Rec() override;
  void ClearInputBuffer() override;

  const std::string& IP() const { return FIP; }
  int Port() const { return FPort; }
  int ConnectTimeout() const { return FConnectTimeout; }
  int ResponseTimeout() const { return FResponseTimeout; }
  TIPVersion IPVersion() const { return FIPVersion; }
  bool ShowTraffic() const { return FShowTraffic; }
  int DisconnectToConnectDelay() const { return FDisconnectToConnectDelay; }

  // Refused while the link is open unless the value stays the same.
  void SetIP(const std::string& value);
  void SetPort(int value);
  void SetIPVersion(TIPVersion value);
  void SetConnectTimeout(int value);
  // Accepted at any time.
  void SetResponseTimeout(int value) { FResponseTimeout = value; }
  void SetShowTraffic(bool value) { FShowTraffic = value; }
  void SetDisconnectToConnectDelay(int value) { FDisconnectToConnectDelay = value; }

 private:
  void Info(const std::string& text);
  void CheckChangeAllowed(bool differs);
  void RequireConnected();

  std::string FIP;
  int FPort = 0;
  int FConnectTimeout = 10000;
  int FResponseTimeout = 3000;
  TIPVersion FIPVersion = IPv4;
  platform::TTcpClientSocket FSocket;
  bool FShowTraffic = true;
  int FDisconnectToConnectDelay = 0;
};

class TProtocolLayerTCPServer : public TProtocolLayerAbstract {
 public:
  TProtocolLayerTCPServer();
  ~TProtocolLayerTCPServer() override;

  void StartListening();
  void StopListening();
  bool IsListening() const { return FListener.Active(); }

  void Connect() override;
  void Disconnect() override;
  std::string SendRec(const std::string& s) override;
  bool IsConnected() override;
  void Send(const std::string& s) override;
  std::string Rec() override;
  void ClearInputBuffer() override { InputBuffer.Clear(); }
  void DisconnectAllConnections();

  // The connected peer's address; empty when none.
  std::string IP() const;
  int Port() const { return FPort; }
  void SetPort(int value);
  // The port actually listened on; differs from Port when Port is 0 and the system chose one.
  int ListeningPort() const { return FListener.BoundPort(); }
  // The local address to listen on; empty (the default) listens on every local interface.
  const std::string& BindIP() const { return FBindIP; }
  void SetBindIP(const std::string& value) { FBindIP = value; }
  bool ShowTraffic() const { return FShowTraffic; }
  void SetShowTraffic(bool value) { FShowTraffic = value; }
  int ReceiveTimeout() const { return FReceiveTimeout; }
  void SetReceiveTimeout(int value) { FReceiveTimeout = value; }

  TByteCircularBuffer InputBuffer;
  TByteCircularBuffer OutputBuffer;
  std::atomic<bool> DisconnectRequested{false};

 private:
  void OnConnected(platform::TTcpServerConnection& connection);
  void OnDisconnected(platform::TTcpServerConnection& connection);
  void OnExecute(platform::TTcpServerConnection& connection);
  void SetPeerIP(const std::string& ip);

  mutable std::mutex FPeerLock;
  std::string FPeerIP;
  int FPort = 0;
  std::string FBindIP;
  platform::TTcpServerSocket FListener;
  std::atomic<bool> FShowTraffic{true};
  std::atomic<int> FReceiveTimeout{0};
};

}  // namespace brannick::layers
