/*
 * Holds the editor's shared counters and configuration header, and supplies the ConfigFileNames
 * object the rest of the code reaches through CfgFileNames. That is the attached object once
 * AttachConfigFileNames has set one. Otherwise it is a built-in object that keeps the name only in
 * vx::CfgFileName and saves nothing.
 */
#include "config_settings.h"

#include <string_view>

#include "comm/settings/vx_def.h"
#include "comm/text/vx_lang.h"

namespace vos {

std::int32_t VarUniqueness = 0;
std::int32_t StationCounter = 0;
std::int32_t VariableCounter = 0;
std::int32_t FolderCounter = 0;
std::int32_t ModemCounter = 0;
TCfgHeader CfgHeader;

namespace {

constexpr int kUntitledTextId = 108;

class NameInMemory final : public ConfigFileNames {
public:
    void SetConfigFileName(const std::string& name) override { vx::CfgFileName = name; }
    bool IsUntitledConfig() const override
    {
        std::string_view name = vx::CfgFileName;
        // Strips any directory or drive part first, so "C:\cfg\X" compares as "X" against the
        // catalogue's untitled-name text.
        const auto sep = name.find_last_of("/\\:");
        if (sep != std::string_view::npos)
            name.remove_prefix(sep + 1);
        return name == vx::GetLangText(kUntitledTextId);
    }
    void SaveCfgFileName() override {}
};

NameInMemory inMemory;
ConfigFileNames* attached = nullptr;

}  // namespace

void AttachConfigFileNames(ConfigFileNames* names) { attached = names; }

// Attaching null falls back to the in-memory object.
ConfigFileNames& CfgFileNames() { return attached ? *attached : inMemory; }

void ResetConfigSettings()
{
    VarUniqueness = 0;
    StationCounter = VariableCounter = FolderCounter = ModemCounter = 0;
    CfgHeader = {};
}

}  // namespace vos
