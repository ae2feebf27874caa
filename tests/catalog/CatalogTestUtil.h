// A scratch folder of catalogue files for one test.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "src/catalog/OBISData.h"

namespace brannick::catalog::testing {

class CatalogFolder {
 public:
  CatalogFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    FDir = std::filesystem::temp_directory_path() / ("brannick_catalog_" + std::to_string(::getpid()) + "_" +
                                                     info->test_suite_name() + "_" + info->name());
    std::filesystem::remove_all(FDir);
    std::filesystem::create_directories(FDir);
  }
  ~CatalogFolder() {
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }
  CatalogFolder(const CatalogFolder&) = delete;
  CatalogFolder& operator=(const CatalogFolder&) = delete;

  void Write(int media, const std::string& text) const {
    std::ofstream(FDir / (std::to_string(media) + ".csv"), std::ios::binary) << text;
  }
  void Remove(int media) const { std::filesystem::remove(FDir / (std::to_string(media) + ".csv")); }
  // The prefix LoadFromCSVFiles expects: the folder with its separator.
  std::string Prefix() const { return (FDir / "").string(); }

  // Loads every file; the log lines are collected.
  void Load(TOBISData& data) {
    data.LoadFromCSVFiles([this](const std::string& line) { Log.push_back(line); }, Prefix());
  }

  std::vector<std::string> Log;

 private:
  std::filesystem::path FDir;
};

inline TOBISCode Code(int a, int b, int c, int d, int e, int f) {
  return {static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c),
          static_cast<uint8_t>(d), static_cast<uint8_t>(e), static_cast<uint8_t>(f)};
}

// The message of the exception f raises, or a failure when it raises none.
template <typename F>
std::string ErrorOf(F f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.what();
  }
  ADD_FAILURE() << "no exception";
  return {};
}

}  // namespace brannick::catalog::testing
