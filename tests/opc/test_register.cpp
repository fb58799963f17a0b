// Registration: the server's ProgID keys and category membership, their removal, the class
// registration of every factory, the command-line switches and the class objects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "comm/text/vx_msgdlg.h"
#include "opc/opc_register.h"
#include "opc_client.h"
#include "opc_fixture.h"
#include "platform/com/alloc.h"
#include "platform/com/catmgr.h"
#include "platform/com/progid.h"
#include "platform/com/registry.h"
#include "platform/com/userfiles.h"

namespace opctest {
namespace {

namespace fs = std::filesystem;

// Exercises the server's registration against the process's classes root. RegisterServer and
// UnregisterServer write and remove the ProgID keys and the category membership and report through
// the message dialog. UpdateClassRegistration writes or removes each factory's class keys, the
// type library and one session-bus service file per class, and reports only through its result and
// reason text. RegisterFixture empties the registry, points XDG_DATA_HOME at a scratch folder,
// registers the categories manager and records dialogs instead of showing them, then undoes all of
// it in TearDown. States are compared as dump text, and write failures are provoked by attaching
// the registry to a file whose folder is then replaced by a plain file.
const std::u16string kProgID = opc::kServerProgID;
// The class key of CLSID_DA2, the class that the ProgID's Clsid value names and whose service file
// carries kServerBusName.
const std::u16string kServerClassKey = u"CLSID\\{806F6780-14F5-4D43-BF45-BB508ED2B724}";
// The categories manager's key for the OPC Data Access 2.0 category; its "409" value holds the
// description RegisterServer gives, and the key goes once no class is a member.
const std::u16string kCategoryKey = u"Component Categories\\{63D5F432-CFE4-11D1-B2C8-0060083BA1FB}";
// A class ID outside the factory table, used to share the category with the server and as an ID
// that nothing registers.
constexpr CLSID CLSID_OtherServer = {0x12345678, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x44, 0x44, 0x44, 0x44}};

// Every test reads and writes this one process-wide root, which is why RegisterFixture snapshots
// it and puts it back.
com::Registry& reg() { return com::classesRoot(); }

// Every key with its values, one line each, to compare two states of the registry.
std::string dump(const std::u16string& key = {})
{
    std::string text;
    // The default value prints as "key|=data" and a named one as "key|name=data", so an empty
    // registry dumps as "" and a lone empty CLSID key as "CLSID\n".
    if (const auto d = reg().value(key))
        text += plat::utf16ToUtf8(key) + "|=" + plat::utf16ToUtf8(*d) + "\n";
    for (const auto& name : reg().valueNames(key))
        text += plat::utf16ToUtf8(key) + "|" + plat::utf16ToUtf8(name) + "=" + plat::utf16ToUtf8(*reg().value(key, name)) + "\n";
    for (const auto& sub : reg().subkeys(key)) {
        // At the root the subkey's name is already its path; below it the names are joined with a
        // backslash, the form every registry call here takes.
        const std::u16string path = key.empty() ? sub : key + u"\\" + sub;
        // Each subkey's path line comes before its own content, depth first, so two dumps are
        // equal only if keys, values and their order all match.
        text += plat::utf16ToUtf8(path) + "\n" + dump(path);
    }
    return text;
}

// The process-wide registry's content, put back after a test.
struct RegistrySnapshot {
    // One value of one key; an empty name stands for the key's default value, which setValue
    // writes back the same way.
    struct Value {
        std::u16string key, name, data;
    };
    // Parents are pushed before their children, so restore can create them in this order.
    std::vector<std::u16string> keys;
    std::vector<Value> values;

    void take(const std::u16string& key = {})
    {
        // The default value is kept under an empty name, before the named values of the same key.
        if (const auto d = reg().value(key))
            values.push_back({key, {}, *d});
        for (const auto& name : reg().valueNames(key))
            values.push_back({key, name, *reg().value(key, name)});
        for (const auto& sub : reg().subkeys(key)) {
            const std::u16string path = key.empty() ? sub : key + u"\\" + sub;
            keys.push_back(path);
            take(path);
        }
    }
    // Restoring on top of the test's keys would leave them behind, so the whole tree goes first;
    // keys are then recreated before any value is set, which also brings back empty keys.
    void restore() const
    {
        reg().deleteTree(u"");
        for (const auto& k : keys)
            reg().createKey(k);
        for (const auto& v : values)
            reg().setValue(v.key, v.name, v.data);
    }
};

// One call of the message dialog as the server made it.
struct Shown {
    std::string text;
    vx::TMsgDlgType type;
    vx::TMsgDlgButtons buttons;
    // The defaulted comparison lets EXPECT_EQ compare whole vectors of calls, in order.
    friend bool operator==(const Shown&, const Shown&) = default;
};

// Googletest prints a Shown through this on a failed comparison, with the enum values as numbers.
void PrintTo(const Shown& s, std::ostream* os) { *os << '"' << s.text << "\" type " << int(s.type) << " buttons " << s.buttons; }

// The expected dialogs, compared character for character against the server's texts, with the icon
// type and buttons it passed.
const Shown kRegistered{"Server was succefully registered.", vx::mtInformation, vx::mbOKOnly};
const Shown kRegisterFailed{"Unable to register the server!", vx::mtWarning, vx::mbOKOnly};
const Shown kUnregistered{"Server was succesfully unregistered.", vx::mtInformation, vx::mbOKOnly};
const Shown kUnregisterFailed{"Unable to unregister the server!", vx::mtWarning, vx::mbOKOnly};

// An environment variable set for a test and put back after it.
class ScopedEnv {
public:
    // The old value is read before the change, and an unset variable is held as nullopt so the
    // destructor unsets it again rather than leaving it empty.
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        set(value);
    }
    ~ScopedEnv() { set(old_); }
    // A copy would put the old value back twice, the second time over whatever came in between.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    void set(const std::optional<std::string>& value)
    {
        // setenv is called with overwrite 1 so an existing value is replaced; nullopt removes the
        // variable.
        if (value)
            setenv(name_, value->c_str(), 1);
        else
            unsetenv(name_);
    }
    // Only the pointer is kept, so the name must outlive the object; the callers pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

// A new private folder under /tmp for one test.
fs::path makeScratchDir()
{
    char pattern[] = "/tmp/vx_register_XXXXXX";
    // mkdtemp replaces the X's in place and creates the folder, so the array then holds its name;
    // on failure the empty path returned is what the callers assert against.
    return mkdtemp(pattern) ? fs::path(pattern) : fs::path();
}

// An empty in-memory registry, the categories manager creatable, the message dialog answered
// and recorded, and the user's data folder (where the service files go) in a scratch folder.
class RegisterFixture : public OpcFixture {
protected:
    void SetUp() override
    {
        OpcFixture::SetUp();
        // The scratch folder exists before XDG_DATA_HOME points at it, so the service files
        // written during the test land there.
        dataHome_ = makeScratchDir();
        ASSERT_FALSE(dataHome_.empty());
        dataHomeEnv_.emplace("XDG_DATA_HOME", dataHome_.string());
        // The apartment is entered when the fixture is built; without it no COM call below can
        // work.
        ASSERT_TRUE(SUCCEEDED(apartment_.result()));
        // Detached before the snapshot, so neither the emptying below nor the test's writes go to
        // a file; only attachScratchFile attaches one again.
        reg().detachFile();
        saved_.take();
        // Each test starts from an empty registry, which is what lets tests compare dumps with "".
        reg().deleteTree(u"");
        // Registered type libraries are kept apart from the keys, so they get their own saved
        // list.
        savedTypeLibs_ = com::registeredTypeLibs();
        // The cookie is kept so that TearDown, or dropCategoriesManager, can revoke the class
        // object; category membership needs this manager.
        ASSERT_EQ(com::registerComponentCategoriesManager(&managerCookie_), S_OK);
        // Every dialog is recorded in shown and answered with OK at once, so no test waits on a
        // user.
        vx::SetMessageDlgAnswer([this](const std::string& text, vx::TMsgDlgType type, vx::TMsgDlgButtons buttons) {
            shown.push_back({text, type, buttons});
            return int(vx::mrOk);
        });
    }
    void TearDown() override
    {
        vx::SetMessageDlgAnswer({});
        // A zero cookie means the manager was never registered or dropCategoriesManager already
        // revoked it; revoking twice is avoided.
        if (managerCookie_)
            CoRevokeClassObject(managerCookie_);
        // Detached before restoring, so that the restore does not go to a scratch file, which
        // breakRegistry may have made unwritable.
        reg().detachFile();
        saved_.restore();
        // The server's type library, version 2.0 for locale 0x409, is removed, then the ones
        // present before the test are registered again.
        com::unregisterTypeLib(opc::LIBID_VORN, 2, 0, 0x409);
        for (const auto& lib : savedTypeLibs_)
            com::registerTypeLib(lib);
        if (!scratch_.empty())
            fs::remove_all(scratch_);
        // XDG_DATA_HOME is put back before its folder is deleted.
        dataHomeEnv_.reset();
        if (!dataHome_.empty())
            fs::remove_all(dataHome_);
        OpcFixture::TearDown();
    }

    fs::path servicesDir() const { return dataHome_ / "dbus-1" / "services"; }
    // The names of the service files there, in order.
    std::vector<std::string> serviceFiles() const
    {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(servicesDir(), ec))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // The registry written through to a file from here on, so that breakRegistry can take
    // the file's folder away.
    void attachScratchFile()
    {
        scratch_ = makeScratchDir();
        ASSERT_FALSE(scratch_.empty());
        fs::create_directory(scratch_ / "reg");
        // The registry file sits in its own subfolder so that breakRegistry can replace the folder
        // without touching the scratch folder.
        ASSERT_TRUE(reg().attachFile(scratch_ / "reg" / "classes.reg"));
    }
    // Every later change fails and changes nothing: the file's folder becomes a plain file.
    void breakRegistry()
    {
        // The folder is renamed away and a plain file takes its name, so the path of the registry
        // file can no longer be written, as the file's comment says.
        fs::rename(scratch_ / "reg", scratch_ / "moved");
        std::ofstream(scratch_ / "reg") << "not a folder";
    }
    void dropCategoriesManager()
    {
        // After this, creating the categories manager fails; the zero cookie tells TearDown not to
        // revoke it again.
        CoRevokeClassObject(managerCookie_);
        managerCookie_ = 0;
    }

    // Makes another server a member of the OPC Data Access 2.0 category, or no longer one.
    void otherServerInCategory(bool member)
    {
        // The category is changed through the manager's ICatRegister, as another server's own
        // registration would do it.
        com::ComPtr<ICatRegister> cats;
        ASSERT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatRegister, cats.putVoid()),
                  S_OK);
        CATID catid = CATID_OPCDAServer20;
        if (member)
            EXPECT_EQ(cats->RegisterClassImplCategories(CLSID_OtherServer, 1, &catid), S_OK);
        else
            EXPECT_EQ(cats->UnRegisterClassImplCategories(CLSID_OtherServer, 1, &catid), S_OK);
    }
    // Whether a class implements the OPC Data Access 2.0 category, as the categories manager
    // reports it.
    bool isMember(REFCLSID clsid)
    {
        com::ComPtr<ICatInformation> info;
        EXPECT_EQ(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER, IID_ICatInformation,
                                   info.putVoid()),
                  S_OK);
        CATID catid = CATID_OPCDAServer20;
        // A required-category count of (ULONG)-1 tells IsClassOfCategories to skip the required
        // categories; when the manager cannot be created the answer is false, with the failed
        // expectation recorded above.
        return info && info->IsClassOfCategories(clsid, 1, &catid, static_cast<ULONG>(-1), nullptr) == S_OK;
    }

    // Every dialog the server showed during the test, in order.
    std::vector<Shown> shown;
    // Passed by reference to RegisterServer and UnregisterServer; the tests show it set true on a
    // successful register, false on a successful unregister, and left as it was on a failure.
    bool registered = false;

private:
    com::ApartmentScope apartment_;
    RegistrySnapshot saved_;
    std::vector<com::TypeLibRegistration> savedTypeLibs_;
    DWORD managerCookie_ = 0;
    fs::path scratch_;

protected:
    // Protected so a test can put a plain file where the dbus-1 folder would go.
    fs::path dataHome_;

private:
    // Held in an optional because it can only be built in SetUp once the folder exists, and must
    // be reset in TearDown before the folder is deleted.
    std::optional<ScopedEnv> dataHomeEnv_;
};

class RegisterServerKeys : public RegisterFixture {};

TEST_F(RegisterServerKeys, WritesTheProgIDTheClassAndTheMembershipAndTellsTheUser)
{
    opc::RegisterServer(kProgID, registered);

    EXPECT_EQ(reg().value(u"Vorn OPC Server"), u"VORN Data Access Server Version 2.0");
    EXPECT_EQ(reg().subkeys(u"Vorn OPC Server"), (std::vector<std::u16string>{u"Clsid", u"OPC"}));
    EXPECT_EQ(reg().value(u"Vorn OPC Server\\Clsid"), u"{806F6780-14F5-4D43-BF45-BB508ED2B724}");
    // The OPC subkey is present only as a key: no default value and, as the next line checks, no
    // named values.
    EXPECT_EQ(reg().value(u"Vorn OPC Server\\OPC"), std::nullopt) << "created without a value";
    EXPECT_TRUE(reg().valueNames(u"Vorn OPC Server\\OPC").empty());
    EXPECT_EQ(reg().value(kServerClassKey), u"VORN OPC Data Access 2.0");
    EXPECT_EQ(reg().value(kServerClassKey + u"\\ProgID"), u"Vorn OPC Server");
    // The category's description is stored under the value named 409, the locale number in
    // hexadecimal.
    EXPECT_EQ(reg().value(kCategoryKey, u"409"), u"VORN OPC Data Access");
    EXPECT_TRUE(isMember(CLSID_DA2));

    EXPECT_TRUE(registered);
    EXPECT_EQ(shown, std::vector<Shown>{kRegistered});
}

TEST_F(RegisterServerKeys, TwiceLeavesTheSameKeysAndTellsTwice)
{
    opc::RegisterServer(kProgID, registered);
    const std::string once = dump();
    // A second registration over the first rewrites the same values and adds nothing, yet it is
    // still reported.
    opc::RegisterServer(kProgID, registered);
    EXPECT_EQ(dump(), once);
    EXPECT_TRUE(registered);
    EXPECT_EQ(shown, (std::vector<Shown>{kRegistered, kRegistered}));
}

TEST_F(RegisterServerKeys, MessagesFollowTheLanguage)
{
    // Language 0 selects the second set of message texts, which the next two checks expect.
    vx::Language = 0;
    opc::RegisterServer(kProgID, registered);
    opc::UnregisterServer(kProgID, registered);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].text, "Server byl úspěšně zaregistrován.");
    EXPECT_EQ(shown[1].text, "Server byl úspěšně odregistrován.");
}

class RegisterUnregister : public RegisterFixture {};

TEST_F(RegisterUnregister, LeavesNoKeyOfTheProgIDOrTheServerClassAndNoMembership)
{
    // The class registration is written first so that the class key already has subkeys, such as
    // LocalServer32, that UnregisterServer did not write itself.
    ASSERT_EQ(opc::UpdateClassRegistration(true, u"/opt/vorn/VornOPCServer"), S_OK);
    opc::RegisterServer(kProgID, registered);
    ASSERT_TRUE(reg().keyExists(kServerClassKey + u"\\LocalServer32"));

    opc::UnregisterServer(kProgID, registered);
    EXPECT_FALSE(reg().keyExists(u"Vorn OPC Server"));
    // The server's class key goes as a whole, together with the subkeys the class registration
    // wrote.
    EXPECT_FALSE(reg().keyExists(kServerClassKey)) << "with the subkeys the class registration wrote";
    EXPECT_FALSE(isMember(CLSID_DA2));
    EXPECT_FALSE(reg().keyExists(kCategoryKey)) << "no class is left in the category";
    // The other factories' class keys and the class registration's own ProgID stay; the unregister
    // switch removes those.
    EXPECT_TRUE(reg().keyExists(u"CLSID\\{4F40460E-B3B5-47A0-AF28-DCF071B6E3DD}")) << "other classes stay";
    EXPECT_TRUE(reg().keyExists(u"VORN.DA2")) << "the class registration's ProgID is the switch's to remove";
    EXPECT_FALSE(registered);
    EXPECT_EQ(shown, (std::vector<Shown>{kRegistered, kUnregistered}));
}

TEST_F(RegisterUnregister, NothingToRemoveIsNoError)
{
    // Preset to true to show that a successful removal of nothing still clears the flag.
    registered = true;
    opc::UnregisterServer(kProgID, registered);
    EXPECT_FALSE(registered);
    EXPECT_EQ(shown, std::vector<Shown>{kUnregistered});
    // Not even the CLSID folder or the category key is created while there is nothing to remove.
    EXPECT_EQ(dump(), "");
}

class RegisterCategory : public RegisterFixture {};

// The OPC Data Access 2.0 category is shared with the other OPC servers of the machine.
TEST_F(RegisterCategory, StaysWhileAnotherClassIsAMemberAndGoesWithTheLast)
{
    // With another class in the category, removing the server's membership must keep the category
    // key and its description.
    otherServerInCategory(true);
    opc::RegisterServer(kProgID, registered);
    opc::UnregisterServer(kProgID, registered);
    EXPECT_FALSE(isMember(CLSID_DA2));
    EXPECT_TRUE(isMember(CLSID_OtherServer));
    EXPECT_EQ(reg().value(kCategoryKey, u"409"), u"VORN OPC Data Access");

    // Once the other class has left too, the server is the last member and the category key goes
    // with it.
    otherServerInCategory(false);
    opc::RegisterServer(kProgID, registered);
    opc::UnregisterServer(kProgID, registered);
    EXPECT_FALSE(reg().keyExists(kCategoryKey));
    EXPECT_FALSE(reg().keyExists(kServerClassKey));
    EXPECT_EQ(shown, (std::vector<Shown>{kRegistered, kUnregistered, kRegistered, kUnregistered}));
}

class RegisterFailure : public RegisterFixture {};

TEST_F(RegisterFailure, UnwritableRegistryRegistersNothing)
{
    attachScratchFile();
    // Broken before the first write, so every write of the registration fails; the in-memory
    // registry is left empty too.
    breakRegistry();
    opc::RegisterServer(kProgID, registered);
    EXPECT_FALSE(registered);
    EXPECT_EQ(dump(), "");
    EXPECT_EQ(shown, std::vector<Shown>{kRegisterFailed});
}

TEST_F(RegisterFailure, UnwritableRegistryUnregistersNothing)
{
    attachScratchFile();
    opc::RegisterServer(kProgID, registered);
    const std::string before = dump();
    // Broken after a successful registration, so the removal fails and the keys and the flag stay
    // as they were.
    breakRegistry();
    opc::UnregisterServer(kProgID, registered);
    EXPECT_TRUE(registered);
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(shown, (std::vector<Shown>{kRegistered, kUnregisterFailed}));
}

TEST_F(RegisterFailure, WithoutTheCategoriesManagerTheKeysWrittenBeforeStay)
{
    // Without the categories manager the step that adds the membership fails, while the ProgID and
    // class keys written before it remain.
    dropCategoriesManager();
    opc::RegisterServer(kProgID, registered);
    EXPECT_FALSE(registered);
    EXPECT_EQ(reg().value(u"Vorn OPC Server\\Clsid"), u"{806F6780-14F5-4D43-BF45-BB508ED2B724}");
    EXPECT_EQ(reg().value(kServerClassKey + u"\\ProgID"), u"Vorn OPC Server");
    EXPECT_FALSE(reg().keyExists(kCategoryKey));

    // The flag is set so the check below shows that a failed unregister leaves it as it was.
    registered = true;
    opc::UnregisterServer(kProgID, registered);
    EXPECT_TRUE(registered);
    // The keys are removed before the membership step needs the manager, so only the empty CLSID
    // folder is left although the call fails.
    EXPECT_EQ(dump(), "CLSID\n") << "the keys went before the manager was needed";
    EXPECT_EQ(shown, (std::vector<Shown>{kRegisterFailed, kUnregisterFailed}));
}

TEST_F(RegisterFailure, EmptyProgIDTouchesNothing)
{
    // Something is registered under another ProgID first, so the checks show that an empty ProgID
    // changes no existing key.
    opc::RegisterServer(u"Other", registered);
    const std::string before = dump();
    registered = true;
    opc::UnregisterServer(u"", registered);
    EXPECT_TRUE(registered);
    registered = false;
    opc::RegisterServer(u"", registered);
    EXPECT_FALSE(registered);
    EXPECT_EQ(dump(), before);
    EXPECT_EQ(shown, (std::vector<Shown>{kRegistered, kUnregisterFailed, kRegisterFailed}));
}

class RegisterClassKeys : public RegisterFixture {};

// One factory's expected registration; the rows follow the order of ClassFactories, which the last
// class-object test checks.
struct ClassRow {
    std::u16string clsid;
    std::u16string progID;
    std::u16string description;
    // Whether the class key gets TypeLib and Version subkeys.
    bool typeLib;
};
const std::vector<ClassRow> kClassRows = {
    {u"{806F6780-14F5-4D43-BF45-BB508ED2B724}", u"VORN.DA2", u"VORN DA2 Server", true},
    {u"{4F40460E-B3B5-47A0-AF28-DCF071B6E3DD}", u"VORN.OPCGroup", u"OPCGroup Object", true},
    {u"{39C13A55-011E-11D0-9675-0020AFD8ADB3}", u"VORN.TOPCItemAttEnumerator", u"VORN", false},
    {u"{00000101-0000-0000-C000-000000000046}", u"VORN.TOPCStringsEnumerator", u"VORN", false},
    {u"{00000100-0000-0000-C000-000000000046}", u"VORN.TS3UnknownEnumerator", u"VORN", false},
};

TEST_F(RegisterClassKeys, EveryFactoryWritesItsClassAndProgID)
{
    const std::u16string program = u"/opt/vorn/VornOPCServer";
    // The program path is what the LocalServer32 keys and the type library registration store.
    ASSERT_EQ(opc::UpdateClassRegistration(true, program), S_OK);

    EXPECT_EQ(reg().subkeys(u"CLSID").size(), kClassRows.size());
    // The root holds one ProgID key per row and the CLSID folder, nothing else.
    EXPECT_EQ(reg().subkeys(u"").size(), kClassRows.size() + 1) << "the ProgIDs and CLSID";
    for (const ClassRow& row : kClassRows) {
        SCOPED_TRACE(plat::utf16ToUtf8(row.progID));
        const std::u16string key = u"CLSID\\" + row.clsid;
        EXPECT_EQ(reg().value(key), row.description);
        EXPECT_EQ(reg().value(key + u"\\LocalServer32"), program);
        EXPECT_EQ(reg().value(key + u"\\ProgID"), row.progID);
        EXPECT_EQ(reg().value(row.progID), row.description);
        EXPECT_EQ(reg().value(row.progID + u"\\Clsid"), row.clsid);
        if (row.typeLib) {
            // Only the type-library based classes point at the library, with its version as a text
            // value.
            EXPECT_EQ(reg().value(key + u"\\TypeLib"), u"{499F44E9-F6DA-49C7-AF70-688F794603CE}");
            EXPECT_EQ(reg().value(key + u"\\Version"), u"2.0");
        } else {
            EXPECT_FALSE(reg().keyExists(key + u"\\TypeLib"));
        }
    }
    // The type library is registered outside the keys: version 2.0, locale 0x409, found at the
    // program's path.
    const auto libs = com::registeredTypeLibs();
    const auto lib = std::find_if(libs.begin(), libs.end(), [](const auto& l) { return l.libid == opc::LIBID_VORN; });
    ASSERT_NE(lib, libs.end());
    EXPECT_EQ(lib->majorVersion, 2);
    EXPECT_EQ(lib->minorVersion, 0);
    EXPECT_EQ(lib->lcid, 0x409u);
    EXPECT_EQ(lib->path, program);

    // Rewriting at the next start changes nothing.
    const std::string once = dump();
    ASSERT_EQ(opc::UpdateClassRegistration(true, program), S_OK);
    EXPECT_EQ(dump(), once);

    // Removing takes away every class key and ProgID key but leaves the CLSID folder, and
    // unregisters the type library.
    ASSERT_EQ(opc::UpdateClassRegistration(false, program), S_OK);
    EXPECT_EQ(dump(), "CLSID\n") << "the CLSID folder itself stays, as on any machine";
    for (const auto& l : com::registeredTypeLibs())
        EXPECT_NE(l.libid, opc::LIBID_VORN);
    EXPECT_EQ(opc::UpdateClassRegistration(false, program), S_OK) << "nothing left to remove";
    // UpdateClassRegistration shows no dialog in any case; it reports through its result.
    EXPECT_TRUE(shown.empty());
}

TEST_F(RegisterClassKeys, RemovalLeavesWhatRegisterServerWrote)
{
    ASSERT_EQ(opc::UpdateClassRegistration(true, u"/opt/vorn/VornOPCServer"), S_OK);
    opc::RegisterServer(kProgID, registered);
    // Removing the class registration while RegisterServer's keys are present takes only what the
    // class registration wrote.
    ASSERT_EQ(opc::UpdateClassRegistration(false, u"/opt/vorn/VornOPCServer"), S_OK);

    EXPECT_EQ(reg().value(u"Vorn OPC Server\\Clsid"), u"{806F6780-14F5-4D43-BF45-BB508ED2B724}");
    EXPECT_TRUE(reg().keyExists(u"Vorn OPC Server\\OPC"));
    EXPECT_EQ(reg().value(kServerClassKey + u"\\ProgID"), u"Vorn OPC Server");
    // The membership, the ProgID key and the class key's ProgID value all stay, so the server's
    // class key remains under CLSID with no other class beside it.
    EXPECT_TRUE(isMember(CLSID_DA2));
    for (const char16_t* gone : {u"\\LocalServer32", u"\\TypeLib", u"\\Version"})
        EXPECT_FALSE(reg().keyExists(kServerClassKey + gone)) << plat::utf16ToUtf8(gone);
    EXPECT_EQ(reg().subkeys(u"CLSID"), std::vector<std::u16string>{u"{806F6780-14F5-4D43-BF45-BB508ED2B724}"});
    EXPECT_FALSE(reg().keyExists(u"VORN.DA2"));

    opc::UnregisterServer(kProgID, registered);
    // Once UnregisterServer has also run, only the two empty folders remain.
    EXPECT_EQ(dump(), "CLSID\nComponent Categories\n") << "only the folders stay, as on any machine";
}

TEST_F(RegisterClassKeys, AStartRewritesWhatRegisterServerWroteIntoTheClassKey)
{
    opc::RegisterServer(kProgID, registered);
    // A later class registration overwrites the class key's description and ProgID value with the
    // factory's own, but leaves the membership and RegisterServer's ProgID key alone.
    ASSERT_EQ(opc::UpdateClassRegistration(true, u"/opt/vorn/VornOPCServer"), S_OK);
    EXPECT_EQ(reg().value(kServerClassKey), u"VORN DA2 Server");
    EXPECT_EQ(reg().value(kServerClassKey + u"\\ProgID"), u"VORN.DA2");
    EXPECT_TRUE(isMember(CLSID_DA2));
    EXPECT_EQ(reg().value(u"Vorn OPC Server\\Clsid"), u"{806F6780-14F5-4D43-BF45-BB508ED2B724}");
}

TEST_F(RegisterClassKeys, UnwritableRegistryGivesTheFailureAndItsReason)
{
    attachScratchFile();
    ASSERT_EQ(opc::UpdateClassRegistration(true, u"/opt/vorn/VornOPCServer"), S_OK);
    breakRegistry();
    std::string why;
    // The removal fails as a whole with REGDB_E_WRITEREGDB, and the reason text names the registry
    // key that could not be written.
    EXPECT_EQ(opc::UpdateClassRegistration(false, u"/opt/vorn/VornOPCServer", &why), REGDB_E_WRITEREGDB);
    EXPECT_NE(why.find("registry key"), std::string::npos) << why;
    EXPECT_EQ(reg().subkeys(u"CLSID").size(), kClassRows.size()) << "nothing removed";
    why.clear();
    // A different program path gives the call values to change, so it meets the broken registry
    // and fails too.
    EXPECT_EQ(opc::UpdateClassRegistration(true, u"/opt/other/VornOPCServer", &why), REGDB_E_WRITEREGDB);
    EXPECT_FALSE(why.empty());
    // The caller reports the failure, so no dialog is shown.
    EXPECT_TRUE(shown.empty()) << "the caller reports";
}

TEST(RegisterClipboardFormats, TheThreeOPCDataStreamFormats)
{
    opc::RegisterOPCClipboardFormats();
    // Registering a name that is already registered gives back the same number, so each field is
    // compared with a fresh registration of its name.
    EXPECT_EQ(opc::OPCClipboardFormats.Data, RegisterClipboardFormatW(u"OPCSTMFORMATDATA"));
    EXPECT_EQ(opc::OPCClipboardFormats.DataTime, RegisterClipboardFormatW(u"OPCSTMFORMATDATATIME"));
    EXPECT_EQ(opc::OPCClipboardFormats.WriteComplete, RegisterClipboardFormatW(u"OPCSTMFORMATWRITECOMPLETE"));
    // Registered clipboard formats are numbered from 0xC000 up, above the predefined ones.
    EXPECT_GE(opc::OPCClipboardFormats.Data, 0xC000u);
    EXPECT_NE(opc::OPCClipboardFormats.Data, opc::OPCClipboardFormats.DataTime);
    EXPECT_NE(opc::OPCClipboardFormats.DataTime, opc::OPCClipboardFormats.WriteComplete);
}

struct SwitchCase {
    // Each row gives the arguments and the four flags expected from them.
    std::vector<std::string> args;  // after the program
    bool automation, embedding, regServer, unregServer;
};

TEST(RegisterSwitches, Table)
{
    // A switch counts only as one whole argument made of a single "-" or "/" and the word, in any
    // letter case; a double dash, no prefix, a backslash, extra or missing letters, or a space
    // inside do not count.
    const std::vector<SwitchCase> cases = {
        {{}, false, false, false, false},
        {{"-regserver"}, false, false, true, false},
        {{"/RegServer"}, false, false, true, false},
        {{"-UNREGSERVER"}, false, false, false, true},
        {{"/unRegServer"}, false, false, false, true},
        {{"-Embedding"}, false, true, false, false},
        {{"/AUTOMATION"}, true, false, false, false},
        {{"-automation", "/embedding"}, true, true, false, false},
        {{"-Embedding", "-regserver"}, false, true, true, false},
        {{"--settings", "x.ini", "/regserver"}, false, false, true, false},
        {{"--regserver"}, false, false, false, false},
        {{"regserver"}, false, false, false, false},
        {{"-regserverx"}, false, false, false, false},
        {{"-reg"}, false, false, false, false},
        {{"-reg server"}, false, false, false, false},
        {{"\\regserver"}, false, false, false, false},
        {{"-"}, false, false, false, false},
        {{"/"}, false, false, false, false},
        {{""}, false, false, false, false},
        {{"-quit-after", "-help"}, false, false, false, false},
    };
    for (const SwitchCase& c : cases) {
        // The program's path is prepended because the parser skips the first argument.
        std::vector<std::string> args = {"/usr/bin/VornOPCServer"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Each argument is bracketed in the trace so that an empty argument can be seen.
        std::string shownArgs;
        for (const auto& a : c.args)
            shownArgs += "[" + a + "]";
        SCOPED_TRACE(shownArgs);
        const opc::TComServerSwitches s = opc::ParseComServerSwitches(args);
        EXPECT_EQ(s.Automation, c.automation);
        EXPECT_EQ(s.Embedding, c.embedding);
        EXPECT_EQ(s.RegServer, c.regServer);
        EXPECT_EQ(s.UnregServer, c.unregServer);
        // Automation or Embedding means COM started the process; RegServer or UnregServer means it
        // ends after registering.
        EXPECT_EQ(s.StartedByCom(), c.automation || c.embedding);
        EXPECT_EQ(s.EndsAfterRegistration(), c.regServer || c.unregServer);
    }
    EXPECT_FALSE(opc::ParseComServerSwitches({"-regserver"}).RegServer) << "the program's own name is no switch";
    EXPECT_FALSE(opc::ParseComServerSwitches({}).RegServer);
}

class RegisterClassObjects : public RegisterFixture {};

TEST_F(RegisterClassObjects, ClientsCreateAWorkingServerObject)
{
    // A variable and its catalogue, set up through OpcFixture, so the created server has an item
    // to read.
    vx::TVariable* v = var("V", VT_I2);
    buildCatalogue();
    opc::TClassObjectRegistration classes;
    // Register makes the class objects available, so CoCreateInstance with CLSCTX_LOCAL_SERVER
    // reaches the factories below.
    ASSERT_EQ(classes.Register(), S_OK);

    com::ComPtr<IOPCServer> server;
    ASSERT_EQ(CoCreateInstance(CLSID_DA2, nullptr, CLSCTX_LOCAL_SERVER, IID_IOPCServer, server.putVoid()), S_OK);
    // Each created server object appears in the registry's Servers list and raises one creation
    // event.
    ASSERT_EQ(registry->Servers.size(), 1u);
    EXPECT_EQ(countEvents(opc::meServerCreated), 1);

    IUnknown* unk = nullptr;
    OPCHANDLE handle = 0;
    DWORD revised = 0;
    // Adds an active group named "G" with update rate 100 and client handle 1, asking for
    // IUnknown.
    ASSERT_EQ(server->AddGroup(u"G", TRUE, 100, 1, nullptr, nullptr, LOCALE_SYSTEM_DEFAULT, &handle, &revised, IID_IUnknown, &unk),
              S_OK);
    TestGroup group(unk);
    // TestGroup works with the group through the pointer it was given, so the reference AddGroup
    // returned is released here.
    unk->Release();
    const AddResult added = group.addItems({{"St.V", 5}});
    ASSERT_EQ(added.hr, S_OK);
    v->Value.setI2(42);
    // A cache read gives the value just set on the variable, 42.
    const ReadResult r = group.read(OPC_DS_CACHE, {added.handle(0)});
    ASSERT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.states.at(0).value.get()->iVal, 42);

    // The group is released before the server; once the last server reference goes, the Servers
    // list is empty again.
    group.release();
    server = nullptr;
    EXPECT_TRUE(registry->Servers.empty());
}

TEST_F(RegisterClassObjects, EveryClassIsCreatableUntilRevoked)
{
    opc::TClassObjectRegistration classes;
    ASSERT_EQ(classes.Register(), S_OK);
    // A second Register while registered is no error.
    EXPECT_EQ(classes.Register(), S_OK) << "once is enough";

    com::ComPtr<IOPCItemMgt> group;
    ASSERT_EQ(CoCreateInstance(CLSID_OPCGroup, nullptr, CLSCTX_INPROC_SERVER, IID_IOPCItemMgt, group.putVoid()), S_OK);
    com::ComPtr<IEnumOPCItemAttributes> items;
    // A group created on its own belongs to no server object, so asking it for an item enumerator
    // fails with E_FAIL.
    EXPECT_EQ(group->CreateEnumerator(IID_IEnumOPCItemAttributes, reinterpret_cast<IUnknown**>(items.put())), E_FAIL)
        << "a group of no server object";

    com::ComPtr<IEnumOPCItemAttributes> attributes;
    // The enumerator classes are created here through their interface IDs used as class IDs, and
    // each enumerates nothing.
    ASSERT_EQ(CoCreateInstance(IID_IEnumOPCItemAttributes, nullptr, CLSCTX_LOCAL_SERVER, IID_IEnumOPCItemAttributes,
                               attributes.putVoid()),
              S_OK);
    OPCITEMATTRIBUTES* fetchedItems = nullptr;
    // The count is preset to 7 to show that Next sets it to 0 when nothing is fetched.
    ULONG fetched = 7;
    // S_FALSE means fewer items came back than were asked for, here none.
    EXPECT_EQ(attributes->Next(3, &fetchedItems, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    // Freed whatever Next left there, which may be null.
    CoTaskMemFree(fetchedItems);

    com::ComPtr<IEnumString> strings;
    ASSERT_EQ(CoCreateInstance(IID_IEnumString, nullptr, CLSCTX_LOCAL_SERVER, IID_IEnumString, strings.putVoid()), S_OK);
    LPOLESTR s[2] = {};
    fetched = 7;
    EXPECT_EQ(strings->Next(2, s, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);

    com::ComPtr<IEnumUnknown> unknowns;
    ASSERT_EQ(CoCreateInstance(IID_IEnumUnknown, nullptr, CLSCTX_LOCAL_SERVER, IID_IEnumUnknown, unknowns.putVoid()), S_OK);
    // Skipping one element of an empty enumerator also gives S_FALSE.
    EXPECT_EQ(unknowns->Skip(1), S_FALSE);

    // After Revoke none of the five classes can be created, and Registered reports false.
    classes.Revoke();
    EXPECT_FALSE(classes.Registered());
    com::ComPtr<IUnknown> none;
    for (REFCLSID clsid : {CLSID_DA2, CLSID_OPCGroup, IID_IEnumOPCItemAttributes, IID_IEnumString, IID_IEnumUnknown})
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, none.putVoid()), REGDB_E_CLASSNOTREG);
}

TEST_F(RegisterClassObjects, TheFactoriesAreTheClassesOfTheTable)
{
    const auto& factories = opc::ClassFactories();
    // One factory per table row, in the same order, matched by class ID, ProgID, description and
    // type library flag.
    ASSERT_EQ(factories.size(), kClassRows.size());
    for (std::size_t i = 0; i < factories.size(); ++i) {
        EXPECT_EQ(com::guidToWString(factories[i].ClassID), kClassRows[i].clsid);
        EXPECT_EQ(factories[i].ProgID(), kClassRows[i].progID);
        EXPECT_EQ(factories[i].Description, kClassRows[i].description);
        EXPECT_EQ(factories[i].TypeLibBased, kClassRows[i].typeLib);
        com::ComPtr<IUnknown> aggregated;
        // Any non-null outer unknown asks for aggregation, which every factory refuses with
        // CLASS_E_NOAGGREGATION.
        IUnknown* outer = reinterpret_cast<IUnknown*>(&aggregated);
        EXPECT_EQ(factories[i].Factory->CreateInstance(outer, IID_IUnknown, aggregated.putVoid()), CLASS_E_NOAGGREGATION);
    }
}


// --- Start by the session bus: the service files and the way from a ProgID to a bus name

std::string readFile(const fs::path& file)
{
    // Read in binary mode so the file's line ends reach the comparison unchanged.
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The bus name is the prefix, "C" and the class ID's hex digits without braces or dashes:
// {806F6780-14F5-…} gives C806F678014F5….
const std::string kServerBusName = "org.vorn.Com.C806F678014F54D43BF45BB508ED2B724";

class RegisterServiceFiles : public RegisterFixture {};

TEST_F(RegisterServiceFiles, TheClassRegistrationWritesOnePerClassAndRemovalDeletesThem)
{
    const std::vector<std::u16string> args = {u"--settings", u"/srv/vorn/VornOPCServer.ini"};
    // The extra arguments are written after -Embedding on the Exec line of every service file.
    ASSERT_EQ(opc::UpdateClassRegistration(true, u"/opt/vorn/VornOPCServer", nullptr, args), S_OK);

    // One service file per factory class, named after its bus name.
    EXPECT_EQ(serviceFiles(), (std::vector<std::string>{
                                  "org.vorn.Com.C0000010000000000C000000000000046.service",
                                  "org.vorn.Com.C0000010100000000C000000000000046.service",
                                  "org.vorn.Com.C39C13A55011E11D096750020AFD8ADB3.service",
                                  "org.vorn.Com.C4F40460EB3B547A0AF28DCF071B6E3DD.service",
                                  "org.vorn.Com.C806F678014F54D43BF45BB508ED2B724.service",
                              }));
    EXPECT_EQ(readFile(servicesDir() / (kServerBusName + ".service")),
              "[D-BUS Service]\nName=" + kServerBusName +
                  "\nExec=/opt/vorn/VornOPCServer -Embedding --settings /srv/vorn/VornOPCServer.ini\n");
    EXPECT_EQ(opc::ServiceFilePath(CLSID_DA2), servicesDir() / (kServerBusName + ".service"));
    for (const ClassRow& row : kClassRows) {
        SCOPED_TRACE(plat::utf16ToUtf8(row.progID));
        // Each class key's LocalServer32 holds a BusName value naming the service file written for
        // that class.
        const auto busName = reg().value(u"CLSID\\" + row.clsid + u"\\LocalServer32", u"BusName");
        ASSERT_TRUE(busName);
        EXPECT_TRUE(fs::exists(servicesDir() / (plat::utf16ToUtf8(*busName) + ".service")));
    }

    // The next start with other arguments rewrites them.
    ASSERT_EQ(opc::UpdateClassRegistration(true, u"/opt/vorn/VornOPCServer"), S_OK);
    EXPECT_EQ(readFile(servicesDir() / (kServerBusName + ".service")),
              "[D-BUS Service]\nName=" + kServerBusName + "\nExec=/opt/vorn/VornOPCServer -Embedding\n");

    // Removing the class registration deletes every service file; a second removal with nothing
    // left still succeeds.
    ASSERT_EQ(opc::UpdateClassRegistration(false, u"/opt/vorn/VornOPCServer"), S_OK);
    EXPECT_TRUE(serviceFiles().empty());
    EXPECT_EQ(opc::UpdateClassRegistration(false, u"/opt/vorn/VornOPCServer"), S_OK) << "nothing left to remove";
}

TEST_F(RegisterServiceFiles, RegisterServerWritesNoneAndUnregisterServerRemovesTheServers)
{
    // RegisterServer alone writes no service file.
    opc::RegisterServer(kProgID, registered);
    EXPECT_TRUE(serviceFiles().empty());

    ASSERT_EQ(opc::UpdateClassRegistration(true, u"/opt/vorn/VornOPCServer"), S_OK);
    opc::UnregisterServer(kProgID, registered);
    const std::vector<std::string> left = serviceFiles();
    // UnregisterServer removes the server's class key and with it the server's service file; the
    // other four classes keep theirs.
    EXPECT_EQ(left.size(), kClassRows.size() - 1);
    EXPECT_EQ(std::count(left.begin(), left.end(), kServerBusName + ".service"), 0)
        << "it goes with the class key and the subkeys the class registration wrote";
    EXPECT_EQ(shown, (std::vector<Shown>{kRegistered, kUnregistered}));
}

TEST_F(RegisterServiceFiles, AFolderThatCannotBeMadeFailsTheRegistrationWithItsReason)
{
    fs::create_directories(dataHome_);
    // A plain file named dbus-1 keeps the services folder from being created, so the registration
    // fails with REGDB_E_WRITEREGDB and a reason naming that folder.
    std::ofstream(dataHome_ / "dbus-1") << "not a folder";
    std::string why;
    EXPECT_EQ(opc::UpdateClassRegistration(true, u"/opt/vorn/VornOPCServer", &why), REGDB_E_WRITEREGDB);
    EXPECT_NE(why.find("dbus-1"), std::string::npos) << why;
}

struct ExecCase {
    std::u16string program;
    std::vector<std::u16string> args;
    std::string exec;
};

// The bus reads the Exec line as a desktop file's value (where "\\" is one backslash), then
// splits it as a shell would.
TEST(RegisterServiceFileText, ArgumentsTheBusWouldSplitAreQuoted)
{
    // Each word the bus would split or expand is put in single quotes; a quote inside becomes '\''
    // with its backslash doubled for the desktop-file reading, a backslash becomes two, and an
    // empty argument becomes ''.
    const std::vector<ExecCase> cases = {
        {u"/opt/vorn/VornOPCServer", {}, "/opt/vorn/VornOPCServer -Embedding"},
        {u"/home/jan/Vorn OPC/VornOPCServer", {}, "'/home/jan/Vorn OPC/VornOPCServer' -Embedding"},
        {u"/opt/v/VornOPCServer", {u"--settings", u"/home/jan/it's/a.ini"},
         "/opt/v/VornOPCServer -Embedding --settings '/home/jan/it'\\\\''s/a.ini'"},
        {u"/opt/v/VornOPCServer", {u"--registry", u"/tmp/$HOME\"x\\y #;"},
         "/opt/v/VornOPCServer -Embedding --registry '/tmp/$HOME\"x\\\\y #;'"},
        {u"/opt/v/VornOPCServer", {u"--settings", u"/data/Měření.ini"},
         "/opt/v/VornOPCServer -Embedding --settings '/data/Měření.ini'"},
        {u"/opt/v/VornOPCServer", {u""}, "/opt/v/VornOPCServer -Embedding ''"},
    };
    for (const ExecCase& c : cases) {
        SCOPED_TRACE(c.exec);
        // The bus name is passed as it stands; only the program and arguments are quoted.
        const std::string text = opc::ServiceFileText("org.vorn.Com.C1", c.program, c.args);
        EXPECT_EQ(text, "[D-BUS Service]\nName=org.vorn.Com.C1\nExec=" + c.exec + "\n");
        // Read back, the file gives the arguments it was written with.
        EXPECT_EQ(opc::ServiceFileArguments(text), c.args);
    }
    // A line break in the program path or a carriage return in an argument cannot be written on
    // one Exec line, so ServiceFileText throws ERegistrationError.
    EXPECT_THROW(opc::ServiceFileText("n", u"/opt/a\nb", {}), opc::ERegistrationError) << "a service file is line by line";
    EXPECT_THROW(opc::ServiceFileText("n", u"/opt/a", {u"x\ry"}), opc::ERegistrationError);
}

// Files edited by hand are split as the bus splits them; what is not a file as the program
// writes it, or cannot be split, gives nothing.
TEST(RegisterServiceFileText, ArgumentsReadFromFilesOfOtherHands)
{
    using Args = std::vector<std::u16string>;
    // Double quotes with backslash escapes, a backslash before a space, tabs, repeated spaces and
    // CRLF line ends are all split as the bus splits them; no Exec line, no -Embedding right after
    // the program, an unclosed quote or a trailing backslash gives nullopt.
    const std::vector<std::pair<std::string, std::optional<Args>>> cases = {
        {"Exec=/opt/v -Embedding --settings \"/a b/\\\"c\\\".ini\"\tx\\ y\n", Args{u"--settings", u"/a b/\"c\".ini", u"x y"}},
        {"[D-BUS Service]\r\nName=n\r\nExec=/opt/v -Embedding  --registry   r.reg\r\n", Args{u"--registry", u"r.reg"}},
        {"Exec=/opt/v -Embedding", Args{}},
        {"Name=n\n", std::nullopt},
        {"Exec=/opt/v --settings a.ini -Embedding\n", std::nullopt},
        {"Exec=/opt/v\n", std::nullopt},
        {"Exec=/opt/v -Embedding --settings '/a.ini\n", std::nullopt},
        {"Exec=/opt/v -Embedding --settings \"/a.ini\n", std::nullopt},
        {"Exec=/opt/v -Embedding x\\", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, args] : cases)
        EXPECT_EQ(opc::ServiceFileArguments(text), args) << text;
}

TEST_F(RegisterServiceFiles, WithAnArgumentNoFileCanHoldTheRegistrationFails)
{
    std::string why;
    // The argument's line break cannot go into a service file, so the call fails with
    // E_INVALIDARG, gives "line break" in the reason, and writes no service file at all.
    EXPECT_EQ(opc::UpdateClassRegistration(true, u"/opt/vorn/VornOPCServer", &why, {u"--settings", u"/a\nb.ini"}),
              E_INVALIDARG);
    EXPECT_NE(why.find("line break"), std::string::npos) << why;
    EXPECT_TRUE(serviceFiles().empty());
}

struct DataHomeCase {
    std::string xdgDataHome;
    std::string home;
    std::string expected;
};

TEST(RegisterUserDataHome, XdgDataHomeWhenAbsoluteElseTheHomesLocalShare)
{
    // An absolute XDG_DATA_HOME is used as it is; a relative or empty one falls back to HOME plus
    // .local/share; with both empty the result is an empty path.
    const std::vector<DataHomeCase> cases = {
        {"/srv/data", "/home/jan", "/srv/data"},
        {"relative/data", "/home/jan", "/home/jan/.local/share"},
        {"", "/home/jan", "/home/jan/.local/share"},
        {"/srv/data", "", "/srv/data"},
        {"", "", ""},
    };
    for (const DataHomeCase& c : cases) {
        SCOPED_TRACE(c.xdgDataHome + " | " + c.home);
        EXPECT_EQ(com::userDataHome(c.xdgDataHome, c.home), fs::path(c.expected));
    }

    // With XDG_DATA_HOME unset and HOME set, the services folder, the default registry file and
    // the server's service file all derive from HOME's .local/share.
    const ScopedEnv noXdg("XDG_DATA_HOME", std::nullopt);
    const ScopedEnv home("HOME", "/home/jan");
    EXPECT_EQ(com::busServicesDir(), fs::path("/home/jan/.local/share/dbus-1/services"));
    EXPECT_EQ(com::defaultClassesRootFile(), fs::path("/home/jan/.local/share/VornOPCServer/VornOPCServer.reg"));
    EXPECT_EQ(opc::ServiceFilePath(CLSID_DA2),
              fs::path("/home/jan/.local/share/dbus-1/services/" + kServerBusName + ".service"));
}

class RegisterProgIDs : public RegisterFixture {};

TEST_F(RegisterProgIDs, AProgIDLeadsToTheClassAndItsBusName)
{
    ASSERT_EQ(opc::UpdateClassRegistration(true, u"/opt/vorn/VornOPCServer"), S_OK);
    // Both ProgIDs exist once the class registration and RegisterServer have run.
    opc::RegisterServer(kProgID, registered);

    // Lookups ignore letter case, as the lowercase ProgID shows, and all three lead to the same
    // class and bus name.
    for (const char16_t* progID : {u"Vorn OPC Server", u"VORN.DA2", u"vorn opc server"}) {
        SCOPED_TRACE(plat::utf16ToUtf8(progID));
        CLSID clsid = GUID_NULL;
        ASSERT_EQ(CLSIDFromProgID(progID, &clsid), S_OK);
        EXPECT_EQ(clsid, CLSID_DA2);
        EXPECT_EQ(reg().value(u"CLSID\\" + com::guidToWString(clsid) + u"\\LocalServer32", u"BusName"),
                  plat::utf8ToUtf16(kServerBusName));
    }

    LPOLESTR progID = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(CLSID_DA2, &progID), S_OK);
    // The class key's ProgID value is the one RegisterServer wrote, since it ran after the class
    // registration.
    EXPECT_EQ(std::u16string(progID), u"Vorn OPC Server") << "RegisterServer's ProgID names the class";
    // The returned string is the caller's to free with CoTaskMemFree.
    CoTaskMemFree(progID);
    ASSERT_EQ(ProgIDFromCLSID(CLSID_OPCGroup, &progID), S_OK);
    EXPECT_EQ(std::u16string(progID), u"VORN.OPCGroup");
    CoTaskMemFree(progID);
}

struct ClassTextCase {
    std::u16string text;
    HRESULT hr;
    CLSID clsid;
};

TEST_F(RegisterProgIDs, NamesThatLeadNowhereGiveTheirCodes)
{
    ASSERT_EQ(opc::UpdateClassRegistration(true, u"/opt/vorn/VornOPCServer"), S_OK);
    // A ProgID whose CLSID value is not a class ID.
    reg().setValue(u"Broken\\CLSID", {}, u"not a class ID");
    // CLSIDFromString takes a braced class ID in any letter case, registered or not, or a
    // registered ProgID; anything else, a key path or a class ID one digit short included, gives
    // CO_E_CLASSSTRING.
    const std::vector<ClassTextCase> cases = {
        {u"VORN.OPCGroup", S_OK, CLSID_OPCGroup},
        {u"{806f6780-14f5-4d43-bf45-bb508ed2b724}", S_OK, CLSID_DA2},
        {u"{12345678-1111-2222-3333-444444444444}", S_OK, CLSID_OtherServer},  // any class ID, registered or not
        {u"No.Such.Server", CO_E_CLASSSTRING, GUID_NULL},
        {u"", CO_E_CLASSSTRING, GUID_NULL},
        {u"Broken", CO_E_CLASSSTRING, GUID_NULL},
        {u"CLSID\\{806F6780-14F5-4D43-BF45-BB508ED2B724}\\ProgID", CO_E_CLASSSTRING, GUID_NULL},
        {u"{806F6780-14F5-4D43-BF45-BB508ED2B72}", CO_E_CLASSSTRING, GUID_NULL},
    };
    for (const ClassTextCase& c : cases) {
        SCOPED_TRACE(plat::utf16ToUtf8(c.text));
        // Preset to another class so the checks show a failure resets the result to GUID_NULL.
        CLSID clsid = CLSID_DA2;
        EXPECT_EQ(CLSIDFromString(c.text.c_str(), &clsid), c.hr);
        EXPECT_EQ(clsid, c.clsid);
    }
    CLSID clsid = GUID_NULL;
    // A class ID in braces is only looked up as a ProgID here, and no key of that name exists.
    EXPECT_EQ(CLSIDFromProgID(u"{806F6780-14F5-4D43-BF45-BB508ED2B724}", &clsid), CO_E_CLASSSTRING)
        << "a class ID is no ProgID";
    EXPECT_EQ(CLSIDFromProgID(nullptr, &clsid), E_INVALIDARG);
    EXPECT_EQ(CLSIDFromProgID(u"VORN.DA2", nullptr), E_INVALIDARG);
    EXPECT_EQ(CLSIDFromString(nullptr, &clsid), E_INVALIDARG);

    // Preset to a non-null pointer so the next check shows that a failed lookup sets it to null.
    LPOLESTR progID = reinterpret_cast<LPOLESTR>(&clsid);
    // A class with no key gives REGDB_E_CLASSNOTREG, and a null out-pointer gives E_INVALIDARG.
    EXPECT_EQ(ProgIDFromCLSID(CLSID_OtherServer, &progID), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(progID, nullptr);
    EXPECT_EQ(ProgIDFromCLSID(CLSID_DA2, nullptr), E_INVALIDARG);
}

}  // namespace
}  // namespace opctest
