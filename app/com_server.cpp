/*
 * Works out which registry file stands in for the class root and what arguments a bus-started run
 * is given, and ends a COM-started run once its last client has released everything.
 * RegistryFilePath and ActivationArguments both read the options through LastPathOption, so the
 * last occurrence wins and an option without a path throws. ActivationArgumentsToRegister then
 * weighs this run's arguments against those already registered for the server class.
 * TEndAfterLastRelease installs a process-wide last-reference hook in its constructor and clears
 * it in its destructor.
 */
#include "com_server.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "opc/opc_register.h"
#include "opc/opc_typelib.h"
#include "platform/com/runtime.h"
#include "platform/com/userfiles.h"
#include "platform/text.h"

namespace vos {
namespace {

Q_LOGGING_CATEGORY(lcComServer, "vx.app.com")

namespace fs = std::filesystem;

// The value of the last "--NAME PATH" or "--NAME=PATH"; empty when the option is not given.
std::string LastPathOption(const std::vector<std::string>& args, std::string_view option)
{
    // Each later match overwrites chosen, so "--registry a --registry=b" yields "b".
    std::string chosen;
    // Starts at 1 because args[0] is the program path, not an option.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == option) {
            // The separate form given as the last argument, or followed by an empty argument, has
            // no path and throws std::invalid_argument.
            if (i + 1 >= args.size() || args[i + 1].empty())
                throw std::invalid_argument(std::string(option) + " needs the path of a " +
                                            (option == "--registry" ? "registry" : "settings") + " file");
            // The pre-increment consumes the path, so the path is never examined as an option
            // itself.
            chosen = args[++i];
        } else if (arg.starts_with(option) && arg.size() > option.size() && arg[option.size()] == '=') {
            // Reached only for the "--NAME=..." form. The size and '=' checks keep a longer option
            // that shares the prefix from matching, and "--registry=" alone throws.
            chosen = arg.substr(option.size() + 1);
            if (chosen.empty())
                throw std::invalid_argument(std::string(option) + " needs the path of a file");
        }
    }
    return chosen;
}

// Returns the path unchanged if it cannot be made absolute. Otherwise "." and ".." parts are
// removed lexically, without consulting the file system.
std::string Absolute(const std::string& path)
{
    std::error_code ec;
    const auto absolute = fs::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

}  // namespace

std::string RegistryFilePath(const std::vector<std::string>& args, const std::string& settingsFile)
{
    // An explicit option takes precedence over both the shared default and the settings-relative
    // fallback.
    const std::string chosen = LastPathOption(args, "--registry");
    if (!chosen.empty())
        return Absolute(chosen);
    const fs::path shared = com::defaultClassesRootFile();
    // An empty default path (no home folder) selects the file named kClassesRootFileName in the
    // settings file's folder.
    if (!shared.empty())
        return shared.string();
    return (fs::path(settingsFile).parent_path() / com::kClassesRootFileName).string();
}

std::vector<std::u16string> ActivationArguments(const std::vector<std::string>& args, const std::string& settingsFile,
                                                const std::string& registryFile)
{
    std::vector<std::u16string> out;
    // An argument is passed on only when the command line named it. It carries the resolved path,
    // so a relative --registry reaches the bus start already made absolute.
    if (!LastPathOption(args, "--settings").empty()) {
        out.push_back(u"--settings");
        out.push_back(plat::utf8ToUtf16(settingsFile));
    }
    if (!LastPathOption(args, "--registry").empty()) {
        out.push_back(u"--registry");
        out.push_back(plat::utf8ToUtf16(registryFile));
    }
    return out;
}

std::vector<std::u16string> ActivationArgumentsToRegister(std::vector<std::u16string> thisRun, bool regServer)
{
    // With -regserver, this run's arguments are always recorded.
    if (regServer)
        return thisRun;
    std::optional<std::vector<std::u16string>> kept = opc::RegisteredActivationArguments(CLSID_DA2);
    // If nothing is registered yet, or the registration cannot be read, this run's arguments are
    // used.
    if (!kept)
        return thisRun;
    // A mismatch is only logged; the kept arguments are still returned, so a one-off start with
    // other files leaves bus activation as it was.
    if (*kept != thisRun) {
        std::string shown;
        for (const std::u16string& arg : *kept)
            shown += " " + plat::utf16ToUtf8(arg);
        qCInfo(lcComServer, "Bus activation keeps starting the server with \"-Embedding%s\"; -regserver with this "
                            "start's --settings and --registry changes that",
               shown.c_str());
    }
    return std::move(*kept);
}

TEndAfterLastRelease::TEndAfterLastRelease(std::function<void()> end) : end_(std::move(end))
{
    // An empty callback is replaced by quitting the application's event loop.
    if (!end_)
        end_ = [] { QCoreApplication::quit(); };
    com::setLastServerReferenceHook([this] {
        // The count may drop inside a call that is still on its way back; the loop decides.
        QMetaObject::invokeMethod(
            &context_,
            [this] {
                // Checked again when the queued call runs: an object created between the hook
                // firing and this point keeps the run alive.
                if (com::serverProcessCount() != 0)
                    return;
                qCInfo(lcComServer, "The last client released its last object: the program ends");
                end_();
            },
            Qt::QueuedConnection);
    });
}

// Clearing the hook stops it from calling into a destroyed object.
TEndAfterLastRelease::~TEndAfterLastRelease() { com::setLastServerReferenceHook({}); }

}  // namespace vos
