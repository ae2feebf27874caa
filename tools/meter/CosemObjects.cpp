#include "tools/meter/CosemObjects.h"

#include <algorithm>

namespace brannick::meter {

using namespace data;

std::string LN(int a, int b, int c, int d, int e, int f) {
  return {static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
          static_cast<char>(d), static_cast<char>(e), static_cast<char>(f)};
}

// ---------------------------------------------------------------------------------------------
// The generic object

TCosemObject::TCosemObject(uint16_t classId, uint8_t version, const std::string& logicalName,
                           int attributeCount, int methodCount, int firstMethodOffset)
    : ClassId(classId),
      Version(version),
      LogicalName(logicalName),
      AttributeCount(attributeCount),
      MethodCount(methodCount),
      FirstMethodOffset(firstMethodOffset) {
  Store(1, Octets(logicalName));
}

void TCosemObject::Store(int attribute, DataPtr value, bool writable) {
  FValues[attribute] = std::move(value);
  if (writable) FWritable.insert(attribute);
}

const T_Data* TCosemObject::Stored(int attribute) const {
  auto it = FValues.find(attribute);
  return it == FValues.end() ? nullptr : it->second.get();
}

int TCosemObject::Get(int attribute, const TSelection* selection, TAccessContext&, DataPtr& value) {
  if (selection && !SupportsSelection(attribute)) return arOtherReason;
  const T_Data* v = Stored(attribute);
  if (!v) return arObjectUnavailable;
  value = Clone(*v);
  return arSuccess;
}

int TCosemObject::Set(int attribute, const T_Data& value, TAccessContext&) {
  auto it = FValues.find(attribute);
  if (it == FValues.end()) return arObjectUnavailable;
  // A value keeps its type: a client cannot turn a register value into a string.
  if (Tag(*it->second) != Tag(value)) return arTypeUnmatched;
  it->second = Clone(value);
  return arSuccess;
}

int TCosemObject::Action(int, const T_Data*, TAccessContext&, DataPtr&) {
  return arObjectUnavailable;
}

namespace {

// ---------------------------------------------------------------------------------------------
// Registers: reset sets the value to zero of its own type.

DataPtr ZeroLike(const T_Data& v) {
  switch (Tag(v)) {
    case 5:
      return I32(0);
    case 6:
      return U32(0);
    case 16:
      return I16(0);
    case 18:
      return U16(0);
    case 20:
      return I64(0);
    case 21:
      return U64(0);
    default:
      return Clone(v);
  }
}

class TRegister : public TCosemObject {
 public:
  // Register (3), extended register (4) or demand register (5).
  TRegister(uint16_t classId, const std::string& ln, DataPtr value, int8_t scaler, uint8_t unit,
            std::time_t now)
      : TCosemObject(classId, 0, ln,
                     classId == 3   ? 3
                     : classId == 4 ? 5
                                    : 9,
                     classId == 5 ? 2 : 1,
                     classId == 3   ? 0x28
                     : classId == 4 ? 0x38
                                    : 0x48) {
    std::vector<DataPtr> su;
    su.push_back(I8(scaler));
    su.push_back(Enum(unit));
    if (classId == 5) {
      Store(2, Clone(*value));
      Store(3, std::move(value));
      Store(4, Struct(std::move(su)));
      Store(5, U8(0));
      Store(6, Octets(DateTimeOctets(now)));
      Store(7, Octets(DateTimeOctets(now - now % 900)));
      Store(8, U32(900), true);
      Store(9, U16(1), true);
    } else {
      Store(2, std::move(value), true);
      Store(3, Struct(std::move(su)));
      if (classId == 4) {
        Store(4, U8(0));
        Store(5, Octets(DateTimeOctets(now)));
      }
    }
  }
  int Action(int method, const T_Data*, TAccessContext&, DataPtr&) override {
    if (method == 1) {
      // reset
      int attr = ClassId == 5 ? 2 : 2;
      FValues[attr] = ZeroLike(*FValues[attr]);
      return arSuccess;
    }
    if (method == 2 && ClassId == 5) {
      // next_period: the current average becomes the last one
      FValues[3] = Clone(*FValues[2]);
      return arSuccess;
    }
    return arObjectUnavailable;
  }
};

// ---------------------------------------------------------------------------------------------
// Clock

class TClock : public TCosemObject {
 public:
  explicit TClock(TMeterModel& model)
      : TCosemObject(8, 0, LN(0, 0, 1, 0, 0, 255), 9, 6, 0x60), FModel(model) {
    Store(3, I16(0), true);
    Store(4, U8(0));
    Store(5, Octets(std::string("\xFF\xFF\x03\xFE\x07\x02\x00\x00\x00\x80\x00\xFF", 12)), true);
    Store(6, Octets(std::string("\xFF\xFF\x0A\xFE\x07\x03\x00\x00\x00\x80\x00\xFF", 12)), true);
    Store(7, I8(60), true);
    Store(8, Bool(false), true);
    Store(9, Enum(1));
    FWritable.insert(2);
  }
  int Get(int attribute, const TSelection* selection, TAccessContext& ctx, DataPtr& value) override {
    if (attribute == 2 && !selection) {
      value = Octets(DateTimeOctets(FModel.Now()));
      return arSuccess;
    }
    return TCosemObject::Get(attribute, selection, ctx, value);
  }
  int Set(int attribute, const T_Data& value, TAccessContext& ctx) override {
    if (attribute != 2) return TCosemObject::Set(attribute, value, ctx);
    auto octets = OctetsOf(value);
    if (!octets || Tag(value) != 9) return arTypeUnmatched;
    auto t = DateTimeToTime(*octets);
    if (!t) return arOtherReason;
    FModel.ClockOffset = *t - std::time(nullptr);
    return arSuccess;
  }
  int Action(int method, const T_Data* parameters, TAccessContext&, DataPtr&) override {
    std::time_t now = FModel.Now();
    switch (method) {
      case 1:  // adjust_to_quarter
      case 2:  // adjust_to_measuring_period
        Adjust(((now + 450) / 900) * 900 - now);
        return arSuccess;
      case 3:  // adjust_to_minute
        Adjust(((now + 30) / 60) * 60 - now);
        return arSuccess;
      case 4:  // adjust_to_preset_time
        if (FPreset == 0) return arTemporaryFailure;
        Adjust(FPreset - now);
        FPreset = 0;
        return arSuccess;
      case 5: {  // preset_adjusting_time: {preset_time, validity_interval_start, validity_interval_end}
        auto items = parameters ? Elements(*parameters) : std::vector<const T_Data*>{};
        if (items.size() != 3) return arTypeUnmatched;
        auto octets = OctetsOf(*items[0]);
        auto t = octets ? DateTimeToTime(*octets) : std::nullopt;
        if (!t) return arOtherReason;
        FPreset = *t;
        return arSuccess;
      }
      case 6: {  // shift_time: seconds, -900 to 900
        auto shift = parameters ? Integer(*parameters) : std::nullopt;
        if (!shift || Tag(*parameters) != 16) return arTypeUnmatched;
        if (*shift < -900 || *shift > 900) return arOtherReason;
        Adjust(*shift);
        return arSuccess;
      }
      default:
        return arObjectUnavailable;
    }
  }

 private:
  void Adjust(int64_t seconds) { FModel.ClockOffset += seconds; }
  TMeterModel& FModel;
  std::time_t FPreset = 0;
};

// ---------------------------------------------------------------------------------------------
// Association LN and SN

DataPtr ObjectListEntryLN(const TCosemObject& o, const TClientConfig& client) {
  std::vector<DataPtr> attrs;
  for (int a = 1; a <= o.AttributeCount; ++a) {
    int mode = 1;
    // The secret of an association is never readable.
    if (o.ClassId == 15 && a == 7)
      mode = client.Access == TAccessLevel::ReadWrite ? 2 : 0;
    else if (client.Access == TAccessLevel::ReadWrite && o.Writable(a))
      mode = 3;
    std::vector<DataPtr> item;
    item.push_back(I8(static_cast<int8_t>(a)));
    item.push_back(Enum(static_cast<uint8_t>(mode)));
    if (o.SupportsSelection(a)) {
      std::vector<DataPtr> selectors;
      selectors.push_back(I8(1));
      selectors.push_back(I8(2));
      item.push_back(Array(std::move(selectors)));
    } else {
      item.push_back(Null());
    }
    attrs.push_back(Struct(std::move(item)));
  }
  std::vector<DataPtr> methods;
  for (int m = 1; m <= o.MethodCount; ++m) {
    bool allowed = client.Access == TAccessLevel::ReadWrite || o.MethodAlwaysAllowed(m);
    std::vector<DataPtr> item;
    item.push_back(I8(static_cast<int8_t>(m)));
    item.push_back(Enum(allowed ? 1 : 0));
    methods.push_back(Struct(std::move(item)));
  }
  std::vector<DataPtr> rights;
  rights.push_back(Array(std::move(attrs)));
  rights.push_back(Array(std::move(methods)));
  std::vector<DataPtr> entry;
  entry.push_back(U16(o.ClassId));
  entry.push_back(U8(o.Version));
  entry.push_back(Octets(o.LogicalName));
  entry.push_back(Struct(std::move(rights)));
  return Struct(std::move(entry));
}

class TAssociation : public TCosemObject {
 public:
  // Association LN (15) or SN (12).
  TAssociation(bool shortNames, const TMeterModel& model)
      : TCosemObject(shortNames ? 12 : 15, shortNames ? 2 : 1, LN(0, 0, 40, 0, 0, 255), shortNames ? 4 : 9,
                     shortNames ? 8 : 2, 0x20),
        FModel(model) {}

  bool MethodAlwaysAllowed(int method) const override { return method == ReplyMethod(); }

  int Get(int attribute, const TSelection* selection, TAccessContext& ctx, DataPtr& value) override {
    if (selection) return arOtherReason;
    const TClientConfig& client = *ctx.Client;
    const bool sn = ClassId == 12;
    if (attribute == 2) {
      std::vector<DataPtr> list;
      for (const auto& o : FModel.Objects()) {
        if (sn) {
          // An association shows the objects of its own kind of referencing only.
          if (o->ClassId == 15 || o->BaseName < 0) continue;
          std::vector<DataPtr> entry;
          entry.push_back(I16(static_cast<int16_t>(o->BaseName)));
          entry.push_back(U16(o->ClassId));
          entry.push_back(U8(o->Version));
          entry.push_back(Octets(o->LogicalName));
          list.push_back(Struct(std::move(entry)));
        } else {
          if (o->ClassId == 12) continue;
          list.push_back(ObjectListEntryLN(*o, client));
        }
      }
      value = Array(std::move(list));
      return arSuccess;
    }
    if (sn) {
      if (attribute == 1) return TCosemObject::Get(attribute, selection, ctx, value);
      if (attribute == 3) {
        value = Array({});
        return arSuccess;
      }
      if (attribute == 4) {
        value = Octets(LN(0, 0, 43, 0, 0, 255));
        return arSuccess;
      }
      return arObjectUnavailable;
    }
    switch (attribute) {
      case 1:
        return TCosemObject::Get(attribute, selection, ctx, value);
      case 3: {  // associated_partners_id
        std::vector<DataPtr> ids;
        ids.push_back(I8(static_cast<int8_t>(client.Address)));
        ids.push_back(U16(1));
        value = Struct(std::move(ids));
        return arSuccess;
      }
      case 4: {  // application_context_name as the seven numbers of its identifier
        std::vector<DataPtr> arcs;
        for (int v : {2, 16, 756, 5, 8, 1, client.Ciphering ? 3 : 1})
          arcs.push_back(v > 255 ? U16(static_cast<uint16_t>(v)) : U8(static_cast<uint8_t>(v)));
        value = Struct(std::move(arcs));
        return arSuccess;
      }
      case 5: {  // xDLMS_context_info
        std::vector<DataPtr> info;
        auto conformance = CreateVariant<T_Data>(xmlpdu::xmlBitString);
        static_cast<xmlpdu::T_BitString*>(conformance->Value.get())->Value = client.Conformance;
        info.push_back(std::move(conformance));
        info.push_back(U16(static_cast<uint16_t>(client.MaxPduSize)));
        info.push_back(U16(static_cast<uint16_t>(client.MaxPduSize)));
        info.push_back(U8(6));
        info.push_back(I8(0));
        info.push_back(Octets(""));
        value = Struct(std::move(info));
        return arSuccess;
      }
      case 6: {
        std::vector<DataPtr> arcs;
        for (int v : {2, 16, 756, 5, 8, 2, MechanismId(client.Mechanism)})
          arcs.push_back(v > 255 ? U16(static_cast<uint16_t>(v)) : U8(static_cast<uint8_t>(v)));
        value = Struct(std::move(arcs));
        return arSuccess;
      }
      case 7:
        return arReadWriteDenied;
      case 8:
        value = Enum(2);  // associated
        return arSuccess;
      case 9:
        value = Octets(LN(0, 0, 43, 0, 0, 255));
        return arSuccess;
      default:
        return arObjectUnavailable;
    }
  }

  int Set(int, const T_Data&, TAccessContext&) override { return arReadWriteDenied; }

  int Action(int method, const T_Data* parameters, TAccessContext& ctx, DataPtr& returned) override {
    if (method != ReplyMethod()) return arReadWriteDenied;
    auto reply = parameters ? OctetsOf(*parameters) : std::nullopt;
    if (!reply || Tag(*parameters) != 9) return arTypeUnmatched;
    std::string mine;
    if (!ctx.HlsReply || !ctx.HlsReply(*reply, mine)) return arReadWriteDenied;
    returned = Octets(mine);
    return arSuccess;
  }

 private:
  int ReplyMethod() const { return ClassId == 12 ? 8 : 1; }
  const TMeterModel& FModel;
};

// ---------------------------------------------------------------------------------------------
// Profile generic: a buffer of N entries 15 minutes apart, captured from the clock and two
// registers, ending at the quarter hour before the model was made.

class TProfile : public TCosemObject {
 public:
  struct TColumn {
    uint16_t ClassId;
    std::string LogicalName;
    int8_t Attribute;
  };

  TProfile(int entries, std::time_t now) : TCosemObject(7, 1, LN(1, 0, 99, 1, 0, 255), 8, 2, 0x58) {
    FColumns = {
        {8, LN(0, 0, 1, 0, 0, 255), 2}, {3, LN(1, 0, 1, 8, 0, 255), 2}, {3, LN(1, 0, 2, 8, 0, 255), 2}};
    FEnd = now - now % 900;
    FEntries = entries;
    std::vector<DataPtr> capture;
    for (const auto& c : FColumns)
      capture.push_back(ColumnData(c));
    Store(3, Array(std::move(capture)));
    Store(4, U32(900), true);
    Store(5, Enum(1));
    std::vector<DataPtr> none;
    none.push_back(U16(0));
    none.push_back(Octets(std::string(6, '\0')));
    none.push_back(I8(0));
    none.push_back(U16(0));
    Store(6, Struct(std::move(none)));
    Store(8, U32(static_cast<uint32_t>(entries)));
  }

  // The register values of the newest entry: the registers start from them.
  static uint32_t ImportAt(int i) { return 100000u + static_cast<uint32_t>(i) * 25u; }
  static uint32_t ExportAt(int i) { return 5000u + static_cast<uint32_t>(i) * 3u; }

  bool SupportsSelection(int attribute) const override { return attribute == 2; }

  int Get(int attribute, const TSelection* selection, TAccessContext& ctx, DataPtr& value) override {
    if (attribute == 7) {
      value = U32(static_cast<uint32_t>(FEntries));
      return arSuccess;
    }
    if (attribute != 2) return TCosemObject::Get(attribute, selection, ctx, value);
    int first = 1, last = FEntries;
    size_t firstColumn = 0, lastColumn = FColumns.size() - 1;
    if (selection) {
      if (!selection->Parameters) return arOtherReason;
      auto p = Elements(*selection->Parameters);
      if (selection->Selector == 1) {
        // range_descriptor: restricting object, from, to, selected values
        if (p.size() != 4) return arOtherReason;
        auto from = OctetsOf(*p[1]);
        auto to = OctetsOf(*p[2]);
        auto fromTime = from ? data::DateTimeToTime(*from) : std::nullopt;
        auto toTime = to ? data::DateTimeToTime(*to) : std::nullopt;
        if (!fromTime || !toTime) return arOtherReason;
        first = FEntries + 1;
        last = 0;
        for (int i = 1; i <= FEntries; ++i) {
          std::time_t t = EntryTime(i);
          if (t >= *fromTime && t <= *toTime) {
            first = std::min(first, i);
            last = std::max(last, i);
          }
        }
        auto selected = Elements(*p[3]);
        if (!selected.empty()) {
          // Only a contiguous run of capture objects is offered.
          int lo = -1, hi = -1;
          for (const auto* s : selected) {
            int k = ColumnOf(*s);
            if (k < 0) return arOtherReason;
            lo = lo < 0 ? k : std::min(lo, k);
            hi = std::max(hi, k);
          }
          firstColumn = static_cast<size_t>(lo);
          lastColumn = static_cast<size_t>(hi);
        }
      } else if (selection->Selector == 2) {
        // entry_descriptor: from_entry, to_entry, from_selected_value, to_selected_value
        if (p.size() != 4) return arOtherReason;
        auto fe = Integer(*p[0]), te = Integer(*p[1]), fv = Integer(*p[2]), tv = Integer(*p[3]);
        if (!fe || !te || !fv || !tv) return arOtherReason;
        first = static_cast<int>(std::max<int64_t>(1, *fe));
        last = *te == 0 ? FEntries : static_cast<int>(std::min<int64_t>(FEntries, *te));
        if (*fv > 1) firstColumn = static_cast<size_t>(*fv - 1);
        if (*tv != 0) lastColumn = std::min(lastColumn, static_cast<size_t>(*tv - 1));
        if (firstColumn > lastColumn) return arOtherReason;
      } else {
        return arOtherReason;
      }
    }
    std::vector<DataPtr> rows;
    for (int i = first; i <= last; ++i) {
      std::vector<DataPtr> row;
      for (size_t k = firstColumn; k <= lastColumn; ++k) {
        if (k == 0)
          row.push_back(Octets(DateTimeOctets(EntryTime(i))));
        else
          row.push_back(U32(k == 1 ? ImportAt(i) : ExportAt(i)));
      }
      rows.push_back(Struct(std::move(row)));
    }
    value = Array(std::move(rows));
    return arSuccess;
  }

  int Action(int method, const T_Data*, TAccessContext&, DataPtr&) override {
    if (method == 1) {
      FEntries = 0;
      return arSuccess;
    }
    if (method == 2) {
      ++FEntries;
      FEnd += 900;
      return arSuccess;
    }
    return arObjectUnavailable;
  }

 private:
  static DataPtr ColumnData(const TColumn& c) {
    std::vector<DataPtr> d;
    d.push_back(U16(c.ClassId));
    d.push_back(Octets(c.LogicalName));
    d.push_back(I8(c.Attribute));
    d.push_back(U16(0));
    return Struct(std::move(d));
  }
  int ColumnOf(const T_Data& def) const {
    auto e = Elements(def);
    if (e.size() < 3) return -1;
    auto cls = Integer(*e[0]);
    auto ln = OctetsOf(*e[1]);
    auto attr = Integer(*e[2]);
    for (size_t k = 0; k < FColumns.size(); ++k) {
      if (cls && ln && attr && *cls == FColumns[k].ClassId && *ln == FColumns[k].LogicalName &&
          *attr == FColumns[k].Attribute)
        return static_cast<int>(k);
    }
    return -1;
  }
  // Entry i (1 = oldest).
  std::time_t EntryTime(int i) const { return FEnd - static_cast<std::time_t>(FEntries - i) * 900; }

  std::vector<TColumn> FColumns;
  std::time_t FEnd;
  int FEntries;
};

// ---------------------------------------------------------------------------------------------
// Disconnect control: remote_disconnect and remote_reconnect switch the output.

class TDisconnectControl : public TCosemObject {
 public:
  TDisconnectControl() : TCosemObject(70, 0, LN(0, 0, 96, 3, 10, 255), 4, 2, 0x20) {
    Store(2, Bool(true));
    Store(3, Enum(1));
    Store(4, Enum(1), true);
  }
  int Action(int method, const T_Data*, TAccessContext&, DataPtr&) override {
    if (method != 1 && method != 2) return arObjectUnavailable;
    Store(2, Bool(method == 2));
    Store(3, Enum(method == 2 ? 1 : 0));
    return arSuccess;
  }
};

// Security setup: shows the association's suite and titles; keys never leave the meter.
class TSecuritySetup : public TCosemObject {
 public:
  explicit TSecuritySetup(const std::string& serverTitle)
      : TCosemObject(64, 1, LN(0, 0, 43, 0, 0, 255), 6, 8, 0x30), FServerTitle(serverTitle) {
    Store(6, Array({}));
  }
  int Get(int attribute, const TSelection* selection, TAccessContext& ctx, DataPtr& value) override {
    switch (attribute) {
      case 2:
        value = Enum(ctx.Client->Policy);
        return arSuccess;
      case 3:
        value = Enum(static_cast<uint8_t>(ctx.Client->SecuritySuite));
        return arSuccess;
      case 4:
        value = Octets(ctx.Client->ClientSystemTitle);
        return arSuccess;
      case 5:
        value = Octets(FServerTitle);
        return arSuccess;
      default:
        return TCosemObject::Get(attribute, selection, ctx, value);
    }
  }
  int Action(int, const T_Data*, TAccessContext&, DataPtr&) override { return arReadWriteDenied; }

 private:
  std::string FServerTitle;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The model

TMeterModel::TMeterModel(const TMeterConfig& config) : Config(config) {
  const std::time_t now = Now();
  Add(std::make_unique<TAssociation>(false, *this));
  Add(std::make_unique<TAssociation>(true, *this)).BaseName = 0xFA00;
  Add(std::make_unique<TClock>(*this));

  auto data = [&](const std::string& ln, DataPtr v, bool writable) -> TCosemObject& {
    auto o = std::make_unique<TCosemObject>(1, 0, ln, 2, 0, 0);
    o->Store(2, std::move(v), writable);
    return Add(std::move(o));
  };
  data(LN(0, 0, 96, 1, 0, 255), Visible(config.SerialNumber), false);
  data(LN(0, 0, 42, 0, 0, 255), Octets(config.LogicalDeviceName), false);
  data(LN(0, 0, 96, 1, 1, 255), Visible("brannick-meter"), false);
  data(LN(0, 0, 96, 14, 0, 255), U8(1), true);

  const int last = config.ProfileEntries;
  Add(std::make_unique<TRegister>(3, LN(1, 0, 1, 8, 0, 255), U32(TProfile::ImportAt(last)), 0, 30, now));
  Add(std::make_unique<TRegister>(3, LN(1, 0, 2, 8, 0, 255), U32(TProfile::ExportAt(last)), 0, 30, now));
  Add(std::make_unique<TRegister>(3, LN(1, 0, 32, 7, 0, 255), U16(2301), -1, 35, now));
  Add(std::make_unique<TRegister>(3, LN(1, 0, 31, 7, 0, 255), I32(1520), -3, 33, now));
  Add(std::make_unique<TRegister>(4, LN(1, 0, 1, 6, 0, 255), U32(4200), 0, 27, now));
  Add(std::make_unique<TRegister>(5, LN(1, 0, 1, 4, 0, 255), U32(1800), 0, 27, now));
  Add(std::make_unique<TProfile>(config.ProfileEntries, now));
  Add(std::make_unique<TSecuritySetup>(config.SystemTitle));
  Add(std::make_unique<TDisconnectControl>());

  auto hdlc = std::make_unique<TCosemObject>(23, 1, LN(0, 0, 22, 0, 0, 255), 9, 0, 0);
  hdlc->Store(2, Enum(5), true);
  hdlc->Store(3, U8(1), true);
  hdlc->Store(4, U8(1), true);
  hdlc->Store(5, U16(128), true);
  hdlc->Store(6, U16(128), true);
  hdlc->Store(7, U16(25), true);
  hdlc->Store(8, U16(120), true);
  hdlc->Store(9, U16(16), true);
  Add(std::move(hdlc));

  // Further objects for large object lists: data objects 0.128.96.1.x.y (manufacturer range).
  for (int i = 0; i < config.ExtraObjects; ++i)
    data(LN(0, 128, 96, 1 + i / 65536, (i / 256) % 256, i % 256), U32(static_cast<uint32_t>(i)), false);

  // Short names: every object but the LN association gets a range of its own, in steps of 8,
  // as far as the 16-bit space below the SN association allows.
  int next = 0x0100;
  for (const auto& o : FObjects) {
    if (o->ClassId == 15 || o->ClassId == 12) continue;
    int size = std::max(o->AttributeCount * 8, o->FirstMethodOffset + o->MethodCount * 8);
    if (next + size > 0xFA00) break;
    o->BaseName = next;
    FByBaseName[next] = o.get();
    next += size;
  }
  for (const auto& o : FObjects)
    if (o->ClassId == 12) FByBaseName[o->BaseName] = o.get();
}

TCosemObject& TMeterModel::Add(std::unique_ptr<TCosemObject> object) {
  TCosemObject& ref = *object;
  FByName.emplace(ref.LogicalName + std::string(1, static_cast<char>(ref.ClassId == 12)), &ref);
  FObjects.push_back(std::move(object));
  return ref;
}

TCosemObject* TMeterModel::FindLN(const std::string& logicalName) const {
  // The two associations share 0.0.40.0.0.255; a logical-name client reaches the LN one.
  auto it = FByName.find(logicalName + std::string(1, '\0'));
  return it == FByName.end() ? nullptr : it->second;
}

TCosemObject* TMeterModel::FindShortName(int shortName, int& member) const {
  auto it = FByBaseName.upper_bound(shortName);
  if (it == FByBaseName.begin()) return nullptr;
  --it;
  TCosemObject* o = it->second;
  int offset = shortName - it->first;
  if (offset % 8 != 0) return nullptr;
  if (offset < o->AttributeCount * 8) {
    member = offset / 8 + 1;
    return o;
  }
  if (o->MethodCount > 0 && offset >= o->FirstMethodOffset &&
      offset < o->FirstMethodOffset + o->MethodCount * 8) {
    member = -((offset - o->FirstMethodOffset) / 8 + 1);
    return o;
  }
  return nullptr;
}

}  // namespace brannick::meter
