#pragma once
// Where the user's COM classes are recorded, the same for the server and every client
// process: the registry file that stands in for HKEY_CLASSES_ROOT, and the folder of the
// session bus's service files, through which the bus starts a server for a client; and the
// bus name a class is recorded under.
#include <filesystem>
#include <string>
#include <string_view>

#include "types.h"

namespace com {

inline constexpr char kClassesRootFolder[] = "VornOPCServer";
inline constexpr char kClassesRootFileName[] = "VornOPCServer.reg";

// The rule without the environment: xdgDataHome counts only when absolute; without it
// home/.local/share; empty when there is neither.
std::filesystem::path userDataHome(std::string_view xdgDataHome, std::string_view home);
// The same from XDG_DATA_HOME and HOME (the password database when HOME is unset).
std::filesystem::path userDataHome();

// "<data home>/VornOPCServer/VornOPCServer.reg"; empty without a data home.
std::filesystem::path defaultClassesRootFile();
// "<data home>/dbus-1/services"; empty without a data home.
std::filesystem::path busServicesDir();

// The registry value under "CLSID\{...}\LocalServer32" holding the class's bus name.
inline constexpr char16_t kBusNameValue[] = u"BusName";

// "org.vorn.Com.C" and the 32 upper-case hex digits of the class ID in its textual order:
// {499F44E9-F6DA-49C7-AF70-688F794603CE} gives "org.vorn.Com.C499F44E9F6DA49C7AF70688F794603CE".
inline std::string busNameForClass(REFCLSID clsid)
{
    std::string name = "org.vorn.Com.C";
    for (const char c : guidToString(clsid))
        if (c != '{' && c != '}' && c != '-')
            name += c;
    return name;
}

}  // namespace com
