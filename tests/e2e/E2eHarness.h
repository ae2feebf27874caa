// The pieces every end-to-end run needs: the simulated meter as a child process on a port the
// system picks, and the engine driven through its C interface over the TCP/WRAPPER layers, as any
// foreign program would drive it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "DLMSProtocol/include/DLMSProtocol.h"
#include "src/STD/1/LayerRegistries.h"
#include "src/STD/1/ProtocolLayerTCP.h"
#include "src/STD/1/ProtocolLayerWrapper.h"
#include "xmlpdu/Data.h"
#include "xmlpdu/infra/Misc.h"

namespace brannick::e2e {

inline const std::string kMeterExe = std::string(BRANNICK_BIN_DIR) + "/brannick-meter";

inline std::string Octets(const std::string& hex) {
  return xmlpdu::TMisc::HexStrToByteStr(hex);
}

// Runs a program to its end and returns its standard output.
inline std::string RunAndCapture(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> args;
    for (const auto& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  std::array<char, 4096> buffer;
  ssize_t n;
  while ((n = read(fds[0], buffer.data(), buffer.size())) > 0)
    out.append(buffer.data(), static_cast<size_t>(n));
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return out;
}

// brannick-meter on 127.0.0.1 and a free port; stopped with SIGTERM when destroyed.
class TMeterProcess {
 public:
  explicit TMeterProcess(const std::vector<std::string>& extra = {}) {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::vector<std::string> argv = {kMeterExe, "--host", "127.0.0.1", "--port", "0"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    FPid = fork();
    if (FPid == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      std::vector<char*> args;
      for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(fds[1]);
    FOut = fds[0];
    std::string line;
    char c;
    while (read(FOut, &c, 1) == 1 && c != '\n')
      line += c;
    const std::string prefix = "listening on ";
    auto colon = line.rfind(':');
    if (line.rfind(prefix, 0) == 0 && colon != std::string::npos) {
      Host = line.substr(prefix.size(), colon - prefix.size());
      Port = std::stoi(line.substr(colon + 1));
    }
  }
  ~TMeterProcess() {
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
    }
    if (FOut >= 0) close(FOut);
  }
  TMeterProcess(const TMeterProcess&) = delete;
  TMeterProcess& operator=(const TMeterProcess&) = delete;

  bool Running() const { return Port > 0; }
  std::string Host;
  int Port = -1;

 private:
  pid_t FPid = -1;
  int FOut = -1;
};

// The layers live once per process, as in the desktop program and the command line.
inline layers::TCommunicationLayers& Layers() {
  static layers::TCommunicationLayers layers;
  return layers;
}

// Key material for the engine; the strings own the octets the context points at.
struct TKeyMaterial {
  std::string EncryptionKey, AuthenticationKey, MasterKey;
  std::string ClientSystemTitle, ServerSystemTitle;
  std::string ClientSigningPrivate, ClientSigningPublic;
  std::string ClientAgreementPrivate, ClientAgreementPublic;
  std::string ClientEphemeralPrivate, ClientEphemeralPublic;
  std::string ServerSigningPublic, ServerAgreementPublic;
};

class TEngineClient;

namespace detail {

inline TEngineClient* ClientOf(PDLMSProtocolContext Context) {
  return static_cast<TEngineClient*>(Context->ReservedForDllUser);
}

inline void Fail(PDLMSProtocolContext Context, const std::string& message) {
  std::strncpy(Context->CallBackResult, message.c_str(), sizeof Context->CallBackResult - 1);
  Context->CallBackResult[sizeof Context->CallBackResult - 1] = '\0';
}

int32_t Transport(PDLMSProtocolContext Context, const uint8_t* Out, int32_t OutLength, uint8_t* In,
                  int32_t MaxIn, int32_t* InLength);
int32_t ShortNameOfAttribute(PDLMSProtocolContext Context, const uint8_t* InstanceId, int32_t ClassId,
                             int32_t AttributeId, uint16_t* ShortName);
int32_t ShortNameOfMethod(PDLMSProtocolContext Context, const uint8_t* InstanceId, int32_t ClassId,
                          int32_t MethodId, uint16_t* ShortName);

}  // namespace detail

// One association of the engine with the meter over one TCP connection.
class TEngineClient {
 public:
  TEngineClient(const TMeterProcess& Meter, int Client, int ResponseTimeoutMs = 10000) {
    ClearContext(&Context);
    Context.ClientId = Client;
    Context.ServerId = 1;
    Context.ApplicationContext = 3;
    Context.MechanismName = 1;
    Context.RLRQSupported = 1;
    Context.Options = 1;
    Context.SendReceiveDataFunc = detail::Transport;
    Context.GetShortNameOfAttributeFunc = detail::ShortNameOfAttribute;
    Context.GetShortNameOfMethodFunc = detail::ShortNameOfMethod;
    Context.ReservedForDllUser = this;
    auto& layers = Layers();
    auto& tcp = layers.LowerLayers().TCPClient();
    if (tcp.IsConnected()) tcp.Disconnect();
    tcp.SetIP(Meter.Host);
    tcp.SetPort(Meter.Port);
    tcp.SetIPVersion(layers::IPv4);
    tcp.SetDisconnectToConnectDelay(0);
    tcp.SetShowTraffic(false);
    tcp.SetResponseTimeout(ResponseTimeoutMs);
    tcp.SetConnectTimeout(10000);
    auto& wrapper = layers.WRAPPERLayers().WRAPPER(1);
    wrapper.LogProc = nullptr;
    wrapper.SupportingLayer = "TCPClient";
    layers.MidLayerWRAPPER().WRAPPERLayer = &wrapper;
    layers.SetCurrentMidLayer(&layers.MidLayerWRAPPER());
    layers.MidLayerWRAPPER().Connect(Client, 1);
  }
  ~TEngineClient() {
    if (Context.ReservedRef) {
      Context.RLRQSupported = 0;
      ReleaseAA(&Context);
    }
    try {
      Layers().LowerLayers().DisconnectAllChannels();
    } catch (...) {
    }
  }
  TEngineClient(const TEngineClient&) = delete;
  TEngineClient& operator=(const TEngineClient&) = delete;

  // Ciphering context with the given engine suite number (1, 2, 3 for suites 0, 1, 2).
  void UseKeys(const TKeyMaterial& Keys, int EngineSuite) {
    FKeys = Keys;
    Context.ApplicationContext = Context.ApplicationContext <= 2 ? 2 : 4;
    Context.SecuritySuite = EngineSuite;
    auto p = [](const std::string& s) {
      return s.empty() ? nullptr : reinterpret_cast<const uint8_t*>(s.data());
    };
    Context.EncryptionKey = p(FKeys.EncryptionKey);
    Context.AuthenticationKey = p(FKeys.AuthenticationKey);
    Context.MasterKey = p(FKeys.MasterKey);
    Context.ClientSystemTitle = p(FKeys.ClientSystemTitle);
    Context.ServerSystemTitle = p(FKeys.ServerSystemTitle);
    Context.ClientPrivateSigningKey = p(FKeys.ClientSigningPrivate);
    Context.ClientPublicSigningKey = p(FKeys.ClientSigningPublic);
    Context.ClientPrivateKeyAgreementKey = p(FKeys.ClientAgreementPrivate);
    Context.ClientPublicKeyAgreementKey = p(FKeys.ClientAgreementPublic);
    Context.ClientPrivateEphemeralKey = p(FKeys.ClientEphemeralPrivate);
    Context.ClientPublicEphemeralKey = p(FKeys.ClientEphemeralPublic);
    Context.ServerPublicSigningKey = p(FKeys.ServerSigningPublic);
    Context.ServerPublicKeyAgreementKey = p(FKeys.ServerAgreementPublic);
  }
  // Titles only: the hash mechanisms of some meters take both system titles into the hash.
  void UseTitles(const std::string& ClientTitle, const std::string& ServerTitle) {
    FKeys.ClientSystemTitle = ClientTitle;
    FKeys.ServerSystemTitle = ServerTitle;
    Context.ClientSystemTitle = reinterpret_cast<const uint8_t*>(FKeys.ClientSystemTitle.data());
    Context.ServerSystemTitle = reinterpret_cast<const uint8_t*>(FKeys.ServerSystemTitle.data());
  }
  void UseSecret(int Mechanism, const std::string& Secret) {
    FSecret = Secret;
    Context.MechanismName = Mechanism;
    Context.Secret = {static_cast<int32_t>(FSecret.size()), reinterpret_cast<const uint8_t*>(FSecret.data())};
  }
  void UseShortNames() { Context.ApplicationContext = Context.ApplicationContext == 4 ? 2 : 1; }

  std::string Message() const { return Context.Result ? Context.Result : ""; }

  int32_t Establish() { return EstablishAA(&Context); }
  int32_t Read(const std::string& Xml) { return ReadAttributes(&Context, Xml.c_str()); }
  int32_t Write(const std::string& Xml) { return WriteAttributes(&Context, Xml.c_str()); }
  int32_t Invoke(const std::string& Xml) { return InvokeMethod(&Context, Xml.c_str(), 1); }
  int32_t Release() { return ReleaseAA(&Context); }

  // Learns the base names of a short-name association from its object list (the XML of the Data).
  void LearnShortNames(const std::string& ObjectListXml) {
    using namespace xmlpdu;
    auto data = TCOSEMPduBase::MakeAnyFromXml<T_Data>(xmlData, ObjectListXml);
    auto* array = data->ValueAs<T_Array>();
    if (!array) return;
    for (int i = 0; i < array->ElementCount(); ++i) {
      auto* entry = array->Element(i)->ValueAs<T_Structure>();
      if (!entry || entry->ElementCount() < 4) continue;
      auto* base = entry->Element(0)->ValueAs<T_Integer16>();
      auto* classId = entry->Element(1)->ValueAs<T_Unsigned16>();
      auto* ln = entry->Element(3)->ValueAs<T_OctetString>();
      if (base && classId && ln) ShortNames[{ln->Value, classId->Value}] = static_cast<uint16_t>(base->Value);
    }
  }

  TDLMSProtocolContext Context{};
  int RoundTrips = 0;
  std::map<std::pair<std::string, int>, uint16_t> ShortNames;

 private:
  TKeyMaterial FKeys;
  std::string FSecret;
};

namespace detail {

inline int32_t Transport(PDLMSProtocolContext Context, const uint8_t* Out, int32_t OutLength, uint8_t* In,
                         int32_t MaxIn, int32_t* InLength) {
  try {
    ++ClientOf(Context)->RoundTrips;
    auto* mid = Layers().CurrentMidLayer();
    if (!mid) throw std::runtime_error("No link");
    std::string in;
    mid->SendReceiveData(Context->ClientId, Context->ServerId,
                         std::string(reinterpret_cast<const char*>(Out), static_cast<size_t>(OutLength)), in);
    if (static_cast<int64_t>(in.size()) > MaxIn)
      throw std::runtime_error("Response exceeds the receive buffer");
    std::memcpy(In, in.data(), in.size());
    *InLength = static_cast<int32_t>(in.size());
    return 0;
  } catch (const std::exception& e) {
    Fail(Context, e.what());
    return 1;
  }
}

// Where a class's methods start relative to its base name.
inline std::optional<int> FirstMethodOffset(int ClassId) {
  static const std::map<int, int> offsets = {{3, 0x28}, {4, 0x38},  {5, 0x48},  {7, 0x58},
                                             {8, 0x60}, {12, 0x20}, {64, 0x30}, {70, 0x20}};
  auto it = offsets.find(ClassId);
  if (it == offsets.end()) return std::nullopt;
  return it->second;
}

inline std::optional<uint16_t> BaseName(PDLMSProtocolContext Context, const uint8_t* InstanceId,
                                        int ClassId) {
  std::string ln(reinterpret_cast<const char*>(InstanceId), 6);
  // The current association answers at its well-known base name.
  if (ClassId == 12 && ln == std::string("\x00\x00\x28\x00\x00\xFF", 6)) return 0xFA00;
  auto& names = ClientOf(Context)->ShortNames;
  auto it = names.find({ln, ClassId});
  if (it == names.end()) return std::nullopt;
  return it->second;
}

inline int32_t ShortNameOfAttribute(PDLMSProtocolContext Context, const uint8_t* InstanceId, int32_t ClassId,
                                    int32_t AttributeId, uint16_t* ShortName) {
  auto base = BaseName(Context, InstanceId, ClassId);
  if (!base) {
    Fail(Context, "No short name known for the instance");
    return 1;
  }
  *ShortName = static_cast<uint16_t>(*base + (AttributeId - 1) * 8);
  return 0;
}

inline int32_t ShortNameOfMethod(PDLMSProtocolContext Context, const uint8_t* InstanceId, int32_t ClassId,
                                 int32_t MethodId, uint16_t* ShortName) {
  auto base = BaseName(Context, InstanceId, ClassId);
  auto offset = FirstMethodOffset(ClassId);
  if (!base || !offset) {
    Fail(Context, "No short name known for the instance");
    return 1;
  }
  *ShortName = static_cast<uint16_t>(*base + *offset + (MethodId - 1) * 8);
  return 0;
}

}  // namespace detail

// Request texts of the engine's XML interface.
inline std::string GetXml(int ClassId, const std::string& LogicalNameHex, int Attribute) {
  char text[512];
  std::snprintf(text, sizeof text,
                "<GetRequestNormal><InvokeIdAndPriority Value=\"C1\" /><AttributeDescriptor><ClassId "
                "Value=\"%04X\" /><InstanceId Value=\"%s\" /><AttributeId Value=\"%02X\" "
                "/></AttributeDescriptor></GetRequestNormal>",
                ClassId, LogicalNameHex.c_str(), Attribute);
  return text;
}

inline std::string SetXml(int ClassId, const std::string& LogicalNameHex, int Attribute,
                          const std::string& ValueXml) {
  char text[512];
  std::snprintf(text, sizeof text,
                "<SetRequestNormal><InvokeIdAndPriority Value=\"C1\" /><AttributeDescriptor><ClassId "
                "Value=\"%04X\" /><InstanceId Value=\"%s\" /><AttributeId Value=\"%02X\" "
                "/></AttributeDescriptor><Value>",
                ClassId, LogicalNameHex.c_str(), Attribute);
  return text + ValueXml + "</Value></SetRequestNormal>";
}

inline std::string ActionXml(int ClassId, const std::string& LogicalNameHex, int Method,
                             const std::string& ParametersXml) {
  char text[512];
  std::snprintf(text, sizeof text,
                "<ActionRequestNormal><InvokeIdAndPriority Value=\"C1\" /><MethodDescriptor><ClassId "
                "Value=\"%04X\" /><InstanceId Value=\"%s\" /><MethodId Value=\"%02X\" /></MethodDescriptor>",
                ClassId, LogicalNameHex.c_str(), Method);
  std::string tail;
  if (!ParametersXml.empty())
    tail = "<MethodInvocationParameters>" + ParametersXml + "</MethodInvocationParameters>";
  return text + tail + "</ActionRequestNormal>";
}

// Entries of an array answered by a get (the XML of a GetResponseNormal).
inline int ArrayEntries(const std::string& ResponseXml) {
  auto start = ResponseXml.find("<Array Qty=\"");
  if (start == std::string::npos) return -1;
  auto end = ResponseXml.find('"', start + 12);
  return static_cast<int>(std::stoul(ResponseXml.substr(start + 12, end - start - 12), nullptr, 16));
}

}  // namespace brannick::e2e
