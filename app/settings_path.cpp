/*
 * Decides which settings file the program reads: a path given with --settings wins; otherwise the
 * folder is picked from whether the program's directory is writable, then XDG_CONFIG_HOME, then
 * HOME, and kSettingsFileName is appended. NamedSettingsFile scans the arguments for both
 * SettingsFilePath and RequireNamedSettingsFile, so the path checked for existence is the path
 * that gets used. DefaultSettingsPath takes the environment as parameters, and SettingsFilePath
 * gathers those values only when no path is named.
 */
#include "settings_path.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "platform/sysdirs.h"

namespace vos {
namespace {

namespace fs = std::filesystem;

std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    // An unset variable reads as empty, which DefaultSettingsPath treats like a missing one.
    return value ? value : "";
}

// The path of the last "--settings PATH" or "--settings=PATH", made absolute; nothing when the
// arguments name none.
std::optional<std::string> NamedSettingsFile(const std::vector<std::string>& args)
{
    static constexpr std::string_view kOption = "--settings";
    std::optional<std::string> chosen;
    // Starts at 1 to skip the program; each match overwrites chosen, so "--settings a.ini
    // --settings=b.ini" yields b.ini.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == kOption) {
            if (i + 1 >= args.size() || args[i + 1].empty())
                throw std::invalid_argument("--settings needs the path of a settings file");
            chosen = args[++i];
        } else if (arg.starts_with(kOption) && arg.size() > kOption.size() && arg[kOption.size()] == '=') {
            chosen = std::string(arg.substr(kOption.size() + 1));
            if (chosen->empty())
                throw std::invalid_argument("--settings needs the path of a settings file");
        }
    }
    if (!chosen)
        return std::nullopt;
    std::error_code ec;
    const auto absolute = fs::absolute(*chosen, ec);
    // When absolute() fails the path is returned as typed; lexically_normal only rewrites the
    // text, dropping "." and resolving ".." without touching the disk.
    return ec ? *chosen : absolute.lexically_normal().string();
}

}  // namespace

std::string DefaultSettingsPath(const std::string& programDir, bool programDirWritable,
                                const std::string& xdgConfigHome, const std::string& home)
{
    fs::path dir;
    // Example: a read-only program folder, XDG_CONFIG_HOME "cfg" (relative, so ignored) and HOME
    // "/home/u" give /home/u/.config/, then kSettingsFolder, then the file name.
    if (programDirWritable)
        dir = programDir;
    else if (!xdgConfigHome.empty() && fs::path(xdgConfigHome).is_absolute())
        dir = fs::path(xdgConfigHome) / kSettingsFolder;
    else if (!home.empty())
        dir = fs::path(home) / ".config" / kSettingsFolder;
    else
        dir = programDir;
    return (dir / kSettingsFileName).string();
}

std::string SettingsFilePath(const std::vector<std::string>& args)
{
    if (auto named = NamedSettingsFile(args))
        return *std::move(named);
    const auto programDir = plat::programDir();
    return DefaultSettingsPath(programDir, plat::isDirWritable(programDir), Env("XDG_CONFIG_HOME"), Env("HOME"));
}

void RequireNamedSettingsFile(const std::vector<std::string>& args)
{
    const auto named = NamedSettingsFile(args);
    std::error_code ec;
    // A file that cannot be looked at (a folder without access) is left to the reading.
    if (!named || fs::exists(*named, ec) || ec)
        return;
    throw std::invalid_argument("Settings file " + *named +
                                " named by --settings does not exist. Correct the path, or create the file (it may "
                                "be empty) to start on the default settings");
}

}  // namespace vos
