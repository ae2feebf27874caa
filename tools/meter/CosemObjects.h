// The simulated meter's COSEM objects: a small generic object with stored attribute values, the
// interface classes whose attributes are computed (clock, association, profile generic), and the
// model that holds them all and finds them by logical name or short name.
#pragma once

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/meter/CosemData.h"
#include "tools/meter/MeterConfig.h"

namespace brannick::meter {

using data::DataPtr;
using xmlpdu::T_Data;

class TMeterModel;

// Data-access and action results the objects give (their values on the line).
enum TAccessResult : int {
  arSuccess = 0,
  arHardwareFault = 1,
  arTemporaryFailure = 2,
  arReadWriteDenied = 3,
  arObjectUndefined = 4,
  arObjectClassInconsistent = 9,
  arObjectUnavailable = 11,
  arTypeUnmatched = 12,
  arScopeOfAccessViolated = 13,
  arOtherReason = 250,
};

// What an object may learn about the association that asks.
struct TAccessContext {
  const TClientConfig* Client = nullptr;
  const TMeterModel* Model = nullptr;
  // Runs the meter's side of high-level authentication pass 3/4: checks the client's f(StoC) and
  // gives f(CtoS); false when the client's reply is wrong.
  std::function<bool(const std::string& clientReply, std::string& meterReply)> HlsReply;
};

struct TSelection {
  int Selector = 0;
  const T_Data* Parameters = nullptr;
};

class TCosemObject {
 public:
  TCosemObject(uint16_t classId, uint8_t version, const std::string& logicalName, int attributeCount,
               int methodCount, int firstMethodOffset);
  virtual ~TCosemObject() = default;

  const uint16_t ClassId;
  const uint8_t Version;
  const std::string LogicalName;
  const int AttributeCount;
  const int MethodCount;
  // Where the methods begin in the short-name space, relative to the base name.
  const int FirstMethodOffset;
  // The base name under short-name referencing; -1 when the object has none.
  int BaseName = -1;

  virtual int Get(int attribute, const TSelection* selection, TAccessContext& ctx, DataPtr& value);
  virtual int Set(int attribute, const T_Data& value, TAccessContext& ctx);
  virtual int Action(int method, const T_Data* parameters, TAccessContext& ctx, DataPtr& returned);
  virtual bool SupportsSelection(int attribute) const { return false; }
  bool Writable(int attribute) const { return FWritable.count(attribute) > 0; }
  // Methods every authenticated client may invoke, whatever its access level.
  virtual bool MethodAlwaysAllowed(int method) const { return false; }

  // Stored attributes; attribute 1 is the logical name and is always there.
  void Store(int attribute, DataPtr value, bool writable = false);
  const T_Data* Stored(int attribute) const;

 protected:
  std::map<int, DataPtr> FValues;
  std::set<int> FWritable;
};

// The meter's objects and its clock. Connections share one model; they take Lock for each request.
class TMeterModel {
 public:
  explicit TMeterModel(const TMeterConfig& config);

  std::mutex Lock;
  const TMeterConfig& Config;

  const std::vector<std::unique_ptr<TCosemObject>>& Objects() const { return FObjects; }
  TCosemObject* FindLN(const std::string& logicalName) const;
  // The object whose short-name range holds shortName, with the attribute (> 0) or the method
  // (< 0, negated) that it names; null when none.
  TCosemObject* FindShortName(int shortName, int& member) const;

  // The meter's time: the system's UTC time plus the offset that setting the clock leaves.
  std::time_t Now() const { return std::time(nullptr) + ClockOffset; }
  int64_t ClockOffset = 0;

 private:
  TCosemObject& Add(std::unique_ptr<TCosemObject> object);
  std::vector<std::unique_ptr<TCosemObject>> FObjects;
  std::unordered_map<std::string, TCosemObject*> FByName;
  std::map<int, TCosemObject*> FByBaseName;
};

// The logical name of an OBIS code given as six numbers.
std::string LN(int a, int b, int c, int d, int e, int f);

}  // namespace brannick::meter
