#include <gtest/gtest.h>

#include "xmlpdu/Data.h"

using namespace brannick::xmlpdu;

namespace {
std::string Hex(const std::string& s) {
  return TMisc::HexStrToByteStr(s);
}
}  // namespace

TEST(Data, UnsignedRoundTrip) {
  auto d = TCOSEMPduBase::MakeAnyFromPdu<T_Data>(xml_Data, Hex("11 05"));
  d->XMLId = xmlIgnore;
  EXPECT_EQ(d->ToXMLString(), "<Unsigned Value=\"05\" />\r\n");
}
