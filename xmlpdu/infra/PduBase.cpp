#include "xmlpdu/infra/PduBase.h"

#include <algorithm>

namespace brannick::xmlpdu {

namespace {
thread_local int tNestingDepth = 0;

}  // namespace

TNestingGuard::TNestingGuard() {
  if (++tNestingDepth > MaxNestingDepth) {
    --tNestingDepth;
    throw Exception(Format("Nesting deeper than %d levels is not supported", MaxNestingDepth));
  }
}
TNestingGuard::~TNestingGuard() {
  --tNestingDepth;
}

// ---------------------------------------------------------------------------------------------
// TCOSEMPduBase

bool TCOSEMPduBase::CheckRange(int64_t, int64_t) const {
  throw Exception(std::string(ClassName()) + ".CheckRange is not implemented");
}

int TCOSEMPduBase::CompareTo(const TCOSEMPduBase&) const {
  throw Exception(std::string(ClassName()) + ".CompareTo is not implemented");
}

bool TCOSEMPduBase::EqualType(const TCOSEMPduBase& x) const {
  return ClassName() == x.ClassName();
}

std::string TCOSEMPduBase::FriendlyName() const {
  std::string_view n = ClassName();
  if (n.starts_with("T_"))
    n.remove_prefix(2);
  else if (n.starts_with("_"))
    n.remove_prefix(1);
  return std::string(n);
}

int TCOSEMPduBase::DataTag() const {
  throw Exception(std::string(ClassName()) + ".DataTag not implemented");
}

void TCOSEMPduBase::EncodeToDataPduStr(std::string&) const {
  throw Exception(std::string(ClassName()) + ".EncodeToDataPduStr not implemented");
}

void TCOSEMPduBase::EmitTagAttrLine(TScriptStream& stream, TXMLId tag, TXMLId attr, std::string_view value) {
  stream.EmitTagAttrLn(XMLName(tag), XMLName(attr), value);
}

void TCOSEMPduBase::EncodeVarLengthUnsignedInteger(std::string& pduStr, int64_t value) {
  if (value < 0 || value > 0xFFFFFF) {
    throw Exception(
        Format("Coding of variable-length integer %lld not implemented", static_cast<long long>(value)));
  }
  auto v = static_cast<uint32_t>(value);
  if (v <= 0x7F) {
    pduStr += static_cast<char>(v);
  } else if (v <= 0xFF) {
    pduStr += '\x81';
    pduStr += static_cast<char>(v);
  } else if (v <= 0xFFFF) {
    pduStr += '\x82';
    pduStr += static_cast<char>(v >> 8);
    pduStr += static_cast<char>(v);
  } else {
    pduStr += '\x83';
    pduStr += static_cast<char>(v >> 16);
    pduStr += static_cast<char>(v >> 8);
    pduStr += static_cast<char>(v);
  }
}

int TCOSEMPduBase::DecodeVarLengthUnsignedInteger(TStringWrapper& pduStr) {
  uint8_t b = pduStr.NextByte();
  if (b < 0x80) return b;
  if (b < 0x81 || b > 0x83) throw EAssertionFailed("Unsupported integer length.");
  int v = 0;
  for (int i = 0x80; i < b; ++i)
    v = (v << 8) | pduStr.NextByte();
  return v;
}

std::string TCOSEMPduBase::ToXMLString() const {
  TScriptStream stream;
  ToXML(stream);
  return stream.TakeString();
}

std::vector<std::string> TCOSEMPduBase::ToStringList(int indent) const {
  std::vector<std::string> lines;
  AddXmlToLines(indent * 2, lines);
  return lines;
}

void TCOSEMPduBase::AddXmlToLines(int indentSpaces, std::vector<std::string>& lines) const {
  TScriptStream stream;
  stream.Indent = indentSpaces / 2;
  ToXML(stream);
  const std::string& text = stream.AsString();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.emplace_back(text, start);
      break;
    }
    lines.emplace_back(text, start, end - start);
    start = end + 2;
  }
}

bool TCOSEMPduBase::IsEqual(const TCOSEMPduBase& x) const {
  std::string a, b;
  EncodeToPduStr(a);
  x.EncodeToPduStr(b);
  return a == b;
}

int TCOSEMPduBase::PDUSize() const {
  std::string s;
  EncodeToPduStr(s);
  return static_cast<int>(s.size());
}

PduPtr TCOSEMPduBase::MakeAnyFromXml(TXMLId xmlId, const TPduClass& requiredClass, std::string_view xml) {
  TXMLParser parser;
  parser.SetText(xml);
  return requiredClass.CreateFromXml(xmlId, parser);
}

PduPtr TCOSEMPduBase::MakeAnyFromPdu(TXMLId xmlId, const TPduClass& requiredClass, std::string_view pdu) {
  TStringWrapper wrapper(pdu);
  return requiredClass.CreateFromPduStr(xmlId, wrapper);
}

std::string TCOSEMPduBase::Clean(TXMLId xmlId, const TPduClass& requiredClass, std::string_view xml) {
  return MakeAnyFromXml(xmlId, requiredClass, xml)->ToXMLString();
}

// ---------------------------------------------------------------------------------------------
// Sequence

TSequence::TSequence(TXMLId xmlId, std::span<const TMemberDecl> decl) : TCOSEMPduBase(xmlId), FDecl(decl) {
  Members.resize(decl.size());
}

TSequence::TSequence(const TSequence& other) : TCOSEMPduBase(other), FDecl(other.FDecl) {
  Members.reserve(other.Members.size());
  for (const auto& m : other.Members)
    Members.push_back(m ? m->Clone() : nullptr);
}

void TSequence::InitDefaults() {
  for (size_t i = 0; i < FDecl.size(); ++i) {
    if (FDecl[i].Kind == mkMandatory) Members[i] = FDecl[i].Class->Create(FDecl[i].ElemId);
  }
}

void TSequence::EncodeToPduStr(std::string& pduStr) const {
  for (size_t i = 0; i < FDecl.size(); ++i) {
    const auto& m = Members[i];
    if (FDecl[i].Kind == mkOptional) {
      pduStr += m ? '\x01' : '\x00';
      if (!m) continue;
    } else if (!m) {
      throw EAssertionFailed(std::string(ClassName()) + ": mandatory member " + FDecl[i].Name +
                             " is missing");
    }
    m->EncodeToPduStr(pduStr);
  }
}

void TSequence::DecodeFromPduStr(TStringWrapper& pduStr) {
  TNestingGuard guard;
  for (size_t i = 0; i < FDecl.size(); ++i) {
    if (FDecl[i].Kind == mkOptional && pduStr.NextByte() == 0) continue;
    Members[i] = FDecl[i].Class->CreateFromPduStr(FDecl[i].ElemId, pduStr);
  }
}

void TSequence::ToXML(TScriptStream& stream) const {
  const bool own = XMLId != xmlIgnore;
  if (own) {
    stream.XMLOpenTagLn(XMLName(XMLId));
    ++stream.Indent;
  }
  for (const auto& m : Members) {
    if (m) m->ToXML(stream);
  }
  if (own) {
    --stream.Indent;
    stream.XMLCloseTagLn(XMLName(XMLId));
  }
}

void TSequence::ReadFromXml(TXMLParser& parser) {
  TNestingGuard guard;
  const bool own = XMLId != xmlIgnore;
  if (own) parser.XMLAssertStartTagAndNext(XMLId);
  for (size_t i = 0; i < FDecl.size(); ++i) {
    const auto& d = FDecl[i];
    if (d.Kind == mkOptional && !parser.IsStartTag(d.ElemId)) continue;
    Members[i] = d.Class->CreateFromXml(d.ElemId, parser);
  }
  if (own) parser.XMLAssertStopTagAndNext(XMLId);
}

// ---------------------------------------------------------------------------------------------
// Choice

TChoiceDecl::TChoiceDecl(TXMLId typeId, std::span<const TAlternative> alternatives)
    : FTypeId(typeId), FAlternatives(alternatives) {
  std::fill(std::begin(FByTag), std::end(FByTag), static_cast<short>(-1));
  for (size_t i = 0; i < alternatives.size(); ++i) {
    int t = alternatives[i].Tag;
    if (t >= 0 && t < 256 && FByTag[t] < 0) FByTag[t] = static_cast<short>(i);
  }
}

const TAlternative* TChoiceDecl::FindElement(TXMLId id) const {
  for (const auto& a : FAlternatives) {
    if (a.ElemId == id) return &a;
  }
  return nullptr;
}

TChoice::TChoice(const TChoice& other)
    : TCOSEMPduBase(other),
      Tag(other.Tag),
      Value(other.Value ? other.Value->Clone() : nullptr),
      FDecl(other.FDecl) {}

void TChoice::EncodeToPduStr(std::string& pduStr) const {
  if (!Value) throw EAssertionFailed(std::string(ClassName()) + ": no alternative chosen");
  pduStr += static_cast<char>(Tag);
  Value->EncodeToPduStr(pduStr);
}

void TChoice::DecodeFromPduStr(TStringWrapper& pduStr) {
  TNestingGuard guard;
  Tag = pduStr.NextByte();
  const TAlternative* alt = FDecl->FindTag(Tag);
  if (!alt) throw Exception(std::string(ClassName()) + " : illegal Tag " + std::to_string(Tag));
  Value = alt->Class->CreateFromPduStr(alt->ElemId, pduStr);
}

void TChoice::ToXML(TScriptStream& stream) const {
  if (!Value) throw EAssertionFailed(std::string(ClassName()) + ": no alternative chosen");
  if (XMLId == xmlIgnore) {
    Value->ToXML(stream);
    return;
  }
  stream.XMLOpenTagLn(XMLName(XMLId));
  ++stream.Indent;
  Value->ToXML(stream);
  --stream.Indent;
  stream.XMLCloseTagLn(XMLName(XMLId));
}

void TChoice::ReadFromXml(TXMLParser& parser) {
  TNestingGuard guard;
  const bool own = XMLId != xmlIgnore;
  if (own) parser.XMLAssertStartTagAndNext(XMLId);
  const TAlternative* alt = nullptr;
  if (parser.Token() == xtStartTag) alt = FDecl->FindElement(parser.Tag());
  if (!alt) parser.RaiseXMLError(std::string(ClassName()) + ".CreateFromXml : illegal choice");
  Tag = alt->Tag;
  Value = alt->Class->CreateFromXml(alt->ElemId, parser);
  if (own) parser.XMLAssertStopTagAndNext(XMLId);
}

bool TChoice::EqualType(const TCOSEMPduBase& x) const {
  auto* other = dynamic_cast<const TChoice*>(&x);
  if (!other || other->Tag != Tag) return false;
  if (!Value || !other->Value) return !Value && !other->Value;
  return Value->EqualType(*other->Value);
}

void TChoice::SetVariant(TXMLId variantXMLId, PduPtr v) {
  const TAlternative* alt = FDecl->FindElement(variantXMLId);
  if (!alt) throw Exception(std::string(ClassName()) + ".CreateVariant : illegal choice");
  Tag = alt->Tag;
  Value = v ? std::move(v) : alt->Class->Create(alt->ElemId);
}

// ---------------------------------------------------------------------------------------------
// List

TSequenceOf::TSequenceOf(const TSequenceOf& other) : TCOSEMPduBase(other), FDecl(other.FDecl) {
  FElements.reserve(other.FElements.size());
  for (const auto& e : other.FElements)
    FElements.push_back(e->Clone());
}

TCOSEMPduBase* TSequenceOf::GetElements(int index) const {
  if (index < 0 || index >= ElementCount()) throw Exception(Format("List index out of bounds (%d)", index));
  return FElements[static_cast<size_t>(index)].get();
}

void TSequenceOf::LoadFromPduElementsOfType(TStringWrapper& pduStr, TXMLId elemXMLId,
                                            const TPduClass& elementClass) {
  TNestingGuard guard;
  int count = DecodeVarLengthUnsignedInteger(pduStr);
  // A count is outside input: reserve no more than the remaining octets could hold.
  FElements.reserve(static_cast<size_t>(std::min(count, pduStr.RemainingBytes())));
  for (int i = 0; i < count; ++i)
    FElements.push_back(elementClass.CreateFromPduStr(elemXMLId, pduStr));
}

void TSequenceOf::EncodeToPduStr(std::string& pduStr) const {
  EncodeVarLengthUnsignedInteger(pduStr, static_cast<int64_t>(FElements.size()));
  for (const auto& e : FElements)
    e->EncodeToPduStr(pduStr);
}

void TSequenceOf::SaveToXml(TScriptStream& stream) const {
  auto name = XMLName(XMLId);
  stream.EmitListOpenLn(name, XMLName(xmlQty), static_cast<unsigned>(FElements.size()));
  ++stream.Indent;
  for (const auto& e : FElements) {
    if (e->ClassRef().IsChoice) e->XMLId = xmlIgnore;
    e->ToXML(stream);
    if (stream.LineNotEmpty) stream.EmitLn("");
  }
  --stream.Indent;
  stream.XMLCloseTagLn(name);
}

void TSequenceOf::LoadFromXmlElementsOfTag(TXMLParser& parser, TXMLId elemXMLId,
                                           const TPduClass& elementClass) {
  TNestingGuard guard;
  const bool isChoice = elementClass.IsChoice;
  parser.XMLAssertStartTag(XMLId);
  const std::string& qty = parser.XMLGetAttributeValue(xmlQty);
  int64_t expected = -1;
  std::string upper(qty);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; });
  if (upper != "AUTO") {
    try {
      expected = TMisc::StrToInt(qty, 16);
    } catch (const Exception& e) {
      parser.RaiseXMLError(e.what());
    }
  }
  parser.Next();
  while (parser.Token() == xtStartTag) {
    FElements.push_back(elementClass.CreateFromXml(isChoice ? xmlIgnore : elemXMLId, parser));
  }
  if (parser.Token() == xtUnknown) parser.RaiseXMLError("UnexpectedKeyword");
  if (expected >= 0 && expected != static_cast<int64_t>(FElements.size())) {
    parser.RaiseXMLError(Format("ExpectedQty=%d, ActualQty=%d", static_cast<int>(expected),
                                static_cast<int>(FElements.size())));
  }
  parser.XMLAssertStopTagAndNext(XMLId);
}

bool TSequenceOf::EqualType(const TCOSEMPduBase& x) const {
  auto* other = dynamic_cast<const TSequenceOf*>(&x);
  if (!other || other->FElements.size() != FElements.size()) return false;
  for (size_t i = 0; i < FElements.size(); ++i) {
    if (!FElements[i]->EqualType(*other->FElements[i])) return false;
  }
  return true;
}

}  // namespace brannick::xmlpdu
