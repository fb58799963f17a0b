/*
 * Checks two settings helpers: VarUniqueInStation reads the global VarUniqueness, and CfgFileNames
 * forwards each call to the attached ConfigFileNames object, falling back to vx::CfgFileName when
 * none is attached. Each test resets the globals it touches, so later tests start from the
 * defaults.
 */
#include "editor/config_settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "comm/settings/vx_def.h"

namespace {

TEST(ConfigSettings, EveryVarUniquenessButZeroMeansTheStation)
{
    // Any nonzero value, negatives and INT32_MIN included, means names are unique per station;
    // only 0 keeps them per folder.
    const std::pair<std::int32_t, bool> cases[] = {{0, false}, {1, true}, {2, true}, {-1, true}, {INT32_MIN, true}};
    for (const auto& [value, station] : cases) {
        vos::VarUniqueness = value;
        EXPECT_EQ(vos::VarUniqueInStation(), station) << value;
    }
    // Left as it is, the last case's INT32_MIN would leak into later tests.
    vos::ResetConfigSettings();
    EXPECT_EQ(vos::VarUniqueness, 0);
}

// Records each forwarded call as text and always reports untitled, so the test can tell that the
// attached object answered and not the fallback.
class RecordingNames : public vos::ConfigFileNames {
public:
    void SetConfigFileName(const std::string& name) override { calls.push_back("set " + name); }
    bool IsUntitledConfig() const override { return true; }
    void SaveCfgFileName() override { calls.push_back("save"); }
    std::vector<std::string> calls;
};

TEST(ConfigSettings, FileNamesGoThroughWhatIsAttached)
{
    vx::ResetSettings();
    RecordingNames names;
    vos::AttachConfigFileNames(&names);
    vos::CfgFileNames().SetConfigFileName("/srv/a.cfg");
    vos::CfgFileNames().SaveCfgFileName();
    EXPECT_TRUE(vos::CfgFileNames().IsUntitledConfig());
    EXPECT_EQ(names.calls, (std::vector<std::string>{"set /srv/a.cfg", "save"}));
    // While an object is attached, the fallback name is not written.
    EXPECT_EQ(vx::CfgFileName, "");

    // Without the settings unit the name is only held in memory.
    vos::AttachConfigFileNames(nullptr);
    // Language 1 takes Untitled.cfg as the untitled name, compared case-sensitively on the last
    // path part, and language 0 has its own name; an empty path is not untitled.
    const struct {
        std::int32_t language;
        const char* name;
        bool untitled;
    } cases[] = {
        {1, "/srv/Untitled.cfg", true}, {1, "Untitled.cfg", true},   {1, "/srv/untitled.cfg", false},
        {0, "C:\\x\\Bezejmena.cfg", true}, {1, "/srv/plant.cfg", false}, {1, "", false},
    };
    for (const auto& k : cases) {
        vx::Language = k.language;
        vos::CfgFileNames().SetConfigFileName(k.name);
        EXPECT_EQ(vx::CfgFileName, k.name);
        EXPECT_EQ(vos::CfgFileNames().IsUntitledConfig(), k.untitled) << k.name;
        vos::CfgFileNames().SaveCfgFileName();
    }
    vx::ResetSettings();
}

}  // namespace
