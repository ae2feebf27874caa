// Helpers shared by the service PDU tests: octets from hex, the XML layout, failure messages, and
// the two-way check every fixture goes through.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>

#include "support/CodecTestUtil.h"
#include "xmlpdu/Leaves.h"

namespace brannick::xmlpdu::services_test {

using namespace brannick::xmlpdu::testing;

// Every value 0 to 255 of a named enumeration: the named ones read, write and name themselves, the
// others decode but have neither a name nor XML.
template <class E>
void CheckEnumeration(std::initializer_list<TEnumName> expected) {
  const std::string cls = E::kClassName;
  for (int v = 0; v < 256; ++v) {
    SCOPED_TRACE(cls + " " + std::to_string(v));
    const TEnumName* named = nullptr;
    for (const auto& n : expected) {
      if (n.Value == v) named = &n;
    }
    auto e = TCOSEMPduBase::MakeAnyFromPdu<E>(xmlResult, std::string(1, static_cast<char>(v)));
    EXPECT_EQ(e->Value, v);
    if (named) {
      EXPECT_EQ(E::GetString(v), named->Name);
      EXPECT_EQ(e->ToXMLString(), std::string("<Result Value=\"") + named->Name + "\" />\r\n");
      auto back = TCOSEMPduBase::MakeAnyFromXml<E>(xmlResult, e->ToXMLString());
      EXPECT_EQ(back->Value, v);
    } else {
      EXPECT_EQ(MessageOf([&] { E::GetString(v); }), cls + ": illegal enum value");
      EXPECT_EQ(MessageOf([&] { e->ToXMLString(); }), cls + ": case range");
    }
  }
  // Names are compared exactly.
  std::string lower = expected.begin()->Name;
  lower[0] = static_cast<char>(lower[0] - 'A' + 'a');
  EXPECT_EQ(
      MessageOf([&] { TCOSEMPduBase::MakeAnyFromXml<E>(xmlResult, "<Result Value=\"" + lower + "\" />"); }),
      cls + ": illegal element " + lower);
}

}  // namespace brannick::xmlpdu::services_test
