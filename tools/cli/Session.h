// A command-line session with one meter: the layers and the engine's context, driven through the
// engine's public C interface exactly as the main window drives it.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DLMSProtocol.h"
#include "tools/cli/Trace.h"

namespace brannick::cli {

struct TSessionOptions {
  std::string Tcp;  // HOST:PORT in the main window's grammar
  int Client = 16;
  int Server = 1;
  bool ShortNames = false;
  std::string Password;
  std::string Mechanism;  // none, low, md5, sha1, gmac, sha256, ecdsa
  std::string Secret;
  int Suite = -1;  // -1: no security material
  // Octets by name: EncryptionKey, AuthenticationKey, MasterKey, ClientSystemTitle, ServerSystemTitle,
  // Client/Server signing and key-agreement keys. Never printed.
  std::map<std::string, std::string> Keys;
  std::vector<std::string> Protect;
  bool Sign = false;
  bool DedicatedKey = false;
  bool UseAccess = false;  // use the Access service when the meter grants it
  int ConnectTimeout = 5000;
  int ResponseTimeout = 5000;
  std::string Challenge;  // fixed HLS challenge (octets); empty: the engine draws one
};

// A failure the user sees as one line, with the process exit status it stands for.
class ECliError : public std::runtime_error {
 public:
  ECliError(const std::string& message, int status) : std::runtime_error(message), Status(status) {}
  int Status;
};

// Reads a keys file: "Name = HEX" lines, '#' comments.
std::map<std::string, std::string> ReadKeysFile(const std::string& FileName);

class TSession {
 public:
  TSession(TSessionOptions Options, TTraceSink* Trace);
  ~TSession();
  TSession(const TSession&) = delete;
  TSession& operator=(const TSession&) = delete;

  void Connect();
  // Releases the association and closes the link; failures are ignored.
  void Close();

  // The response XML of a get; a data-access result fails with status 2.
  std::string Get(int ClassId, const std::string& LogicalName, int Attribute, int Selector = -1,
                  const std::string& ParametersXml = "");
  std::string Set(int ClassId, const std::string& LogicalName, int Attribute, const std::string& ValueXml);
  std::string Action(int ClassId, const std::string& LogicalName, int Method,
                     const std::string& ParametersXml);
  std::string Apdu(const std::string& Octets);

  // The value of an attribute as the XML of its data (the "Data" element).
  std::string GetValueXml(int ClassId, const std::string& LogicalName, int Attribute);
  // Reads the object list of the current association (its XML as a "Data" element).
  std::string ReadObjectList();

  bool ShortNames() const { return FOptions.ShortNames; }
  // Short names of the SN object list, by logical name and class.
  void LearnShortNames(const std::string& ObjectListXml);
  std::optional<uint16_t> ShortNameOf(const std::string& LogicalName, int ClassId) const;

 private:
  void Check(int32_t rc);
  void FillContext();

  TSessionOptions FOptions;
  TTraceSink* FTrace;
  TDLMSProtocolContext FContext{};
  std::string FSecret;
  bool FConnected = false;
  std::map<std::pair<std::string, int>, uint16_t> FShortNames;
};

// Splits a dotted or hexadecimal logical name into its six octets.
std::string LogicalNameOctets(const std::string& Text);
std::string DottedLogicalName(const std::string& Octets);

// One line a person reads for a value: a date-time in ISO 8601, a logical name dotted, a number
// with its scaler and unit applied when they are known.
std::string HumanLine(const std::string& DataXml, const std::string& ScalerUnitXml = "");

}  // namespace brannick::cli
