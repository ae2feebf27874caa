#include "tools/cli/Catalog.h"

#include <unistd.h>

#include <climits>
#include <filesystem>
#include <memory>
#include <mutex>

#include "src/catalog/COSEMClassesInfo.h"
#include "src/catalog/OBISData.h"

namespace brannick::cli {

namespace {

// The description files sit beside the executable, as the main window expects them.
std::string ExecutableFolder() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "./";
  path[n] = '\0';
  return std::filesystem::path(path).parent_path().string() + "/";
}

const catalog::TOBISData* Descriptions() {
  static std::once_flag once;
  static std::unique_ptr<catalog::TOBISData> data;
  std::call_once(once, [] {
    auto loaded = std::make_unique<catalog::TOBISData>();
    try {
      loaded->LoadFromCSVFiles([](const std::string&) {}, ExecutableFolder());
      data = std::move(loaded);
    } catch (const std::exception&) {
      // A table without descriptions is still a table.
    }
  });
  return data.get();
}

}  // namespace

std::string ClassName(int ClassId, int Version) {
  static const catalog::TCOSEMClassesInfo classes;
  const auto* info = classes.Search(ClassId, Version);
  if (!info) info = classes.Search(ClassId, -1);
  return info ? info->Description : std::string();
}

std::string ObjectDescription(const std::string& LogicalName) {
  const auto* data = Descriptions();
  if (!data || LogicalName.size() != 6) return "";
  catalog::TOBISCode code{};
  for (size_t i = 0; i < 6; ++i)
    code[i] = static_cast<uint8_t>(LogicalName[i]);
  try {
    return data->GetOBISText(code);
  } catch (const std::exception&) {
    return "";
  }
}

}  // namespace brannick::cli
