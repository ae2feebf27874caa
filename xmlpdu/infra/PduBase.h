// The PDU object model: the root of every APDU and COSEM data class, the class references that let
// code construct a class it only knows by value, and the three composite patterns (sequence, choice,
// list). A concrete composite type is only a declaration (a table of members or alternatives); the
// one generic implementation of its pattern encodes, decodes, reads and writes it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/Common.h"
#include "xmlpdu/infra/Misc.h"
#include "xmlpdu/infra/ScriptStream.h"
#include "xmlpdu/infra/XMLId.h"
#include "xmlpdu/infra/XMLParser.h"

namespace brannick::xmlpdu {

class TCOSEMPduBase;
class TChoice;
using PduPtr = std::unique_ptr<TCOSEMPduBase>;

// A class reference: designates one concrete PDU class and runs its constructors without an
// instance. Factories and list loaders take one as argument.
struct TPduClass {
  const char* Name;
  bool IsChoice;
  PduPtr (*Create)(TXMLId);
  PduPtr (*CreateFromPduStr)(TXMLId, TStringWrapper&);
  PduPtr (*CreateFromXml)(TXMLId, TXMLParser&);
};

class TCOSEMPduBase {
 public:
  TXMLId XMLId;

  explicit TCOSEMPduBase(TXMLId xmlId) : XMLId(xmlId) {}
  TCOSEMPduBase(const TCOSEMPduBase&) = default;
  TCOSEMPduBase& operator=(const TCOSEMPduBase&) = delete;
  virtual ~TCOSEMPduBase() = default;

  virtual const TPduClass& ClassRef() const = 0;
  std::string_view ClassName() const { return ClassRef().Name; }

  virtual void EncodeToPduStr(std::string& pduStr) const = 0;
  virtual void ToXML(TScriptStream& stream) const = 0;
  virtual bool CheckRange(int64_t low, int64_t high) const;
  virtual int CompareTo(const TCOSEMPduBase& x) const;
  virtual bool EqualType(const TCOSEMPduBase& x) const;
  virtual std::string FriendlyName() const;
  virtual PduPtr Clone() const = 0;
  virtual int DataTag() const;
  virtual void EncodeToDataPduStr(std::string& pduStr) const;
  virtual void EncodeToPduStrNoLen(std::string& pduStr) const { EncodeToPduStr(pduStr); }

  // One complete leaf line: <Tag Attr="Value" />
  static void EmitTagAttrLine(TScriptStream& stream, TXMLId tag, TXMLId attr, std::string_view value);
  // The A-XDR length rule.
  static void EncodeVarLengthUnsignedInteger(std::string& pduStr, int64_t value);
  static int DecodeVarLengthUnsignedInteger(TStringWrapper& pduStr);

  std::string ToXMLString() const;
  std::vector<std::string> ToStringList(int indent) const;
  void AddXmlToLines(int indentSpaces, std::vector<std::string>& lines) const;
  bool IsEqual(const TCOSEMPduBase& x) const;
  int PDUSize() const;

  // The factories; the caller owns what they return.
  static PduPtr MakeAnyFromXml(TXMLId xmlId, const TPduClass& requiredClass, std::string_view xml);
  static PduPtr MakeAnyFromPdu(TXMLId xmlId, const TPduClass& requiredClass, std::string_view pdu);
  static std::string Clean(TXMLId xmlId, const TPduClass& requiredClass, std::string_view xml);
  template <class T>
  static std::unique_ptr<T> MakeAnyFromXml(TXMLId xmlId, std::string_view xml) {
    return std::unique_ptr<T>(static_cast<T*>(MakeAnyFromXml(xmlId, T::Class, xml).release()));
  }
  template <class T>
  static std::unique_ptr<T> MakeAnyFromPdu(TXMLId xmlId, std::string_view pdu) {
    return std::unique_ptr<T>(static_cast<T*>(MakeAnyFromPdu(xmlId, T::Class, pdu).release()));
  }

  // The bodies of the constructors that a class reference runs on a freshly made object.
  virtual void InitDefaults() {}
  virtual void DecodeFromPduStr(TStringWrapper& pduStr) = 0;
  virtual void ReadFromXml(TXMLParser& parser) = 0;
};

// Binds a concrete class to its class reference and its copy. D declares kClassName.
template <class D, class Base>
class TPduImpl : public Base {
 public:
  using Base::Base;
  static const TPduClass Class;

  const TPduClass& ClassRef() const override { return Class; }
  PduPtr Clone() const override { return std::make_unique<D>(static_cast<const D&>(*this)); }

  static std::unique_ptr<D> Create(TXMLId xmlId) {
    auto p = std::make_unique<D>(xmlId);
    p->InitDefaults();
    return p;
  }
  static std::unique_ptr<D> CreateFromPduStr(TXMLId xmlId, TStringWrapper& pduStr) {
    auto p = std::make_unique<D>(xmlId);
    p->DecodeFromPduStr(pduStr);
    return p;
  }
  static std::unique_ptr<D> CreateFromXml(TXMLId xmlId, TXMLParser& parser) {
    auto p = std::make_unique<D>(xmlId);
    p->ReadFromXml(parser);
    return p;
  }
  std::unique_ptr<D> CloneAs() const { return std::make_unique<D>(static_cast<const D&>(*this)); }

 private:
  static PduPtr CreateThunk(TXMLId id) { return Create(id); }
  static PduPtr PduThunk(TXMLId id, TStringWrapper& w) { return CreateFromPduStr(id, w); }
  static PduPtr XmlThunk(TXMLId id, TXMLParser& p) { return CreateFromXml(id, p); }

 public:
  static constexpr TPduClass MakeClass() {
    return TPduClass{D::kClassName, std::is_base_of_v<TChoice, Base>, &CreateThunk, &PduThunk, &XmlThunk};
  }
};

template <class D, class Base>
constinit const TPduClass TPduImpl<D, Base>::Class = TPduImpl<D, Base>::MakeClass();

// Composite decoding and reading recurse once per nesting level; input from outside must not be
// able to exhaust the stack with deep nesting, so the depth is bounded.
inline constexpr int MaxNestingDepth = 1000;
class TNestingGuard {
 public:
  TNestingGuard();
  ~TNestingGuard();
  TNestingGuard(const TNestingGuard&) = delete;
  TNestingGuard& operator=(const TNestingGuard&) = delete;
};

// ---------------------------------------------------------------------------------------------
// The sequence pattern.

enum TMemberKind : bool { mkMandatory = false, mkOptional = true };

struct TMemberDecl {
  const char* Name;
  const TPduClass* Class;
  TXMLId ElemId;
  TMemberKind Kind;
};

class TSequence : public TCOSEMPduBase {
 public:
  // One entry per declared member in declaration order; absent optional members are null.
  std::vector<PduPtr> Members;

  TSequence(TXMLId xmlId, std::span<const TMemberDecl> decl);
  TSequence(const TSequence& other);

  std::span<const TMemberDecl> Declaration() const { return FDecl; }

  void EncodeToPduStr(std::string& pduStr) const override;
  void ToXML(TScriptStream& stream) const override;
  void InitDefaults() override;
  void DecodeFromPduStr(TStringWrapper& pduStr) override;
  void ReadFromXml(TXMLParser& parser) override;

 protected:
  template <class T>
  T* MemberAs(size_t i) const {
    return static_cast<T*>(Members[i].get());
  }

 private:
  std::span<const TMemberDecl> FDecl;
};

// A typed accessor and setter for member Index of a sequence declaration.
#define PDU_MEMBER(Index, Type, Name)       \
  Type* Name() const {                      \
    return MemberAs<Type>(Index);           \
  }                                         \
  void Set##Name(std::unique_ptr<Type> v) { \
    Members[Index] = std::move(v);          \
  }

// ---------------------------------------------------------------------------------------------
// The choice pattern.

struct TAlternative {
  int Tag;
  TXMLId ElemId;
  const TPduClass* Class;
};

class TChoiceDecl {
 public:
  TChoiceDecl(TXMLId typeId, std::span<const TAlternative> alternatives);
  const TAlternative* FindTag(int tag) const {
    int i = (tag >= 0 && tag < 256) ? FByTag[tag] : -1;
    return i < 0 ? nullptr : &FAlternatives[static_cast<size_t>(i)];
  }
  const TAlternative* FindElement(TXMLId id) const;
  TXMLId TypeId() const { return FTypeId; }
  std::span<const TAlternative> Alternatives() const { return FAlternatives; }

 private:
  TXMLId FTypeId;
  std::span<const TAlternative> FAlternatives;
  short FByTag[256];
};

class TChoice : public TCOSEMPduBase {
 public:
  int Tag = 0;
  PduPtr Value;

  TChoice(TXMLId xmlId, const TChoiceDecl& decl) : TCOSEMPduBase(xmlId), FDecl(&decl) {}
  TChoice(const TChoice& other);

  const TChoiceDecl& Declaration() const { return *FDecl; }
  template <class T>
  T* ValueAs() const {
    return dynamic_cast<T*>(Value.get());
  }

  void EncodeToPduStr(std::string& pduStr) const override;
  void ToXML(TScriptStream& stream) const override;
  bool EqualType(const TCOSEMPduBase& x) const override;
  void DecodeFromPduStr(TStringWrapper& pduStr) override;
  void ReadFromXml(TXMLParser& parser) override;

  // Selects the alternative written under variantXMLId and takes v as its value (or makes one with
  // default content when v is null).
  void SetVariant(TXMLId variantXMLId, PduPtr v);

 private:
  const TChoiceDecl* FDecl;
};

// CreateVariant for a concrete choice class D.
template <class D>
std::unique_ptr<D> CreateVariant(TXMLId variantXMLId, PduPtr v = nullptr) {
  auto p = std::make_unique<D>(D::Decl().TypeId());
  p->SetVariant(variantXMLId, std::move(v));
  return p;
}

// ---------------------------------------------------------------------------------------------
// The list pattern.

struct TListDecl {
  const TPduClass* ElementClass;
  TXMLId ElemId;
};

class TSequenceOf : public TCOSEMPduBase {
 public:
  std::vector<PduPtr> FElements;

  TSequenceOf(TXMLId xmlId, const TListDecl& decl) : TCOSEMPduBase(xmlId), FDecl(&decl) {}
  TSequenceOf(const TSequenceOf& other);

  void Add(PduPtr item) { FElements.push_back(std::move(item)); }
  int ElementCount() const { return static_cast<int>(FElements.size()); }
  TCOSEMPduBase* GetElements(int index) const;
  const TListDecl& Declaration() const { return *FDecl; }

  void LoadFromPduElementsOfType(TStringWrapper& pduStr, TXMLId elemXMLId, const TPduClass& elementClass);
  void LoadFromXmlElementsOfTag(TXMLParser& parser, TXMLId elemXMLId, const TPduClass& elementClass);
  void SaveToXml(TScriptStream& stream) const;

  void EncodeToPduStr(std::string& pduStr) const override;
  void ToXML(TScriptStream& stream) const override { SaveToXml(stream); }
  bool EqualType(const TCOSEMPduBase& x) const override;
  void DecodeFromPduStr(TStringWrapper& pduStr) override {
    LoadFromPduElementsOfType(pduStr, FDecl->ElemId, *FDecl->ElementClass);
  }
  void ReadFromXml(TXMLParser& parser) override {
    LoadFromXmlElementsOfTag(parser, FDecl->ElemId, *FDecl->ElementClass);
  }

 private:
  const TListDecl* FDecl;
};

// ---------------------------------------------------------------------------------------------
// Declaring concrete types.

// The constructors that bind a concrete composite to its declaration. D declares kClassName and
// either kMembers (sequences), Decl() (choices) or kDecl (lists).
template <class D>
class TSequenceType : public TPduImpl<D, TSequence> {
 public:
  explicit TSequenceType(TXMLId xmlId) : TPduImpl<D, TSequence>(xmlId, D::kMembers) {}
};

template <class D>
class TChoiceType : public TPduImpl<D, TChoice> {
 public:
  explicit TChoiceType(TXMLId xmlId) : TPduImpl<D, TChoice>(xmlId, D::Decl()) {}
};

template <class D, class Element>
class TListType : public TPduImpl<D, TSequenceOf> {
 public:
  explicit TListType(TXMLId xmlId) : TPduImpl<D, TSequenceOf>(xmlId, D::kDecl) {}
  Element* Item(int index) const { return static_cast<Element*>(this->GetElements(index)); }
};

#define BRANNICK_SEQUENCE(Name)                       \
 public:                                              \
  static constexpr char kClassName[] = #Name;         \
  static const std::span<const TMemberDecl> kMembers; \
  using TSequenceType::TSequenceType;

#define BRANNICK_CHOICE(Name)                   \
  class Name : public TChoiceType<Name> {       \
   public:                                      \
    static constexpr char kClassName[] = #Name; \
    static const TChoiceDecl& Decl();           \
    using TChoiceType::TChoiceType;             \
  };

#define BRANNICK_LIST(Name, Element)             \
  class Name : public TListType<Name, Element> { \
   public:                                       \
    static constexpr char kClassName[] = #Name;  \
    static const TListDecl kDecl;                \
    using TListType::TListType;                  \
  };

// The definitions that go with them, in the source file beside the tables.
#define BRANNICK_MEMBERS(Name, Table) const std::span<const TMemberDecl> Name::kMembers{Table};
#define BRANNICK_ALTERNATIVES(Name, TypeId, Table) \
  const TChoiceDecl& Name::Decl() {                \
    static const TChoiceDecl decl(TypeId, Table);  \
    return decl;                                   \
  }

}  // namespace brannick::xmlpdu
