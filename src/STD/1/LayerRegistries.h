// The process-wide registries that create, name and own every layer object for the whole run, and the
// communication set-up a program creates once at start.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "src/STD/1/MidLayer.h"
#include "src/STD/1/ProtocolLayer.h"
#include "src/STD/1/ProtocolLayerTCP.h"
#include "src/STD/1/ProtocolLayerWrapper.h"

namespace brannick::layers {

// The physical layers: Serial[1], Serial[2], TCPClient, TCPServer. The serial slots stay empty until
// the serial line layer exists; their names are reserved.
class TLowerLayers {
 public:
  // Records the new instance as the process-wide one.
  TLowerLayers();
  ~TLowerLayers();
  TLowerLayers(const TLowerLayers&) = delete;
  TLowerLayers& operator=(const TLowerLayers&) = delete;

  static TLowerLayers* Instance();

  // The layer whose name equals layerName ignoring letter case. Fails with "Lower Layer not
  // specified" for an empty name and "Lower Layer \"%s\" unknown" for a name that matches none.
  TProtocolLayerAbstract& GetLayer(const std::string& LayerName);
  void DisconnectAllChannels();

  // index 1 or 2; nullptr while the slot is empty.
  TProtocolLayerAbstract* Serial(int index) const;
  TProtocolLayerTCPClient& TCPClient() { return *FTCPClient; }
  TProtocolLayerTCPServer& TCPServer() { return *FTCPServer; }

 private:
  std::array<std::unique_ptr<TProtocolLayerAbstract>, 2> FSerials;
  std::unique_ptr<TProtocolLayerTCPClient> FTCPClient;
  std::unique_ptr<TProtocolLayerTCPServer> FTCPServer;
};

// The HDLC data-link layers: HDLC[1]. Its slot stays empty until the HDLC layer exists.
class THDLCLayers {
 public:
  THDLCLayers();
  ~THDLCLayers();
  THDLCLayers(const THDLCLayers&) = delete;
  THDLCLayers& operator=(const THDLCLayers&) = delete;

  static THDLCLayers* Instance();
  // index 1; nullptr while the slot is empty.
  TProtocolLayerAbstract* HDLC(int index) const;
  void DisconnectAllChannels();

 private:
  std::array<std::unique_ptr<TProtocolLayerAbstract>, 1> FHDLCs;
};

// The WRAPPER layers: WRAPPER[1], WRAPPER[2].
class TWRAPPERLayers {
 public:
  TWRAPPERLayers();
  ~TWRAPPERLayers();
  TWRAPPERLayers(const TWRAPPERLayers&) = delete;
  TWRAPPERLayers& operator=(const TWRAPPERLayers&) = delete;

  static TWRAPPERLayers* Instance();
  // index 1 or 2.
  TProtocolLayerWrapper& WRAPPER(int index) const;
  void DisconnectAllChannels();

 private:
  std::array<std::unique_ptr<TProtocolLayerWrapper>, 2> FWRAPPERs;
};

// Everything a program sets up at start, before its main window: the three registries, the mid layers
// and the current mid layer (empty at start). Destroyed at exit, which frees every layer; open links
// are closed without further protocol exchange.
class TCommunicationLayers {
 public:
  TCommunicationLayers();
  ~TCommunicationLayers();
  TCommunicationLayers(const TCommunicationLayers&) = delete;
  TCommunicationLayers& operator=(const TCommunicationLayers&) = delete;

  static TCommunicationLayers* Instance();

  TLowerLayers& LowerLayers() { return *FLowerLayers; }
  THDLCLayers& HDLCLayers() { return *FHDLCLayers; }
  TWRAPPERLayers& WRAPPERLayers() { return *FWRAPPERLayers; }
  TMidLayerWRAPPER& MidLayerWRAPPER() { return *FMidLayerWRAPPER; }
  // nullptr until the HDLC mid layer exists.
  TMidLayerAbstract* MidLayerHDLC() { return FMidLayerHDLC.get(); }

  TMidLayerAbstract* CurrentMidLayer() const { return FCurrentMidLayer; }
  void SetCurrentMidLayer(TMidLayerAbstract* midLayer) { FCurrentMidLayer = midLayer; }

 private:
  std::unique_ptr<TLowerLayers> FLowerLayers;
  std::unique_ptr<THDLCLayers> FHDLCLayers;
  std::unique_ptr<TWRAPPERLayers> FWRAPPERLayers;
  std::unique_ptr<TMidLayerAbstract> FMidLayerHDLC;
  std::unique_ptr<TMidLayerWRAPPER> FMidLayerWRAPPER;
  TMidLayerAbstract* FCurrentMidLayer = nullptr;
};

}  // namespace brannick::layers
