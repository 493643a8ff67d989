// Which store a station uses, and which product's serial numbers it takes.

#include "app/unit_store_choice.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace txisp::app {
namespace {

using testing::TempDir;
using testing::WriteText;

// The sources are tried in this order: command line, environment, the service's options file, then
// the prepared tool's settings. Each case drops the leading sources so that the next one takes
// over. An empty environment value counts as no address. When no source gives one, both Address
// and Source stay empty.
TEST(UnitStoreChoice, TheFirstSourceThatGivesAnAddressWins) {
    const std::string cmd = "postgresql://a/cmd";
    const std::string env = "postgresql://a/env";
    const std::string conf = "postgresql://a/conf";
    const std::string station = "postgresql://a/station";
    struct Case {
        const char* Name;
        StoreSources Sources;
        std::optional<std::string> Address;
        const char* Source;
    };
    const Case cases[] = {
        {"all four", {cmd, env, conf, station}, cmd, "--store"},
        {"no command line", {std::nullopt, env, conf, station}, env, "TXISP_STORE"},
        {"an empty environment gives nothing",
         {std::nullopt, "", conf, station},
         conf,
         "the service's options file"},
        {"the prepared tool's",
         {std::nullopt, std::nullopt, std::nullopt, station},
         station,
         "[Station] Store"},
        {"none: the files", {}, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const StoreChoice choice = ChooseStore(c.Sources);
        EXPECT_EQ(choice.Address, c.Address);
        EXPECT_EQ(choice.Source, c.Source);
    }
}

// An empty choice, with no address and no source, gives a FileUnitStore in the temporary folder. A
// bare host name is not a usable address, so creation fails, and the error carries the source the
// address came from.
TEST(UnitStoreChoice, TheFilesNeedNoServerAndABadAddressNamesItsSource) {
    TempDir dir;
    Result<std::unique_ptr<engine::UnitStore>> files =
        CreateUnitStore({}, {"line1", "pc", dir.path(), false});
    ASSERT_TRUE(files) << files.error();
    EXPECT_NE(dynamic_cast<engine::FileUnitStore*>(files->get()), nullptr);

    Result<std::unique_ptr<engine::UnitStore>> bad =
        CreateUnitStore({"db.example.com", "TXISP_STORE"}, {"line1", "pc", dir.path(), false});
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("(from TXISP_STORE)"), std::string::npos) << bad.error();
}

// An empty result means the address may be packed into a prepared tool. A password in either URL
// form or keyword form is refused with a pointer to ~/.pgpass, and a bare host name is refused as
// well.
TEST(UnitStoreChoice, APreparedToolCarriesNoPassword) {
    EXPECT_EQ(PackedStoreProblem("postgresql://station@db/txisp"), "");
    EXPECT_NE(PackedStoreProblem("postgresql://station:pw@db/txisp").find("~/.pgpass"),
              std::string::npos);
    EXPECT_NE(PackedStoreProblem("host=db password=pw").find("~/.pgpass"), std::string::npos);
    EXPECT_NE(PackedStoreProblem("db"), "");
}

// An explicit product wins. Next comes the Product key under [Rolling Code] in the settings file.
// Last comes the firmware file's stem, so "/srv/line1/fw-v2.hex" gives "fw-v2" whatever its
// folder.
TEST(UnitStoreChoice, TheProductIsGivenOrNamedInTheSettingsOrTheFirmwaresName) {
    TempDir dir;
    const auto named = dir / "named.INI";
    WriteText(named, "[Rolling Code]\r\nProduct=keyboard-k7\r\nWord_Length=1\r\n");
    const auto unnamed = dir / "fw.INI";
    WriteText(unnamed, "[Rolling Code]\r\nWord_Length=1\r\n");
    EXPECT_EQ(SequenceProduct("mouse", named, "/srv/fw.TX5"), "mouse");
    EXPECT_EQ(SequenceProduct(std::nullopt, named, "/srv/fw.TX5"), "keyboard-k7");
    EXPECT_EQ(SequenceProduct(std::nullopt, unnamed, "/srv/line1/fw-v2.hex"), "fw-v2");
}

}  // namespace
}  // namespace txisp::app
