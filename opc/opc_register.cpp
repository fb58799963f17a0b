/*
 * Registers and unregisters the server's classes with the platform's COM layer. This covers keys
 * under the classes root, a session-bus service file per class so the bus can start the program
 * with -Embedding, the type library, and the OPC DA 2.0 component category.
 * UpdateClassRegistration writes or removes the class keys and service files for every entry of
 * ClassFactories. RegisterServer and UnregisterServer handle the ProgID and the category and
 * report to the user in a message box. The helpers throw ERegistrationError, which the public
 * calls catch and turn into an HRESULT or a message. ServiceFileText writes the Exec line that
 * ServiceFileArguments reads back, so the quoting in ExecArgument and the splitting in
 * SplitCommandLine must undo each other.
 */
#include "opc_register.h"

#include <QtGlobal>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>

#include "comm/text/vx_lang.h"
#include "comm/text/vx_msgdlg.h"
#include "opc_enums.h"
#include "opc_group.h"
#include "opc_server.h"
#include "platform/com/catmgr.h"
#include "platform/com/registry.h"
#include "platform/com/userfiles.h"
#include "platform/savefile.h"
#include "platform/text.h"

namespace opc {

TOPCClipboardFormats OPCClipboardFormats;
TComServerSwitches StartSwitches;

namespace {

constexpr char16_t kServerDescription[] = u"VORN Data Access Server Version 2.0";
constexpr char16_t kServerClassDescription[] = u"VORN OPC Data Access 2.0";
constexpr char16_t kCategoryDescription[] = u"VORN OPC Data Access";
// Linux has no locale IDs of its own; the description above is English.
constexpr LCID kCategoryLocale = 0x409;

constexpr int kMsgRegisterFailed = 129;
constexpr int kMsgRegistered = 130;
constexpr int kMsgUnregisterFailed = 131;
constexpr int kMsgUnregistered = 132;

// --- Switches

bool SameLetters(std::string_view a, std::string_view b)
{
    // Case folding is ASCII only. std::ranges::equal also needs equal lengths, so "REG" does not
    // match "REGSERVER".
    return std::ranges::equal(a, b, [](char x, char y) {
        auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
        return upper(x) == upper(y);
    });
}

// --- Registry

com::Registry& Reg() { return com::classesRoot(); }

std::u16string ClassKey(REFCLSID clsid) { return u"CLSID\\" + com::guidToWString(clsid); }

std::u16string Join(std::u16string_view key, std::u16string_view sub)
{
    std::u16string path(key);
    path += u'\\';
    path += sub;
    return path;
}

// A missing key is no failure: deleting one that is not there is fine.
void Check(com::RegResult result, std::u16string_view key)
{
    // Every other result throws, and the registration that called it stops at that point.
    if (result == com::RegResult::ok || result == com::RegResult::notFound)
        return;
    const bool badName = result == com::RegResult::badName;
    // An invalid key name maps to E_INVALIDARG. Any other failure maps to REGDB_E_WRITEREGDB, with
    // the registry's last error text.
    throw ERegistrationError(badName ? E_INVALIDARG : REGDB_E_WRITEREGDB,
                             "registry key \"" + plat::utf16ToUtf8(key) + "\": " +
                                 (badName ? std::string("not a valid key name") : Reg().lastError()));
}

// The empty path would be the whole registry.
void CheckProgID(std::u16string_view progID)
{
    if (progID.empty())
        throw ERegistrationError(E_INVALIDARG, "empty ProgID");
}

void SetDefault(std::u16string_view key, std::u16string_view data) { Check(Reg().setValue(key, {}, data), key); }
void CreateKey(std::u16string_view key) { Check(Reg().createKey(key), key); }
void DeleteTree(std::u16string_view key) { Check(Reg().deleteTree(key), key); }

// A key whose default value is its only content.
bool OnlyDefaultLeft(std::u16string_view key)
{
    // Lets the class key be deleted only when nothing but its default value was left under it.
    return Reg().subkeys(key).empty() && Reg().valueNames(key).empty();
}

// --- Service files

// A D-Bus name cannot hold a ProgID's spaces: the class ID names the class on the bus.
std::string BusName(REFCLSID clsid) { return com::busNameForClass(clsid); }

// What the bus's command-line parser (a shell's word splitting and quoting) takes as it is.
bool TakenAsItIs(std::string_view arg)
{
    // An empty argument is not taken as it is, because it would vanish. It gets quoted as ''.
    return !arg.empty() && std::ranges::all_of(arg, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("_/.,:=+@%-").find(c) != std::string_view::npos;
    });
}

std::string ExecArgument(std::u16string_view arg)
{
    const std::string text = plat::utf16ToUtf8(arg);
    // The service file is read line by line, and no quoting can hide a line break from that
    // reader.
    if (text.find_first_of("\n\r") != std::string::npos)
        throw ERegistrationError(E_INVALIDARG, "a service file cannot start \"" + text + "\": it holds a line break");
    if (TakenAsItIs(text))
        return text;
    // Single quotes keep everything literal. An embedded quote becomes '\'' (close, escaped quote,
    // reopen), so it's is written as 'it'\''s' and SplitCommandLine joins it back into it's.
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The words of a command line as the bus's parser (a shell's quoting, no expansions) splits
// it; nullopt for an open quote or a backslash at the end.
std::optional<std::vector<std::string>> SplitCommandLine(std::string_view line)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // Blanks end a word. inWord is set for quotes too, so '' alone still yields one empty
        // word.
        if (c == ' ' || c == '\t') {
            if (inWord)
                words.push_back(std::exchange(word, {}));
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\'') {
            // Everything up to the next single quote is taken literally, backslashes included.
            const std::size_t end = line.find('\'', i + 1);
            if (end == std::string_view::npos)
                return std::nullopt;
            word.append(line.substr(i + 1, end - i - 1));
            i = end;
        } else if (c == '"') {
            // Inside double quotes a backslash escapes only these.
            constexpr std::string_view kEscaped = "$`\"\\";
            for (++i; i < line.size() && line[i] != '"'; ++i) {
                // Any other backslash stays in the word as an ordinary character.
                if (line[i] == '\\' && i + 1 < line.size() && kEscaped.find(line[i + 1]) != std::string_view::npos)
                    ++i;
                word += line[i];
            }
            // The loop ran off the end without a closing double quote.
            if (i >= line.size())
                return std::nullopt;
        } else if (c == '\\') {
            // Outside quotes a backslash takes the next character literally. A trailing one has
            // nothing to take.
            if (++i >= line.size())
                return std::nullopt;
            word += line[i];
        } else {
            word += c;
        }
    }
    if (inWord)
        words.push_back(std::move(word));
    return words;
}

std::string ReadWholeFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    // A missing or unreadable file reads as empty text. That never equals a generated file, so the
    // file is written.
    return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string();
}

void WriteServiceFile(REFCLSID clsid, const std::u16string& programPath, const std::vector<std::u16string>& args)
{
    const std::filesystem::path file = ServiceFilePath(clsid);
    // Without a folder the registry part still goes ahead; only bus activation is lost.
    if (file.empty()) {
        qWarning("No data folder (neither XDG_DATA_HOME nor HOME): the session bus cannot start the server for a client");
        return;
    }
    const std::string text = ServiceFileText(BusName(clsid), programPath, args);
    // Every start rewrites the registration; an unchanged file is left alone.
    if (ReadWholeFile(file) == text)
        return;
    try {
        plat::SaveFile(file, text, {.createFolders = true});
    } catch (const plat::SaveFileError& e) {
        throw ERegistrationError(REGDB_E_WRITEREGDB, e.what());
    }
}

void RemoveServiceFile(REFCLSID clsid)
{
    const std::filesystem::path file = ServiceFilePath(clsid);
    std::error_code ec;
    // remove reports false without an error when the file is absent, and that counts as removed.
    if (!file.empty() && !std::filesystem::remove(file, ec) && ec)
        throw ERegistrationError(REGDB_E_WRITEREGDB, "service file " + file.string() + ": " + ec.message());
}

void WriteClassRegistration(const TClassFactoryEntry& f, const std::u16string& programPath)
{
    // ProgID keys are written only for entries with a ClassName, and TypeLib/Version keys only for
    // type-library-based entries. The bus name sits as a named value under LocalServer32.
    const std::u16string classKey = ClassKey(f.ClassID);
    const std::u16string localServer = Join(classKey, u"LocalServer32");
    SetDefault(classKey, f.Description);
    SetDefault(localServer, programPath);
    Check(Reg().setValue(localServer, com::kBusNameValue, plat::utf8ToUtf16(BusName(f.ClassID))), localServer);
    if (!f.ClassName.empty()) {
        const std::u16string progID = f.ProgID();
        SetDefault(progID, f.Description);
        SetDefault(Join(progID, u"Clsid"), com::guidToWString(f.ClassID));
        SetDefault(Join(classKey, u"ProgID"), progID);
    }
    if (f.TypeLibBased) {
        SetDefault(Join(classKey, u"TypeLib"), com::guidToWString(LIBID_VORN));
        SetDefault(Join(classKey, u"Version"), plat::utf8ToUtf16(std::to_string(kTypeLibMajorVersion) + "." +
                                                                 std::to_string(kTypeLibMinorVersion)));
    }
}

void RemoveClassRegistration(const TClassFactoryEntry& f)
{
    // Undoes WriteClassRegistration from the inside out, leaving the class key itself for last.
    const std::u16string classKey = ClassKey(f.ClassID);
    if (f.TypeLibBased) {
        DeleteTree(Join(classKey, u"TypeLib"));
        DeleteTree(Join(classKey, u"Version"));
    }
    if (!f.ClassName.empty()) {
        const std::u16string progID = f.ProgID();
        DeleteTree(progID);
        // RegisterServer points the class at its own ProgID, which stays until
        // UnregisterServer.
        const std::u16string progIDKey = Join(classKey, u"ProgID");
        // Compared case-insensitively, so a ProgID key that names another ProgID is left in place.
        const auto named = Reg().value(progIDKey);
        if (named && SameLetters(plat::utf16ToUtf8(*named), plat::utf16ToUtf8(progID)))
            DeleteTree(progIDKey);
    }
    DeleteTree(Join(classKey, u"LocalServer32"));
    // The class key is deleted only when nothing but its default value remains.
    if (Reg().keyExists(classKey) && OnlyDefaultLeft(classKey))
        Check(Reg().deleteKey(classKey), classKey);
}

// --- Component categories

template <class I>
com::ComPtr<I> CategoriesManager()
{
    com::ComPtr<I> manager;
    // A call that succeeds but returns no manager is reported as E_NOINTERFACE.
    const HRESULT hr = CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, uuidof<I>(),
                                        manager.putVoid());
    if (FAILED(hr) || !manager)
        throw ERegistrationError(FAILED(hr) ? hr : E_NOINTERFACE, "the component categories manager cannot be created");
    return manager;
}

// Whether some class still implements the category. When the manager cannot tell, the
// shared category counts as in use.
bool CategoryHasMembers(CATID catid)
{
    com::ComPtr<IEnumGUID> classes;
    // A required-category count of (ULONG)-1 means required categories are not checked.
    if (FAILED(CategoriesManager<ICatInformation>()->EnumClassesOfCategories(1, &catid, static_cast<ULONG>(-1), nullptr,
                                                                              classes.put())) ||
        !classes)
        return true;
    GUID member;
    ULONG fetched = 0;
    // Next gives S_FALSE when there is no class. Any other result, an error included, counts as a
    // member.
    return classes->Next(1, &member, &fetched) != S_FALSE;
}

// The reason goes to the log; the user sees the catalogue text.
void ReportFailure(const char* what, int message)
{
    try {
        // Rethrows the exception being handled to read its text, so this may only be called from
        // inside a catch block.
        throw;
    } catch (const std::exception& e) {
        qWarning("%s: %s", what, e.what());
    } catch (...) {
        qWarning("%s", what);
    }
    vx::ShowMessageDlg(vx::GetLangText(message), vx::mtWarning, vx::mbOKOnly);
}

template <class T>
TClassFactoryEntry Entry(REFCLSID clsid, std::u16string className, std::u16string description, bool typeLibBased,
                         typename com::ClassFactory<T>::Maker make)
{
    // The factory wraps the maker, and the entry keeps a reference to it for
    // CoRegisterClassObject.
    const auto factory = com::makeCom<com::ClassFactory<T>>(std::move(make));
    return {clsid, std::move(className), std::move(description), typeLibBased, com::ComPtr<IClassFactory>(factory.get())};
}

std::vector<TClassFactoryEntry> MakeClassFactories()
{
    std::vector<TClassFactoryEntry> list;
    list.push_back(Entry<TDA2>(CLSID_DA2, u"DA2", u"VORN DA2 Server", true, [] { return com::makeCom<TDA2>(); }));
    list.push_back(Entry<TOPCGroup>(CLSID_OPCGroup, u"OPCGroup", u"OPCGroup Object", true,
                                    [] { return com::makeCom<TOPCGroup>(nullptr, nullptr); }));
    // The enumerators are registered under interface IDs used as class IDs. They are not
    // type-library based, so they get no TypeLib or Version keys.
    list.push_back(Entry<TOPCItemAttEnumerator>(IID_IEnumOPCItemAttributes, u"TOPCItemAttEnumerator", u"VORN", false, [] {
        return com::makeCom<TOPCItemAttEnumerator>(std::vector<TOPCItemAttributes>{});
    }));
    list.push_back(Entry<TOPCStringsEnumerator>(IID_IEnumString, u"TOPCStringsEnumerator", u"VORN", false, [] {
        return com::makeCom<TOPCStringsEnumerator>(std::vector<std::u16string>{});
    }));
    list.push_back(Entry<TS3UnknownEnumerator>(IID_IEnumUnknown, u"TS3UnknownEnumerator", u"VORN", false, [] {
        return com::makeCom<TS3UnknownEnumerator>(std::vector<com::ComPtr<IUnknown>>{});
    }));
    return list;
}

}  // namespace

// --- Command line

TComServerSwitches ParseComServerSwitches(const std::vector<std::string>& args)
{
    TComServerSwitches s;
    // Starts at 1 to skip the program name. A switch may begin with '-' or '/' in any letter case,
    // so "/regserver" sets RegServer. Unknown words are ignored.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg.empty() || (arg[0] != '-' && arg[0] != '/'))
            continue;
        const std::string_view name = arg.substr(1);
        s.Automation |= SameLetters(name, "AUTOMATION");
        s.Embedding |= SameLetters(name, "EMBEDDING");
        s.RegServer |= SameLetters(name, "REGSERVER");
        s.UnregServer |= SameLetters(name, "UNREGSERVER");
    }
    return s;
}

// --- Class factories

std::u16string TClassFactoryEntry::ProgID() const { return std::u16string(kTypeLibName) + u"." + ClassName; }

const std::vector<TClassFactoryEntry>& ClassFactories()
{
    // Built once, on first use. Static initialisation in C++ is thread-safe.
    static const std::vector<TClassFactoryEntry> factories = MakeClassFactories();
    return factories;
}

HRESULT UpdateClassRegistration(bool registering, const std::u16string& programPath, std::string* error,
                                const std::vector<std::u16string>& activationArgs)
{
    try {
        if (registering) {
            // The help folder is the program's own folder.
            const std::u16string helpDir = std::filesystem::path(programPath).parent_path().u16string();
            const HRESULT hr = com::registerTypeLib(
                {LIBID_VORN, kTypeLibMajorVersion, kTypeLibMinorVersion, kTypeLibLocale, programPath, helpDir});
            if (FAILED(hr))
                throw ERegistrationError(hr, "the type library cannot be registered");
            // For each class the registry keys come first, then its service file. The first
            // failure throws and leaves the later classes as they were.
            for (const TClassFactoryEntry& f : ClassFactories()) {
                WriteClassRegistration(f, programPath);
                WriteServiceFile(f.ClassID, programPath, activationArgs);
            }
        } else {
            // Classes are removed before the type library, in the reverse order of registration.
            for (const TClassFactoryEntry& f : ClassFactories()) {
                RemoveServiceFile(f.ClassID);
                RemoveClassRegistration(f);
            }
            // A type library that was never registered is as good as removed.
            const HRESULT hr = com::unregisterTypeLib(LIBID_VORN, kTypeLibMajorVersion, kTypeLibMinorVersion, kTypeLibLocale);
            if (FAILED(hr) && hr != TYPE_E_REGISTRYACCESS)
                throw ERegistrationError(hr, "the type library cannot be unregistered");
        }
        return S_OK;
    } catch (const ERegistrationError& e) {
        if (error)
            *error = e.what();
        return e.code();
    } catch (const std::bad_alloc&) {
        if (error)
            *error = "out of memory";
        return E_OUTOFMEMORY;
    }
}

std::filesystem::path ServiceFilePath(REFCLSID clsid)
{
    const std::filesystem::path dir = com::busServicesDir();
    // The file is "<bus name>.service" in the bus's services folder. The path is empty when there
    // is no such folder.
    return dir.empty() ? dir : dir / (BusName(clsid) + ".service");
}

std::string ServiceFileText(const std::string& busName, const std::u16string& programPath,
                            const std::vector<std::u16string>& activationArgs)
{
    // For example, a program path of /opt/my srv/x gives "'/opt/my srv/x' -Embedding", followed by
    // each activation argument, quoted only where needed.
    std::string exec = ExecArgument(programPath) + " -Embedding";
    for (const std::u16string& arg : activationArgs)
        exec += " " + ExecArgument(arg);
    // The file's own reader takes "\\" for one backslash before the command line is split.
    std::string escaped;
    for (const char c : exec)
        escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return "[D-BUS Service]\nName=" + busName + "\nExec=" + escaped + "\n";
}

std::optional<std::vector<std::u16string>> ServiceFileArguments(std::string_view text)
{
    constexpr std::string_view kExec = "Exec=";
    for (std::size_t at = 0; at < text.size();) {
        // A last line without a newline ends at the end of the text.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        // Files with CRLF line ends are read the same way.
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (!line.starts_with(kExec))
            continue;
        // The file's own reader first: "\\" is one backslash.
        std::string exec;
        const std::string_view escaped = line.substr(kExec.size());
        for (std::size_t i = 0; i < escaped.size(); ++i) {
            if (escaped[i] == '\\' && i + 1 < escaped.size() && escaped[i + 1] == '\\')
                ++i;
            exec += escaped[i];
        }
        const auto words = SplitCommandLine(exec);
        // Only the first Exec= line counts. Its second word must be exactly -Embedding, as
        // ServiceFileText writes it, or the arguments are not trusted.
        if (!words || words->size() < 2 || (*words)[1] != "-Embedding")
            return std::nullopt;
        std::vector<std::u16string> args;
        // The words after -Embedding are the activation arguments, in order.
        for (std::size_t i = 2; i < words->size(); ++i)
            args.push_back(plat::utf8ToUtf16((*words)[i]));
        return args;
    }
    return std::nullopt;
}

std::optional<std::vector<std::u16string>> RegisteredActivationArguments(REFCLSID clsid)
{
    const std::filesystem::path file = ServiceFilePath(clsid);
    std::error_code ec;
    // A missing file, or a path that is not a regular file, gives nullopt without a warning.
    if (file.empty() || !std::filesystem::is_regular_file(file, ec))
        return std::nullopt;
    auto args = ServiceFileArguments(ReadWholeFile(file));
    if (!args)
        qWarning("The service file %s is not as this program writes it: its arguments are not kept", file.c_str());
    return args;
}

HRESULT TClassObjectRegistration::Register()
{
    // Registering again while registered does nothing.
    if (Registered())
        return S_OK;
    return com::orOutOfMemory([&] {
        for (const TClassFactoryEntry& f : ClassFactories()) {
            DWORD cookie = 0;
            // REGCLS_MULTIPLEUSE lets one factory serve every client that connects.
            const HRESULT hr = CoRegisterClassObject(f.ClassID, f.Factory.get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
            if (FAILED(hr)) {
                // Revokes the factories already registered, so a failure never leaves only some of
                // them registered.
                Revoke();
                return hr;
            }
            cookies_.push_back(cookie);
        }
        return S_OK;
    });
}

void TClassObjectRegistration::Revoke()
{
    for (const DWORD cookie : cookies_)
        CoRevokeClassObject(cookie);
    // Cleared so that a later Register starts from nothing.
    cookies_.clear();
}

void RegisterOPCClipboardFormats()
{
    // The three OPC stream format names. The platform hands back an ID for each.
    OPCClipboardFormats.Data = RegisterClipboardFormatW(u"OPCSTMFORMATDATA");
    OPCClipboardFormats.DataTime = RegisterClipboardFormatW(u"OPCSTMFORMATDATATIME");
    OPCClipboardFormats.WriteComplete = RegisterClipboardFormatW(u"OPCSTMFORMATWRITECOMPLETE");
}

// --- Component categories

HRESULT AddComponentCategory(REFGUID catid, std::u16string_view description)
{
    // info starts zeroed, and the copy leaves at least one slot for the terminator, so a long
    // description is cut, not left unterminated.
    CATEGORYINFO info{catid, kCategoryLocale, {}};
    const std::size_t length = std::min<std::size_t>(description.size(), std::size(info.szDescription) - 1);
    std::copy_n(description.begin(), length, info.szDescription);
    return CategoriesManager<ICatRegister>()->RegisterCategories(1, &info);
}

HRESULT RemoveComponentCategory(REFGUID catid, std::u16string_view)
{
    // The description is not needed to remove a category.
    CATID list[] = {catid};
    return CategoriesManager<ICatRegister>()->UnRegisterCategories(1, list);
}

HRESULT RegisterCLSIDInCategory(REFCLSID clsid, REFGUID catid)
{
    CATID list[] = {catid};
    return CategoriesManager<ICatRegister>()->RegisterClassImplCategories(clsid, 1, list);
}

HRESULT UnRegisterCLSIDInCategory(REFCLSID clsid, REFGUID catid)
{
    CATID list[] = {catid};
    return CategoriesManager<ICatRegister>()->UnRegisterClassImplCategories(clsid, 1, list);
}

// --- The server's registration

void RegisterServer(std::u16string_view progID, bool& isRegistered)
{
    // isRegistered is set and the success message shown only when every step got through. Any
    // throw ends in a failure message instead.
    try {
        CheckProgID(progID);
        const std::u16string classKey = ClassKey(CLSID_DA2);
        SetDefault(progID, kServerDescription);
        SetDefault(Join(progID, u"Clsid"), com::guidToWString(CLSID_DA2));
        CreateKey(Join(progID, u"OPC"));
        SetDefault(classKey, kServerClassDescription);
        SetDefault(Join(classKey, u"ProgID"), progID);
        // The manager's results are not examined: only its absence stops the registration.
        AddComponentCategory(CATID_OPCDAServer20, kCategoryDescription);
        RegisterCLSIDInCategory(CLSID_DA2, CATID_OPCDAServer20);
    } catch (...) {
        ReportFailure("The server cannot be registered", kMsgRegisterFailed);
        return;
    }
    isRegistered = true;
    vx::ShowMessageDlg(vx::GetLangText(kMsgRegistered), vx::mtInformation, vx::mbOKOnly);
}

void UnregisterServer(std::u16string_view progID, bool& isRegistered)
{
    try {
        CheckProgID(progID);
        const std::u16string classKey = ClassKey(CLSID_DA2);
        // The whole class key of CLSID_DA2 goes, including what UpdateClassRegistration wrote for
        // it.
        DeleteTree(Join(classKey, u"ProgID"));
        DeleteTree(classKey);
        // Also removes the service file UpdateClassRegistration wrote for this class, so the bus
        // can no longer start it.
        RemoveServiceFile(CLSID_DA2);
        DeleteTree(Join(progID, u"OPC"));
        DeleteTree(Join(progID, u"Clsid"));
        DeleteTree(progID);
        UnRegisterCLSIDInCategory(CLSID_DA2, CATID_OPCDAServer20);
        // Other OPC servers on this machine belong to the same category.
        if (!CategoryHasMembers(CATID_OPCDAServer20))
            RemoveComponentCategory(CATID_OPCDAServer20, kCategoryDescription);
    } catch (...) {
        ReportFailure("The server cannot be unregistered", kMsgUnregisterFailed);
        return;
    }
    // Left unchanged when any step before it threw.
    isRegistered = false;
    vx::ShowMessageDlg(vx::GetLangText(kMsgUnregistered), vx::mtInformation, vx::mbOKOnly);
}

}  // namespace opc
