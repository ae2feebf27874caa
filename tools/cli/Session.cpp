#include "tools/cli/Session.h"

#include <cmath>
#include <cstring>
#include <fstream>

#include "src/STD/1/LayerRegistries.h"
#include "src/STD/1/ProtocolLayerTCP.h"
#include "src/STD/1/ProtocolLayerWrapper.h"
#include "tools/cli/Address.h"
#include "xmlpdu/LNServices.h"

namespace brannick::cli {

using namespace brannick::xmlpdu;

namespace {

// The engine's log callback carries no context: one session's trace at a time.
TTraceSink* gTrace = nullptr;
void LogLine(const char* s) {
  if (gTrace) gTrace->Info(s);
}

TSession* SessionOf(PDLMSProtocolContext Context) {
  return static_cast<TSession*>(Context->ReservedForDllUser);
}

void Fail(PDLMSProtocolContext Context, const std::string& message) {
  std::strncpy(Context->CallBackResult, message.c_str(), sizeof Context->CallBackResult - 1);
  Context->CallBackResult[sizeof Context->CallBackResult - 1] = '\0';
}

int32_t Transport(PDLMSProtocolContext Context, const uint8_t* Out, int32_t OutLength, uint8_t* In,
                  int32_t MaxIn, int32_t* InLength) {
  try {
    auto* layers = layers::TCommunicationLayers::Instance();
    auto* mid = layers ? layers->CurrentMidLayer() : nullptr;
    if (!mid) throw Exception("No link");
    std::string in;
    mid->SendReceiveData(Context->ClientId, Context->ServerId,
                         std::string(reinterpret_cast<const char*>(Out), static_cast<size_t>(OutLength)), in);
    if (static_cast<int64_t>(in.size()) > MaxIn) {
      throw Exception(
          Format("Response of %zu octets exceeds the receive buffer of %d octets", in.size(), MaxIn));
    }
    std::memcpy(In, in.data(), in.size());
    *InLength = static_cast<int32_t>(in.size());
    return 0;
  } catch (const std::exception& e) {
    Fail(Context, e.what());
    return 1;
  }
}

int32_t ShortNameOfAttribute(PDLMSProtocolContext Context, const uint8_t* InstanceId, int32_t ClassId,
                             int32_t AttributeId, uint16_t* ShortName) {
  std::string ln(reinterpret_cast<const char*>(InstanceId), 6);
  // The current association object answers at its well-known base name.
  std::optional<uint16_t> base;
  if (ClassId == 12 && ln == std::string("\x00\x00\x28\x00\x00\xFF", 6))
    base = 0xFA00;
  else
    base = SessionOf(Context)->ShortNameOf(ln, ClassId);
  if (!base) {
    Fail(Context, "No shortname found for instance " + TMisc::ByteStrToHexStr(ln));
    return 1;
  }
  *ShortName = static_cast<uint16_t>(*base + (AttributeId - 1) * 8);
  return 0;
}

// Where a class's methods start relative to its base name: the short-name layout of each interface
// class (the first method follows the attributes).
std::optional<int> FirstMethodOffset(int ClassId) {
  static const std::map<int, int> offsets = {{3, 0x28}, {4, 0x38},  {5, 0x48},  {7, 0x58},
                                             {8, 0x60}, {12, 0x20}, {64, 0x30}, {70, 0x20}};
  auto it = offsets.find(ClassId);
  if (it == offsets.end()) return std::nullopt;
  return it->second;
}

int32_t ShortNameOfMethod(PDLMSProtocolContext Context, const uint8_t* InstanceId, int32_t ClassId,
                          int32_t MethodId, uint16_t* ShortName) {
  std::string ln(reinterpret_cast<const char*>(InstanceId), 6);
  std::optional<uint16_t> base;
  if (ClassId == 12 && ln == std::string("\x00\x00\x28\x00\x00\xFF", 6))
    base = 0xFA00;
  else
    base = SessionOf(Context)->ShortNameOf(ln, ClassId);
  auto offset = FirstMethodOffset(ClassId);
  if (!base || !offset) {
    Fail(Context, "No shortname found for instance " + TMisc::ByteStrToHexStr(ln));
    return 1;
  }
  *ShortName = static_cast<uint16_t>(*base + *offset + (MethodId - 1) * 8);
  return 0;
}

int MechanismNumber(const std::string& name) {
  static const std::map<std::string, int> numbers = {{"none", 1}, {"low", 2},    {"md5", 4},  {"sha1", 5},
                                                     {"gmac", 6}, {"sha256", 7}, {"ecdsa", 8}};
  auto it = numbers.find(name);
  if (it == numbers.end()) throw ECliError("Unknown mechanism \"" + name + "\"", 1);
  return it->second;
}

void FillLayer(TProtectionLayer& layer, const std::string& spec) {
  std::string kind = spec, keyInfo;
  if (auto colon = spec.find(':'); colon != std::string::npos) {
    kind = spec.substr(0, colon);
    keyInfo = spec.substr(colon + 1);
  }
  static const std::map<std::string, int> styles = {
      {"glo", 1}, {"ded", 2}, {"general-glo", 3}, {"general-ded", 4}, {"general", 5}};
  static const std::map<std::string, int> keyInfos = {
      {"", 1}, {"identified", 1}, {"wrapped", 2}, {"agreed-opdh", 3}, {"agreed-sum", 4}};
  auto style = styles.find(kind);
  if (style == styles.end()) throw ECliError("Unknown protection \"" + spec + "\"", 1);
  auto info = keyInfos.find(keyInfo);
  if (info == keyInfos.end() || (style->second != 5 && !keyInfo.empty())) {
    throw ECliError("Unknown protection \"" + spec + "\"", 1);
  }
  layer.Kind = 1;
  layer.Style = style->second;
  layer.KeyInfo = style->second == 5 ? info->second : 0;
  layer.Originator = 1;
  layer.ProtectionServices = 3;  // authenticated and encrypted
}

std::string RequestText(const char* element, int classId, const std::string& ln, const char* idElement,
                        int id, const std::string& tail) {
  return Format(
             "<%s><InvokeIdAndPriority Value=\"C1\" /><%s><ClassId Value=\"%04X\" /><InstanceId Value=\"%s\" "
             "/>"
             "<%s Value=\"%02X\" /></%s>",
             element, std::string(idElement) == "MethodId" ? "MethodDescriptor" : "AttributeDescriptor",
             classId & 0xFFFF, TMisc::ByteStrToHexStr(ln).c_str(), idElement, id & 0xFF,
             std::string(idElement) == "MethodId" ? "MethodDescriptor" : "AttributeDescriptor") +
         tail + "</" + element + ">";
}

}  // namespace

std::map<std::string, std::string> ReadKeysFile(const std::string& FileName) {
  std::ifstream in(FileName);
  if (!in) throw ECliError("Cannot open keys file " + FileName, 1);
  std::map<std::string, std::string> keys;
  std::string line;
  int lineNr = 0;
  while (std::getline(in, line)) {
    ++lineNr;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    auto eq = line.find('=');
    if (eq == std::string::npos)
      throw ECliError(Format("%s, line %d: \"Name = HEX\" expected", FileName.c_str(), lineNr), 1);
    std::string name = line.substr(first, eq - first);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
      name.pop_back();
    try {
      keys[name] = TMisc::HexStrToByteStr(line.substr(eq + 1));
    } catch (const std::exception& e) {
      // The message names the line, never its value.
      throw ECliError(Format("%s, line %d: %s", FileName.c_str(), lineNr, e.what()), 1);
    }
  }
  return keys;
}

std::string LogicalNameOctets(const std::string& Text) {
  TMisc::TStringFormat format;
  std::string octets;
  try {
    octets = TMisc::FormattedStrToByteStr(Text, format);
  } catch (const std::exception& e) {
    throw ECliError("Illegal logical name \"" + Text + "\": " + e.what(), 1);
  }
  if (octets.size() != 6) throw ECliError("Illegal logical name \"" + Text + "\"", 1);
  return octets;
}

std::string DottedLogicalName(const std::string& Octets) {
  std::string out;
  for (size_t i = 0; i < Octets.size(); ++i) {
    if (i) out += '.';
    out += std::to_string(static_cast<uint8_t>(Octets[i]));
  }
  return out;
}

TSession::TSession(TSessionOptions Options, TTraceSink* Trace) : FOptions(std::move(Options)), FTrace(Trace) {
  gTrace = Trace;
}

TSession::~TSession() {
  Close();
  gTrace = nullptr;
}

void TSession::FillContext() {
  ClearContext(&FContext);
  FContext.ClientId = FOptions.Client;
  FContext.ServerId = FOptions.Server;
  const bool ciphering = FOptions.Suite >= 0;
  FContext.ApplicationContext = FOptions.ShortNames ? (ciphering ? 2 : 1) : (ciphering ? 4 : 3);
  int mechanism =
      FOptions.Mechanism.empty() ? (FOptions.Password.empty() ? 1 : 2) : MechanismNumber(FOptions.Mechanism);
  FContext.MechanismName = mechanism;
  FSecret = mechanism == 2 ? FOptions.Password : FOptions.Secret;
  if (mechanism == 2 && FSecret.empty()) FSecret = FOptions.Secret;
  FContext.Secret = {static_cast<int32_t>(FSecret.size()), reinterpret_cast<const uint8_t*>(FSecret.data())};
  FContext.HLSChallenge = {static_cast<int32_t>(FOptions.Challenge.size()),
                           reinterpret_cast<const uint8_t*>(FOptions.Challenge.data())};
  FContext.RLRQSupported = 1;
  FContext.Options = FOptions.UseAccess ? 0 : 1;
  if (ciphering) {
    if (FOptions.Suite > 2) throw ECliError("Security suite must be 0, 1 or 2", 1);
    FContext.SecuritySuite = FOptions.Suite + 1;
    auto key = [&](const char* name) -> const uint8_t* {
      auto it = FOptions.Keys.find(name);
      return it == FOptions.Keys.end() ? nullptr : reinterpret_cast<const uint8_t*>(it->second.data());
    };
    FContext.EncryptionKey = key("EncryptionKey");
    FContext.AuthenticationKey = key("AuthenticationKey");
    FContext.MasterKey = key("MasterKey");
    FContext.ClientSystemTitle = key("ClientSystemTitle");
    FContext.ServerSystemTitle = key("ServerSystemTitle");
    FContext.ClientPrivateSigningKey = key("ClientPrivateSigningKey");
    FContext.ClientPublicSigningKey = key("ClientPublicSigningKey");
    FContext.ClientPrivateKeyAgreementKey = key("ClientPrivateKeyAgreementKey");
    FContext.ClientPublicKeyAgreementKey = key("ClientPublicKeyAgreementKey");
    FContext.ServerPublicSigningKey = key("ServerPublicSigningKey");
    FContext.ServerPublicKeyAgreementKey = key("ServerPublicKeyAgreementKey");
    // A key whose length does not fit the suite would make the engine read past it.
    const size_t symmetric = FOptions.Suite == 2 ? 32 : 16;
    for (const char* name : {"EncryptionKey", "AuthenticationKey", "MasterKey"}) {
      auto it = FOptions.Keys.find(name);
      if (it != FOptions.Keys.end() && it->second.size() != symmetric) {
        throw ECliError(
            Format("%s must be %zu octets for security suite %d", name, symmetric, FOptions.Suite), 1);
      }
    }
    for (const char* name : {"ClientSystemTitle", "ServerSystemTitle"}) {
      auto it = FOptions.Keys.find(name);
      if (it != FOptions.Keys.end() && it->second.size() != 8)
        throw ECliError(std::string(name) + " must be 8 octets", 1);
    }
    if (!FContext.MasterKey) FContext.MasterKey = FContext.EncryptionKey;
  }
  size_t slot = 0;
  for (const auto& p : FOptions.Protect) {
    if (slot >= 4) throw ECliError("At most four protections", 1);
    FillLayer(FContext.ProtectionLayers[slot++], p);
  }
  if (FOptions.Sign) {
    if (slot >= 4) throw ECliError("At most four protections", 1);
    auto& layer = FContext.ProtectionLayers[slot++];
    layer.Kind = 2;
    layer.Originator = 1;
    layer.ProtectionServices = 4;
  }
  FContext.UseDedicatedKey = FOptions.DedicatedKey ? 1 : 0;
  FContext.LogStringFunc = LogLine;
  FContext.SendReceiveDataFunc = Transport;
  FContext.GetShortNameOfAttributeFunc = ShortNameOfAttribute;
  FContext.GetShortNameOfMethodFunc = ShortNameOfMethod;
  FContext.ReservedForDllUser = this;
}

void TSession::Connect() {
  if (FConnected) return;
  TIPAddress address = ParseIPAddress(FOptions.Tcp);
  if (address.Error) throw ECliError("Illegal IP address \"" + FOptions.Tcp + "\"", 1);
  if (address.Port < 0) throw ECliError("Server TCP port not specified", 1);
  auto* layers = layers::TCommunicationLayers::Instance();
  if (!layers) throw EAssertionFailed("The communication layers were not created");
  auto& tcp = layers->LowerLayers().TCPClient();
  if (tcp.IsConnected()) tcp.Disconnect();
  tcp.SetIP(address.Address);
  tcp.SetPort(address.Port);
  tcp.SetIPVersion(address.IPv6 ? layers::IPv6 : layers::IPv4);
  tcp.SetDisconnectToConnectDelay(0);
  tcp.SetShowTraffic(FTrace != nullptr);
  tcp.SetResponseTimeout(FOptions.ResponseTimeout);
  tcp.SetConnectTimeout(FOptions.ConnectTimeout);
  auto& wrapper = layers->WRAPPERLayers().WRAPPER(1);
  wrapper.LogProc = nullptr;
  wrapper.SupportingLayer = "TCPClient";
  layers->MidLayerWRAPPER().WRAPPERLayer = &wrapper;
  layers->SetCurrentMidLayer(&layers->MidLayerWRAPPER());
  FillContext();
  try {
    layers->MidLayerWRAPPER().Connect(FOptions.Client, FOptions.Server);
    Check(EstablishAA(&FContext));
  } catch (...) {
    if (FContext.ReservedRef) {
      FContext.RLRQSupported = 0;
      ReleaseAA(&FContext);
    }
    layers->LowerLayers().DisconnectAllChannels();
    throw;
  }
  FConnected = true;
}

void TSession::Close() {
  auto* layers = layers::TCommunicationLayers::Instance();
  if (FContext.ReservedRef) {
    if (ReleaseAA(&FContext) != 0) {
      FContext.RLRQSupported = 0;
      ReleaseAA(&FContext);
    }
  }
  if (layers) {
    try {
      layers->LowerLayers().DisconnectAllChannels();
    } catch (...) {
    }
  }
  FConnected = false;
}

void TSession::Check(int32_t rc) {
  if (rc != 0) throw ECliError(FContext.Result ? FContext.Result : "Unknown failure", 1);
}

std::string TSession::Get(int ClassId, const std::string& LogicalName, int Attribute, int Selector,
                          const std::string& ParametersXml) {
  Connect();
  std::string selection;
  if (Selector >= 0) {
    selection =
        Format("<AccessSelection><AccessSelector Value=\"%02X\" /><AccessParameters>", Selector & 0xFF) +
        ParametersXml + "</AccessParameters></AccessSelection>";
  }
  Check(ReadAttributes(
      &FContext,
      RequestText("GetRequestNormal", ClassId, LogicalName, "AttributeId", Attribute, selection).c_str()));
  std::string answer = FContext.Result;
  auto response = TCOSEMPduBase::MakeAnyFromXml<T_GetResponseNormal>(xmlGetResponseNormal, answer);
  if (auto* error = response->Result()->ValueAs<T_DataAccessResult>()) {
    throw ECliError("DataAccessResult \"" + error->GetString() + "\"", 2);
  }
  return answer;
}

std::string TSession::GetValueXml(int ClassId, const std::string& LogicalName, int Attribute) {
  std::string answer = Get(ClassId, LogicalName, Attribute);
  auto response = TCOSEMPduBase::MakeAnyFromXml<T_GetResponseNormal>(xmlGetResponseNormal, answer);
  auto* data = response->Result()->ValueAs<T_Data>();
  data->XMLId = xmlData;
  return data->ToXMLString();
}

std::string TSession::ReadObjectList() {
  const std::string association("\x00\x00\x28\x00\x00\xFF", 6);
  std::string xml = GetValueXml(FOptions.ShortNames ? 12 : 15, association, 2);
  if (FOptions.ShortNames) LearnShortNames(xml);
  return xml;
}

void TSession::LearnShortNames(const std::string& ObjectListXml) {
  auto data = TCOSEMPduBase::MakeAnyFromXml<T_Data>(xmlData, ObjectListXml);
  auto* array = data->ValueAs<T_Array>();
  if (!array) return;
  for (int i = 0; i < array->ElementCount(); ++i) {
    auto* entry = array->Element(i)->ValueAs<T_Structure>();
    if (!entry || entry->ElementCount() < 4) continue;
    auto* base = entry->Element(0)->ValueAs<T_Integer16>();
    auto* classId = entry->Element(1)->ValueAs<T_Unsigned16>();
    auto* ln = entry->Element(3)->ValueAs<T_OctetString>();
    if (base && classId && ln) FShortNames[{ln->Value, classId->Value}] = static_cast<uint16_t>(base->Value);
  }
}

std::optional<uint16_t> TSession::ShortNameOf(const std::string& LogicalName, int ClassId) const {
  auto it = FShortNames.find({LogicalName, ClassId});
  if (it == FShortNames.end()) return std::nullopt;
  return it->second;
}

std::string TSession::Set(int ClassId, const std::string& LogicalName, int Attribute,
                          const std::string& ValueXml) {
  Connect();
  Check(WriteAttributes(&FContext, RequestText("SetRequestNormal", ClassId, LogicalName, "AttributeId",
                                               Attribute, "<Value>" + ValueXml + "</Value>")
                                       .c_str()));
  return FContext.Result;
}

std::string TSession::Action(int ClassId, const std::string& LogicalName, int Method,
                             const std::string& ParametersXml) {
  Connect();
  std::string tail;
  if (!ParametersXml.empty())
    tail = "<MethodInvocationParameters>" + ParametersXml + "</MethodInvocationParameters>";
  Check(InvokeMethod(
      &FContext, RequestText("ActionRequestNormal", ClassId, LogicalName, "MethodId", Method, tail).c_str(),
      1));
  return FContext.Result;
}

std::string TSession::Apdu(const std::string& Octets) {
  Connect();
  std::string in(262144, '\0');
  int32_t length = 0;
  Check(SendReceiveAPDU(&FContext, reinterpret_cast<const uint8_t*>(Octets.data()),
                        static_cast<int32_t>(Octets.size()), reinterpret_cast<uint8_t*>(in.data()),
                        static_cast<int32_t>(in.size()), &length));
  in.resize(static_cast<size_t>(length));
  return in;
}

// ---------------------------------------------------------------------------------------------
// Values for people

namespace {

const char* UnitSymbol(int unit) {
  static const char* const units[] = {
      "",         "a",   "mo",   "wk",      "d",       "h",      "min",      "s",       "°",    "°C",
      "currency", "m",   "m/s",  "m³",      "m³",      "m³/h",   "m³/h",     "m³/d",    "m³/d", "l",
      "kg",       "N",   "Nm",   "Pa",      "bar",     "J",      "J/h",      "W",       "VA",   "var",
      "Wh",       "VAh", "varh", "A",       "C",       "V",      "V/m",      "F",       "Ω",    "Ωm²/m",
      "Wb",       "T",   "A/m",  "H",       "Hz",      "1/(Wh)", "1/(varh)", "1/(VAh)", "V²h",  "A²h",
      "kg/s",     "S",   "K",    "1/(V²h)", "1/(A²h)", "1/m³",   "%",        "Ah"};
  if (unit >= 0 && unit < static_cast<int>(sizeof units / sizeof units[0])) return units[unit];
  if (unit == 255) return "count";
  return "";
}

std::string DateTimeText(const std::string& o) {
  auto u8 = [&](size_t i) { return static_cast<unsigned>(static_cast<uint8_t>(o[i])); };
  unsigned year = u8(0) * 256 + u8(1);
  auto field = [](unsigned v, const char* unknown, int width) {
    return v == 0xFF || (width == 4 && v == 0xFFFF) ? std::string(unknown) : Format("%0*u", width, v);
  };
  std::string s = field(year, "XXXX", 4) + "-" + field(u8(2), "XX", 2) + "-" + field(u8(3), "XX", 2) + "T" +
                  field(u8(5), "XX", 2) + ":" + field(u8(6), "XX", 2) + ":" + field(u8(7), "XX", 2);
  if (u8(8) != 0xFF) s += Format(".%02u", u8(8));
  int deviation = static_cast<int16_t>(u8(9) * 256 + u8(10));
  if (deviation == static_cast<int16_t>(0x8000)) {
    s += " (deviation not specified)";
  } else {
    // The deviation counts from local time to UTC: the offset of ISO 8601 has the other sign.
    int offset = -deviation;
    s += Format("%c%02d:%02d", offset < 0 ? '-' : '+', std::abs(offset) / 60, std::abs(offset) % 60);
  }
  if (u8(11) != 0xFF) s += Format(" status %02X", u8(11));
  return s;
}

}  // namespace

std::string HumanLine(const std::string& DataXml, const std::string& ScalerUnitXml) {
  auto data = TCOSEMPduBase::MakeAnyFromXml<T_Data>(xmlData, DataXml);
  if (auto* octets = data->ValueAs<T_OctetString>(); octets && data->Tag == 9) {
    if (octets->Value.size() == 12) return DateTimeText(octets->Value);
    if (octets->Value.size() == 6) return DottedLogicalName(octets->Value);
    return "";
  }
  if (auto* dt = data->ValueAs<T_DateTime>()) return DateTimeText(dt->Value);
  if (auto* text = data->ValueAs<T_VisibleString>()) return text->Value;
  double value = 0;
  bool numeric = true;
  switch (data->Tag) {
    case 5:
      value = data->ValueAs<T_Integer32>()->Value;
      break;
    case 6:
      value = data->ValueAs<T_Unsigned32>()->Value;
      break;
    case 15:
      value = data->ValueAs<T_Integer8>()->Value;
      break;
    case 16:
      value = data->ValueAs<T_Integer16>()->Value;
      break;
    case 17:
      value = data->ValueAs<T_Unsigned8>()->Value;
      break;
    case 18:
      value = data->ValueAs<T_Unsigned16>()->Value;
      break;
    case 20:
      value = static_cast<double>(data->ValueAs<T_Integer64>()->Value);
      break;
    case 21:
      value = static_cast<double>(data->ValueAs<T_Unsigned64>()->Value);
      break;
    case 23:
      value = data->ValueAs<T_Float32>()->Value;
      break;
    case 24:
      value = data->ValueAs<T_Float64>()->Value;
      break;
    default:
      numeric = false;
  }
  if (!numeric) return "";
  if (ScalerUnitXml.empty()) return Format("%.10g", value);
  auto su = TCOSEMPduBase::MakeAnyFromXml<T_Data>(xmlData, ScalerUnitXml);
  auto* pair = su->ValueAs<T_Structure>();
  if (!pair || pair->ElementCount() != 2) return Format("%.10g", value);
  auto* scaler = pair->Element(0)->ValueAs<T_Integer8>();
  auto* unit = pair->Element(1)->ValueAs<T_Enum>();
  if (!scaler || !unit) return Format("%.10g", value);
  double scaled = value * std::pow(10.0, scaler->Value);
  int decimals = scaler->Value < 0 ? -scaler->Value : 0;
  std::string symbol = UnitSymbol(unit->Value);
  return Format("%.*f", decimals, scaled) + (symbol.empty() ? "" : " " + symbol);
}

}  // namespace brannick::cli
