// The description files we ship: they load, and the objects every meter has are described.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CatalogTestUtil.h"
#include "src/catalog/OBISData.h"

namespace brannick::catalog {
namespace {

using testing::Code;

TEST(OBISFiles, AllFilesLoad) {
  TOBISData data;
  std::vector<std::string> log;
  data.LoadFromCSVFiles([&](const std::string& line) { log.push_back(line); },
                        BRANNICK_SOURCE_DIR "/data/obis/");
  EXPECT_EQ(log.size(), 10u);
  for (int m = 0; m <= 9; ++m)
    EXPECT_NE(data.GetMediaData(m), nullptr) << m;
}

TEST(OBISFiles, CommonObjectsAreDescribed) {
  TOBISData data;
  data.LoadFromCSVFiles(nullptr, BRANNICK_SOURCE_DIR "/data/obis/");
  const TOBISCode codes[] = {
      Code(0, 0, 1, 0, 0, 255),    // clock
      Code(0, 0, 40, 0, 0, 255),   // current association
      Code(0, 0, 40, 0, 1, 255),   // association instance
      Code(0, 0, 43, 0, 0, 255),   // security setup
      Code(0, 0, 42, 0, 0, 255),   // logical device name
      Code(0, 0, 96, 1, 0, 255),   // serial number
      Code(0, 0, 96, 1, 1, 255),   // further identification
      Code(0, 0, 96, 3, 10, 255),  // disconnect control
      Code(0, 0, 17, 0, 0, 255),   // limiter
      Code(0, 0, 99, 98, 0, 255),  // standard event log
      Code(0, 0, 99, 98, 1, 255),  // fraud detection log
      Code(0, 0, 97, 97, 0, 255),  // error register
      Code(0, 0, 97, 98, 0, 255),  // alarm register
      Code(0, 0, 96, 11, 0, 255),  // event code
      Code(0, 0, 25, 9, 0, 255),   // push setup
      Code(0, 0, 25, 0, 0, 255),   // TCP-UDP setup
      Code(0, 0, 25, 1, 0, 255),   // IPv4 setup
      Code(0, 0, 22, 0, 0, 255),   // HDLC setup
      Code(0, 0, 20, 0, 0, 255),   // IEC optical port
      Code(0, 0, 44, 0, 0, 255),   // image transfer
      Code(0, 0, 13, 0, 0, 255),   // activity calendar
      Code(0, 0, 10, 0, 1, 255),   // MDI reset script
      Code(0, 0, 15, 0, 0, 255),   // end of billing period action
      Code(0, 0, 0, 1, 0, 255),    // billing period counter
      Code(0, 0, 96, 14, 0, 255),  // current tariff
      Code(0, 1, 24, 1, 0, 255),   // M-Bus client
      Code(0, 0, 96, 7, 21, 255),  // power failures
      Code(0, 0, 98, 1, 0, 255),   // billing data
      Code(1, 0, 1, 8, 0, 255),    // active energy import
      Code(1, 0, 1, 8, 1, 255),    // per tariff
      Code(1, 0, 1, 8, 2, 255),    //
      Code(1, 0, 2, 8, 0, 255),    // active energy export
      Code(1, 0, 3, 8, 0, 255),    // reactive energy import
      Code(1, 0, 4, 8, 0, 255),    // reactive energy export
      Code(1, 0, 1, 7, 0, 255),    // active power import
      Code(1, 0, 32, 7, 0, 255),   // voltage L1
      Code(1, 0, 52, 7, 0, 255),   // voltage L2
      Code(1, 0, 72, 7, 0, 255),   // voltage L3
      Code(1, 0, 31, 7, 0, 255),   // current L1
      Code(1, 0, 51, 7, 0, 255),   // current L2
      Code(1, 0, 71, 7, 0, 255),   // current L3
      Code(1, 0, 91, 7, 0, 255),   // neutral current
      Code(1, 0, 13, 7, 0, 255),   // power factor
      Code(1, 0, 14, 7, 0, 255),   // frequency
      Code(1, 0, 1, 6, 0, 255),    // maximum demand
      Code(1, 0, 1, 4, 0, 255),    // current average demand
      Code(1, 0, 99, 1, 0, 255),   // load profile
      Code(1, 0, 99, 2, 0, 255),   // second load profile
      Code(1, 0, 32, 32, 0, 255),  // voltage sags L1
      Code(1, 0, 0, 2, 0, 255),    // firmware version
      Code(1, 0, 0, 9, 1, 255),    // local time
      Code(1, 0, 1, 8, 0, 101),    // previous billing period
  };
  std::vector<std::string> notFound;
  for (const auto& code : codes) {
    std::string text;
    try {
      text = data.GetOBISText(code);
    } catch (const Exception& e) {
      ADD_FAILURE() << TOBISData::OBISCodeToOBISStr(code) << ": " << e.what();
      continue;
    }
    if (text.rfind("Not found", 0) == 0 || text.empty())
      notFound.push_back(TOBISData::OBISCodeToOBISStr(code));
  }
  EXPECT_TRUE(notFound.empty()) << ::testing::PrintToString(notFound);
}

TEST(OBISFiles, TableLinesAreNotShadowedByGeneralLines) {
  // Lines a table expands end up behind all others; a general line above them would hide them.
  TOBISData data;
  data.LoadFromCSVFiles(nullptr, BRANNICK_SOURCE_DIR "/data/obis/");
  EXPECT_EQ(data.GetOBISText(Code(0, 0, 99, 98, 0, 255)), "Standard event log");
  EXPECT_EQ(data.GetOBISText(Code(0, 0, 10, 0, 1, 255)), "Script table MDI reset / end of billing period");
  EXPECT_EQ(data.GetOBISText(Code(0, 0, 15, 0, 0, 255)), "Single action schedule end of billing period");
  EXPECT_EQ(data.GetOBISText(Code(0, 0, 25, 9, 0, 255)), "Push setup instance 0");
  EXPECT_EQ(data.GetOBISText(Code(1, 0, 1, 8, 0, 255)), "Active energy import (+A)");
  EXPECT_EQ(data.GetOBISText(Code(1, 0, 1, 8, 2, 255)), "Active energy import (+A) rate 2");
  EXPECT_EQ(data.GetOBISText(Code(1, 0, 52, 7, 0, 255)), "Instantaneous L2 voltage");
  EXPECT_EQ(data.GetOBISText(Code(1, 0, 1, 6, 0, 101)),
            "Maximum 1 of active power+ (QI+QIV) billing period VZ-1");
}

TEST(OBISFiles, EveryDescriptionOfEveryMediumLooksUpWithoutError) {
  // Each line's first code must describe without an escape error: a slip in a text shows here,
  // not in front of a user.
  TOBISData data;
  data.LoadFromCSVFiles(nullptr, BRANNICK_SOURCE_DIR "/data/obis/");
  size_t items = 0;
  for (int m = 0; m <= 9; ++m) {
    const TOBISMediaData* media = data.GetMediaData(m);
    ASSERT_NE(media, nullptr);
    for (const auto& item : media->Items) {
      ++items;
      TOBISCode code{};
      for (int c = clA; c <= clF; ++c) {
        const TValue& v = item->Values.GetValue(static_cast<TColumn>(c));
        int first = 0;
        while (first < 256 && !v.HasElement(static_cast<uint8_t>(first)))
          ++first;
        ASSERT_LT(first, 256) << "line " << item->LineNr << " of " << m << ".csv matches nothing";
        code[c] = static_cast<uint8_t>(first);
      }
      try {
        std::string text = data.GetOBISText(code);
        EXPECT_EQ(text.find('$'), std::string::npos) << m << ".csv line " << item->LineNr << ": " << text;
      } catch (const Exception& e) {
        ADD_FAILURE() << m << ".csv line " << item->LineNr << ": " << e.what();
      }
    }
  }
  EXPECT_GT(items, 1000u);
}

}  // namespace
}  // namespace brannick::catalog
