#include "src/STD/1/LayerRegistries.h"

#include <strings.h>
#include <atomic>

namespace brannick::layers {

namespace {

std::atomic<TLowerLayers*> gLowerLayers{nullptr};
std::atomic<THDLCLayers*> gHDLCLayers{nullptr};
std::atomic<TWRAPPERLayers*> gWRAPPERLayers{nullptr};
std::atomic<TCommunicationLayers*> gCommunicationLayers{nullptr};

// Forgets the process-wide instance only when it is this one.
template <typename T>
void Forget(std::atomic<T*>& slot, T* self) {
  T* expected = self;
  slot.compare_exchange_strong(expected, nullptr);
}

std::string IndexedName(const char* base, int index) {
  return Format("%s[%d]", base, index);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------

TLowerLayers::TLowerLayers()
    : FTCPClient(std::make_unique<TProtocolLayerTCPClient>()),
      FTCPServer(std::make_unique<TProtocolLayerTCPServer>()) {
  FTCPClient->SetName("TCPClient");
  FTCPServer->SetName("TCPServer");
  gLowerLayers = this;
}

TLowerLayers::~TLowerLayers() {
  Forget(gLowerLayers, this);
}

TLowerLayers* TLowerLayers::Instance() {
  return gLowerLayers;
}

TProtocolLayerAbstract* TLowerLayers::Serial(int index) const {
  if (index < 1 || index > 2) throw EAssertionFailed(Format("Serial layer index %d out of range", index));
  return FSerials[index - 1].get();
}

TProtocolLayerAbstract& TLowerLayers::GetLayer(const std::string& LayerName) {
  if (LayerName.empty()) throw Exception("Lower Layer not specified");
  for (int i = 1; i <= 2; ++i) {
    if (strcasecmp(LayerName.c_str(), IndexedName("Serial", i).c_str()) == 0 && FSerials[i - 1])
      return *FSerials[i - 1];
  }
  if (strcasecmp(LayerName.c_str(), FTCPClient->Name().c_str()) == 0) return *FTCPClient;
  if (strcasecmp(LayerName.c_str(), FTCPServer->Name().c_str()) == 0) return *FTCPServer;
  throw Exception(Format("Lower Layer \"%s\" unknown", LayerName.c_str()));
}

void TLowerLayers::DisconnectAllChannels() {
  for (auto& serial : FSerials)
    if (serial) serial->Disconnect();
  FTCPClient->Disconnect();
  FTCPServer->Disconnect();
  FTCPServer->StopListening();
}

// ---------------------------------------------------------------------------------------------------

THDLCLayers::THDLCLayers() {
  gHDLCLayers = this;
}

THDLCLayers::~THDLCLayers() {
  Forget(gHDLCLayers, this);
}

THDLCLayers* THDLCLayers::Instance() {
  return gHDLCLayers;
}

TProtocolLayerAbstract* THDLCLayers::HDLC(int index) const {
  if (index != 1) throw EAssertionFailed(Format("HDLC layer index %d out of range", index));
  return FHDLCs[0].get();
}

void THDLCLayers::DisconnectAllChannels() {
  for (auto& layer : FHDLCs)
    if (layer) layer->Disconnect();
}

// ---------------------------------------------------------------------------------------------------

TWRAPPERLayers::TWRAPPERLayers() {
  for (int i = 1; i <= 2; ++i) {
    FWRAPPERs[i - 1] = std::make_unique<TProtocolLayerWrapper>();
    FWRAPPERs[i - 1]->SetName(IndexedName("WRAPPER", i));
  }
  gWRAPPERLayers = this;
}

TWRAPPERLayers::~TWRAPPERLayers() {
  Forget(gWRAPPERLayers, this);
}

TWRAPPERLayers* TWRAPPERLayers::Instance() {
  return gWRAPPERLayers;
}

TProtocolLayerWrapper& TWRAPPERLayers::WRAPPER(int index) const {
  if (index < 1 || index > 2) throw EAssertionFailed(Format("WRAPPER layer index %d out of range", index));
  return *FWRAPPERs[index - 1];
}

void TWRAPPERLayers::DisconnectAllChannels() {
  for (auto& layer : FWRAPPERs)
    layer->Disconnect();
}

// ---------------------------------------------------------------------------------------------------

TCommunicationLayers::TCommunicationLayers()
    : FLowerLayers(std::make_unique<TLowerLayers>()),
      FHDLCLayers(std::make_unique<THDLCLayers>()),
      FWRAPPERLayers(std::make_unique<TWRAPPERLayers>()),
      FMidLayerWRAPPER(std::make_unique<TMidLayerWRAPPER>()) {
  gCommunicationLayers = this;
}

TCommunicationLayers::~TCommunicationLayers() {
  Forget(gCommunicationLayers, this);
  FCurrentMidLayer = nullptr;
  // The mid layers go first: they only borrow the layers.
  FMidLayerWRAPPER.reset();
  FMidLayerHDLC.reset();
  FWRAPPERLayers.reset();
  FHDLCLayers.reset();
  FLowerLayers.reset();
}

TCommunicationLayers* TCommunicationLayers::Instance() {
  return gCommunicationLayers;
}

}  // namespace brannick::layers
