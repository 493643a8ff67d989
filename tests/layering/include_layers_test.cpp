// The layers of src/ and the simulator beside them may only include
// downwards: a layer that reached up would pull the window, the engine or
// the real hidraw backend into code that must run without them (the engine
// under the CLI, the simulator in place of the kernel).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace txisp {
namespace {

namespace fs = std::filesystem;

// Project includes name their layer first: "engine/program_run.h". For a
// file under src/<layer>/ (or under sim/, the layer "sim"), the layers whose
// headers it may include.
const std::map<std::string, std::vector<std::string>> kMayInclude = {
    {"platform", {"platform"}},
    {"firmware", {"firmware", "platform"}},
    {"hid", {"hid", "platform"}},
    {"rolling", {"rolling", "platform"}},
    {"isp", {"isp", "firmware", "hid", "rolling", "platform"}},
    {"engine", {"engine", "isp", "firmware", "hid", "rolling", "platform"}},
    // The database store: behind the engine's UnitStore, chosen in app.
    {"store", {"store", "engine", "isp", "firmware", "hid", "rolling", "platform"}},
    // The simulated bus is chosen in app, for the window and the CLI alike.
    {"app", {"app", "store", "engine", "isp", "firmware", "hid", "rolling", "platform", "sim"}},
    {"ui", {"ui", "app", "engine", "isp", "firmware", "hid", "rolling", "platform"}},
    {"cli",
     {"cli", "app", "store", "engine", "isp", "firmware", "hid", "rolling", "platform", "sim"}},
    {"sim", {"sim", "platform"}},
};

// Single headers allowed beyond the layers above: for a whole layer, or for
// one file (a path below the source root) as a known exception, with the
// reason it stays. No file needs such an exception today.
struct AllowedHeader {
    const char* From;
    const char* Header;
    const char* Reason;
};
const AllowedHeader kAllowedHeaders[] = {
    {"sim", "hid/hid_backend.h",
     "the simulator stands in for the kernel behind the backend interface"},
};

fs::path SourceRoot() {
    const char* from_environment = std::getenv("TXISP_SOURCE_DIR");
    return from_environment != nullptr ? fs::path(from_environment) : testing::SourceDir();
}

bool IsAllowedHeader(const std::string& layer, const std::string& file, const std::string& header) {
    return std::any_of(
        std::begin(kAllowedHeaders), std::end(kAllowedHeaders), [&](const AllowedHeader& allowed) {
            return (allowed.From == layer || allowed.From == file) && allowed.Header == header;
        });
}

// "isp, firmware, hid, rolling, platform", and the single headers the layer
// may include beside them.
std::string RuleText(const std::string& layer, const std::vector<std::string>& layers) {
    std::string text;
    for (const std::string& allowed : layers)
        text += (text.empty() ? "" : ", ") + allowed;
    for (const AllowedHeader& allowed : kAllowedHeaders) {
        if (allowed.From == layer) text += std::string(", and ") + allowed.Header;
    }
    return text;
}

struct Scanned {
    std::vector<std::string> Violations;
    std::map<std::string, int> FilesPerLayer;
};

// Every C++ file below `folder`, which belongs to `layer` when given, and
// otherwise to the folder under `folder` it lies in.
void Scan(const fs::path& root, const fs::path& folder, const std::string& layer,
          Scanned& scanned) {
    static const std::regex kInclude(R"re(^\s*#\s*include\s*"(([a-z_]+)/[^"]+)")re");
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp")) continue;
        const std::string file = entry.path().lexically_relative(root).string();
        const std::string own =
            !layer.empty() ? layer : entry.path().lexically_relative(folder).begin()->string();
        const auto rule = kMayInclude.find(own);
        if (rule == kMayInclude.end()) {
            scanned.Violations.push_back(file + ": the layer " + own + " has no include rule");
            continue;
        }
        ++scanned.FilesPerLayer[own];

        std::istringstream lines(testing::ReadText(entry.path()));
        for (std::string line; std::getline(lines, line);) {
            std::smatch include;
            if (!std::regex_search(line, include, kInclude)) continue;
            const std::string header = include[1];
            const std::string target = include[2];
            // Only headers of our own layers; anything else is not ours to rule.
            if (!kMayInclude.contains(target)) continue;
            const std::vector<std::string>& allowed = rule->second;
            if (std::find(allowed.begin(), allowed.end(), target) != allowed.end()) continue;
            if (IsAllowedHeader(own, file, header)) continue;
            scanned.Violations.push_back(file + " includes \"" + header + "\": " + own +
                                         " may include only " + RuleText(own, allowed));
        }
    }
}

TEST(IncludeLayers, NoFileIncludesALayerAboveItsOwn) {
    const fs::path root = SourceRoot();
    ASSERT_TRUE(fs::is_directory(root / "src")) << root;
    ASSERT_TRUE(fs::is_directory(root / "sim")) << root;

    Scanned scanned;
    Scan(root, root / "src", "", scanned);
    Scan(root, root / "sim", "sim", scanned);

    std::string report;
    for (const std::string& violation : scanned.Violations)
        report += "\n  " + violation;
    EXPECT_TRUE(scanned.Violations.empty()) << report;
    // A scan that missed a layer (a folder moved or renamed) proves nothing
    // about it.
    for (const auto& [layer, rule] : kMayInclude) {
        EXPECT_GT(scanned.FilesPerLayer[layer], 0) << "no file of the layer " << layer;
    }
}

}  // namespace
}  // namespace txisp
