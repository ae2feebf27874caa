#include "tools/cli/Commands.h"

#include <fstream>
#include <ostream>

#include "src/STD/1/ProtocolLayer.h"
#include "tools/cli/Catalog.h"
#include "xmlpdu/Acse.h"

namespace brannick::cli {

using namespace brannick::xmlpdu;

std::string ObjectTable(const std::string& ObjectListXml, bool ShortNames) {
  auto data = TCOSEMPduBase::MakeAnyFromXml<T_Data>(xmlData, ObjectListXml);
  auto* array = data->ValueAs<T_Array>();
  if (!array) throw ECliError("The object list is not an array", 1);
  std::string out = ShortNames ? Format("%-6s ", "base") : "";
  out += Format("%-20s %5s %3s  %-24s %s\n", "logical name", "class", "ver", "class name", "description");
  for (int i = 0; i < array->ElementCount(); ++i) {
    auto* entry = array->Element(i)->ValueAs<T_Structure>();
    if (!entry || entry->ElementCount() < (ShortNames ? 4 : 3)) continue;
    const int first = ShortNames ? 1 : 0;
    auto* classId = entry->Element(first)->ValueAs<T_Unsigned16>();
    auto* version = entry->Element(first + 1)->ValueAs<T_Unsigned8>();
    auto* ln = entry->Element(first + 2)->ValueAs<T_OctetString>();
    if (!classId || !version || !ln) continue;
    if (ShortNames) {
      auto* base = entry->Element(0)->ValueAs<T_Integer16>();
      out += Format("%04X   ", base ? static_cast<uint16_t>(base->Value) : 0);
    }
    out += Format("%-20s %5u %3u  %-24s %s\n", DottedLogicalName(ln->Value).c_str(), classId->Value,
                  version->Value, ClassName(classId->Value, version->Value).c_str(),
                  ObjectDescription(ln->Value).c_str());
  }
  return out;
}

namespace {

bool LooksLikeXml(const std::string& s) {
  auto first = s.find_first_not_of(" \t\r\n");
  return first != std::string::npos && s[first] == '<';
}

std::string ApduXml(const std::string& octets) {
  return TCOSEMPduBase::MakeAnyFromPdu<T_COSEMpdu>(xmlIgnore, octets)->ToXMLString();
}

int Run(TCommandOptions& o, TSession& session, std::ostream& Out) {
  if (o.Command == "objects") {
    std::string xml = session.ReadObjectList();
    Out << ObjectTable(xml, o.Session.ShortNames);
    if (!o.SaveFile.empty()) {
      std::ofstream f(o.SaveFile, std::ios::binary);
      if (!f) throw ECliError("Cannot write " + o.SaveFile, 1);
      f << xml;
      if (!f) throw ECliError("Cannot write " + o.SaveFile, 1);
    }
    return 0;
  }
  const std::string ln = o.Command == "apdu" ? std::string() : LogicalNameOctets(o.LogicalName);
  if (o.Session.ShortNames && o.Command != "apdu") session.ReadObjectList();
  if (o.Command == "get") {
    std::string answer = session.Get(o.ClassId, ln, o.Id, o.Selector, o.Parameters);
    Out << answer;
    auto response = TCOSEMPduBase::MakeAnyFromXml<T_GetResponseNormal>(xmlGetResponseNormal, answer);
    auto* value = response->Result()->ValueAs<T_Data>();
    value->XMLId = xmlData;
    std::string scalerUnit;
    // A register's value reads better with its scaler and unit applied.
    if ((o.ClassId == 3 || o.ClassId == 4 || o.ClassId == 5) && o.Id == 2 && o.Selector < 0) {
      try {
        scalerUnit = session.GetValueXml(o.ClassId, ln, 3);
      } catch (const ECliError&) {
      }
    }
    std::string human = HumanLine(value->ToXMLString(), scalerUnit);
    if (!human.empty()) Out << "= " << human << '\n';
    return 0;
  }
  if (o.Command == "set") {
    Out << session.Set(o.ClassId, ln, o.Id, o.Parameters);
    return 0;
  }
  if (o.Command == "action") {
    Out << session.Action(o.ClassId, ln, o.Id, o.Parameters);
    return 0;
  }
  // apdu
  std::string octets;
  if (LooksLikeXml(o.ApduText)) {
    TCOSEMPduBase::MakeAnyFromXml<T_COSEMpdu>(xmlIgnore, o.ApduText)->EncodeToPduStr(octets);
  } else {
    octets = TMisc::HexStrToByteStr(o.ApduText);
  }
  Out << ApduXml(session.Apdu(octets));
  return 0;
}

}  // namespace

int RunSessionCommand(TCommandOptions Options, const std::string& KeysFile,
                      const std::vector<std::string>& KeyOptions, std::ostream& Out, std::ostream& Err) {
  std::unique_ptr<TTraceSink> trace;
  if (Options.Trace) {
    trace = std::make_unique<TTraceSink>(stderr);
    layers::SetTrafficSink(trace.get());
  }
  int status = 1;
  try {
    if (!KeysFile.empty()) Options.Session.Keys = ReadKeysFile(KeysFile);
    for (const auto& k : KeyOptions) {
      auto eq = k.find('=');
      if (eq == std::string::npos) throw ECliError("--key expects Name=HEX", 1);
      try {
        Options.Session.Keys[k.substr(0, eq)] = TMisc::HexStrToByteStr(k.substr(eq + 1));
      } catch (const std::exception& e) {
        throw ECliError("--key " + k.substr(0, eq) + ": " + e.what(), 1);
      }
    }
    if (Options.Session.Tcp.empty()) throw ECliError("No meter given: --tcp HOST:PORT", 1);
    TSession session(Options.Session, trace.get());
    status = Run(Options, session, Out);
    session.Close();
  } catch (const ECliError& e) {
    Err << e.what() << '\n';
    status = e.Status;
  } catch (const EXMLError& e) {
    Err << Format("%s (line %d, column %d)", e.what(), e.PosY, e.PosX + 1) << '\n';
    status = 1;
  } catch (const std::exception& e) {
    Err << e.what() << '\n';
    status = 1;
  }
  Out.flush();
  layers::SetTrafficSink(nullptr);
  return status;
}

}  // namespace brannick::cli
