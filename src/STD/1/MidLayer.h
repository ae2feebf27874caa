// One uniform way for the application to connect to a server address and exchange one APDU, whatever
// the link underneath.
#pragma once

#include <functional>
#include <string>

#include "src/STD/1/ProtocolLayer.h"

namespace brannick::layers {

enum TMidLayerKind { mlHDLC, mlWrapper, mlSMS };

class TMidLayerAbstract {
 public:
  virtual ~TMidLayerAbstract() = default;

  virtual void Connect(int ClientId, int ServerId) = 0;
  virtual void Disconnect() = 0;
  virtual TMidLayerKind Kind() const = 0;
  virtual bool Connected() = 0;
  virtual bool NeedRelease() const = 0;
  virtual bool SupportPreEstablishedClient() const = 0;
  // The layer that carries the bytes.
  virtual TProtocolLayerAbstract& LowerLayer() = 0;
  virtual void SendReceiveData(int ClientId, int ServerId, const std::string& OutData,
                               std::string& InData) = 0;
  virtual void SendData(int ClientId, int ServerId, const std::string& OutData) = 0;
  virtual std::string ReceiveData() = 0;

  std::function<void(TMidLayerAbstract& Sender)> OnDisconnected;
};

}  // namespace brannick::layers
