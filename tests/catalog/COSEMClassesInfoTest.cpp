#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "src/catalog/COSEMClassesInfo.h"

namespace brannick::catalog {
namespace {

struct Entry {
  int classId;
  int version;
  const char* description;
};

// Every class version the client knows, in the order the table keeps them.
const Entry kTable[] = {
    {1, 0, "Data"},
    {3, 0, "Register"},
    {4, 0, "Extended register"},
    {5, 0, "Demand register"},
    {6, 0, "Register activation"},
    {7, 1, "Profile generic"},
    {8, 0, "Clock"},
    {9, 0, "Script table"},
    {10, 0, "Schedule"},
    {11, 0, "Special days table"},
    {12, 0, "Association SN"},
    {12, 1, "Association SN"},
    {12, 2, "Association SN"},
    {12, 3, "Association SN"},
    {12, 4, "Association SN"},
    {15, 0, "Association LN"},
    {15, 1, "Association LN"},
    {15, 2, "Association LN"},
    {15, 3, "Association LN"},
    {17, 0, "SAP assignement"},
    {18, 0, "Image transfer"},
    {19, 0, "IEC local port setup"},
    {19, 1, "IEC local port setup"},
    {20, 0, "Activity calendar"},
    {21, 0, "Register monitor"},
    {22, 0, "Single action schedule"},
    {23, 0, "IEC HDLC setup"},
    {23, 1, "IEC HDLC setup"},
    {24, 0, "IEC Twisted Pair (1) setup"},
    {24, 1, "IEC Twisted Pair (1) setup"},
    {25, 0, "M-Bus slave port setup"},
    {26, 0, "Utility tables"},
    {27, 0, "PSTN Modem configuration"},
    {27, 1, "Modem configuration"},
    {28, 0, "Auto answer"},
    {28, 2, "Auto answer"},
    {29, 0, "PSTN auto dial"},
    {29, 1, "Auto connect"},
    {29, 2, "Auto connect"},
    {30, 0, "Data Protection"},
    {40, 0, "Push setup"},
    {41, 0, "TCP-UDP setup"},
    {42, 0, "IPv4 setup"},
    {43, 0, "Ethernet setup"},
    {44, 0, "PPP setup"},
    {45, 0, "GPRS modem setup"},
    {46, 0, "SMTP setup"},
    {47, 0, "GSM diagnostic"},
    {48, 0, "IPv6 setup"},
    {50, 0, "S-FSK Phy&MAC setup"},
    {50, 1, "S-FSK Phy&MAC setup"},
    {51, 0, "S-FSK Active initiator"},
    {52, 0, "S-FSK MAC synchronization timeouts"},
    {53, 0, "S-FSK MAC counters"},
    {55, 0, "S-FSK IEC 61334-4-32 LLC setup"},
    {55, 1, "IEC 61334-4-32 LLC setup"},
    {56, 0, "S-FSK Reporting system list"},
    {57, 0, "ISO/IEC 8802-2 LLC Type 1 setup"},
    {58, 0, "ISO/IEC 8802-2 LLC Type 2 setup"},
    {59, 0, "ISO/IEC 8802-2 LLC Type 3 setup"},
    {61, 0, "Register table"},
    {62, 0, "Compact data"},
    {63, 0, "Status mapping"},
    {64, 0, "Security setup"},
    {64, 1, "Security setup"},
    {65, 0, "Parameter monitor"},
    {67, 0, "Sensor manager"},
    {68, 0, "Arbitrator"},
    {70, 0, "Disconnect control"},
    {71, 0, "Limiter"},
    {72, 0, "M-Bus client"},
    {72, 1, "M-Bus client"},
    {73, 1, "Wireless Mode Q channel"},
    {74, 0, "M-Bus master port setup"},
    {77, 0, "M-Bus diagnostic"},
    {80, 0, "61334-4-32 LLC SSCS setup"},
    {81, 0, "PRIME NB OFDM PLC Physical layer counters"},
    {82, 0, "PRIME NB OFDM PLC MAC setup"},
    {83, 0, "PRIME NB OFDM PLC MAC functional parameters"},
    {84, 0, "PRIME NB OFDM PLC MAC counters"},
    {85, 0, "PRIME NB OFDM PLC MAC network administration data"},
    {86, 0, "PRIME NB OFDM PLC Applications identification"},
    {90, 1, "G3-PLC MAC layer counters"},
    {91, 1, "G3-PLC MAC setup"},
    {92, 1, "G3-PLC 6LoWPAN adaptation layer setup"},
    {101, 0, "ZigBee SAS startup"},
    {102, 0, "ZigBee SAS join"},
    {103, 0, "ZigBee SAS APS fragmentation"},
    {104, 0, "ZigBee network control"},
    {105, 0, "ZigBee tunnel setup"},
    {111, 0, "Account"},
    {112, 0, "Credit"},
    {113, 0, "Charge"},
    {115, 0, "Token gateway"},
};

TEST(COSEMClassesInfo, HoldsEveryClassVersionInTableOrder) {
  TCOSEMClassesInfo info;
  ASSERT_EQ(info.Count(), std::size(kTable));
  EXPECT_EQ(info.Count(), 94u);
  for (size_t i = 0; i < info.Count(); ++i) {
    const TCOSEMClassInfo& item = info.Item(i);
    EXPECT_EQ(item.ClassId, kTable[i].classId) << i;
    EXPECT_EQ(item.Version, kTable[i].version) << i;
    EXPECT_EQ(item.Description, kTable[i].description) << i;
  }
}

TEST(COSEMClassesInfo, EveryEntryNamesItsAttributesConsistently) {
  TCOSEMClassesInfo info;
  std::set<std::pair<int, int>> seen;
  for (size_t i = 0; i < info.Count(); ++i) {
    const TCOSEMClassInfo& item = info.Item(i);
    SCOPED_TRACE(item.ClassId * 100 + item.Version);
    EXPECT_TRUE(seen.insert({item.ClassId, item.Version}).second) << "listed twice";
    ASSERT_FALSE(item.AttributeNames.empty());
    EXPECT_EQ(item.AttributeNames.front(), "logical_name");
    EXPECT_EQ(static_cast<int>(item.AttributeNames.size()), item.AttributesQty);
    EXPECT_TRUE(item.IsStatic(1));
    EXPECT_EQ(item.StaticAttributes & 1u, 0u);
    for (int a = item.AttributesQty + 1; a < 32; ++a)
      EXPECT_FALSE(item.IsStatic(a)) << a;
    std::set<std::string> names(item.AttributeNames.begin(), item.AttributeNames.end());
    EXPECT_EQ(names.size(), item.AttributeNames.size()) << "a name twice";
    for (const auto& name : item.AttributeNames) {
      EXPECT_FALSE(name.empty());
      EXPECT_EQ(name.find(' '), std::string::npos) << name;
    }
  }
}

struct FullRow {
  int classId;
  int version;
  int attributes;
  int methods;
  std::vector<int> statics;
  std::vector<std::string> names;
};

std::vector<int> Range(int first, int last) {
  std::vector<int> out;
  for (int a = first; a <= last; ++a)
    out.push_back(a);
  return out;
}

TEST(COSEMClassesInfo, ClassesMetMostOftenAreExact) {
  const std::vector<std::string> sn2 = {"logical_name", "object_list", "access_rights_list",
                                        "security_setup_reference"};
  const std::vector<std::string> ln0 = {"logical_name",
                                        "object_list",
                                        "associated_partner_id",
                                        "application_context_name",
                                        "xDLMS_context_info",
                                        "authentication_mechanism_name",
                                        "LLS_secret",
                                        "association_status"};
  auto plus = [](std::vector<std::string> a, std::vector<std::string> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<std::string> hdlc = {"logical_name",
                                         "comm_speed",
                                         "window_size_transmit",
                                         "window_size_receive",
                                         "max_info_field_length_tramsmit",
                                         "max_info_field_length_receive",
                                         "inter_octet_time_out",
                                         "inactivite_time_out",
                                         "device_address"};
  const std::vector<std::string> security = {"logical_name", "security_policy", "security_suite",
                                             "client_system_title", "server_system_title"};
  const FullRow rows[] = {
      {1, 0, 2, 0, {1}, {"logical_name", "value"}},
      {3, 0, 3, 1, {1, 3}, {"logical_name", "value", "scaler_unit"}},
      {4, 0, 5, 1, {1, 3}, {"logical_name", "value", "scaler_unit", "status", "capture_time"}},
      {5,
       0,
       9,
       2,
       {1, 4, 8, 9},
       {"logical_name", "current_average_value", "last_average_value", "scaler_unit", "status",
        "capture_time", "start_time_current", "period", "number_of_periods"}},
      {7,
       1,
       8,
       2,
       {1, 3, 4, 5, 6, 8},
       {"logical_name", "buffer", "capture_objects", "capture_period", "sort_method", "sort_object",
        "entries_in_use", "profile_entries"}},
      {8,
       0,
       9,
       6,
       {1, 3, 5, 6, 7, 8, 9},
       {"logical_name", "time", "time_zone", "status", "daylight_savings_begin", "daylight_savings_end",
        "daylight_savings_deviation", "daylight_savings_enabled", "clock_base"}},
      {12, 0, 2, 8, {1, 2}, {"logical_name", "object_list"}},
      {12, 1, 2, 8, {1, 2}, {"logical_name", "object_list"}},
      {12, 2, 4, 8, {1, 2, 3, 4}, sn2},
      {12, 3, 6, 10, {1, 2, 3, 4}, plus(sn2, {"user_list", "current_user"})},
      {12, 4, 6, 10, {1, 2, 3, 4}, plus(sn2, {"user_list", "current_user"})},
      {15, 0, 8, 4, {1, 2}, ln0},
      {15, 1, 9, 4, {1, 2, 9}, plus(ln0, {"security_setup_reference"})},
      {15, 2, 11, 6, {1, 2, 9, 10}, plus(ln0, {"security_setup_reference", "user_list", "current_user"})},
      {15, 3, 11, 6, {1, 2, 9, 10}, plus(ln0, {"security_setup_reference", "user_list", "current_user"})},
      {18,
       0,
       7,
       4,
       {1, 2, 5},
       {"logical_name", "image_block_size", "image_transferred_blocks_status",
        "image_first_not_trans_block_number", "image_transfer_enabled", "image_transfer_status",
        "image_to_activate_info"}},
      {23, 0, 9, 0, Range(1, 9), hdlc},
      {23, 1, 9, 0, Range(1, 9), hdlc},
      {40,
       0,
       7,
       1,
       Range(1, 7),
       {"logical_name", "push_object_list", "send_destination_and_method", "communication_window",
        "randomisation_start_interval", "number_of_retries", "repetition_delay"}},
      {64, 0, 5, 2, {1, 2, 3, 5}, security},
      {64, 1, 6, 8, {1, 2, 3, 5}, plus(security, {"certificates"})},
      {70, 0, 4, 2, {1, 4}, {"logical_name", "output_state", "control_state", "control_mode"}},
      {71,
       0,
       11,
       0,
       {1, 2, 4, 5, 6, 7, 8, 9, 11},
       {"logical_name", "monitored_value", "threshold_active", "threshold_normal", "threshold_emergency",
        "min_over_threshold_duration", "min_under_threshold_duration", "emergency_profile",
        "emergency_profile_group_id_list", "emergency_profile_active", "actions"}},
  };
  TCOSEMClassesInfo info;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.classId * 100 + row.version);
    const TCOSEMClassInfo* item = info.Search(row.classId, row.version);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->AttributesQty, row.attributes);
    EXPECT_EQ(item->MethodsQty, row.methods);
    uint32_t mask = 0;
    for (int a : row.statics)
      mask |= 1u << a;
    EXPECT_EQ(item->StaticAttributes, mask);
    EXPECT_EQ(item->AttributeNames, row.names);
  }
}

TEST(COSEMClassesInfo, SearchFindsClassAndVersion) {
  TCOSEMClassesInfo info;
  const TCOSEMClassInfo* profile = info.Search(7, 1);
  ASSERT_NE(profile, nullptr);
  EXPECT_EQ(profile->Description, "Profile generic");
  EXPECT_EQ(profile->AttributeNames.size(), 8u);
  EXPECT_EQ(info.Search(7, 0), nullptr);

  const TCOSEMClassInfo* anyLn = info.Search(15, -1);
  ASSERT_NE(anyLn, nullptr);
  EXPECT_EQ(anyLn->Version, 0);

  const TCOSEMClassInfo* sn4 = info.Search(12, 4);
  ASSERT_NE(sn4, nullptr);
  EXPECT_EQ(sn4->AttributeNames.size(), 6u);
  EXPECT_EQ(sn4->AttributeNames.back(), "current_user");

  EXPECT_EQ(info.Search(2, 0), nullptr);
  EXPECT_EQ(info.Search(2, -1), nullptr);
  EXPECT_EQ(info.Search(116, 0), nullptr);
  const TCOSEMClassInfo* mbus = info.Search(72, -1);
  ASSERT_NE(mbus, nullptr);
  EXPECT_EQ(mbus->Version, 0);
}

TEST(COSEMClassesInfo, AddRefusesAnEntryThatContradictsItself) {
  TCOSEMClassesInfo info;
  size_t before = info.Count();
  EXPECT_THROW(
      info.Add(200, 0, "Two names, three attributes", 3, 0, AttributeSet({1}), {"logical_name", "value"}),
      EAssertionFailed);
  EXPECT_THROW(info.Add(200, 0, "No logical name first", 1, 0, AttributeSet({1}), {"value"}),
               EAssertionFailed);
  EXPECT_THROW(
      info.Add(200, 0, "Static beyond the attributes", 2, 0, AttributeSet({1, 3}), {"logical_name", "value"}),
      EAssertionFailed);
  EXPECT_EQ(info.Count(), before);
  info.Add(200, 0, "Private", 2, 1, AttributeSet({1}), {"logical_name", "value"});
  ASSERT_NE(info.Search(200, 0), nullptr);
  EXPECT_EQ(info.Search(200, 0)->MethodsQty, 1);
}

}  // namespace
}  // namespace brannick::catalog
