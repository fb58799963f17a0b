// Registering a configuration tree into the running server: the run-time model, the channels,
// the item catalogue, and OPC clients that stay connected across it.
#include <QTemporaryDir>
#include <QtGlobal>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "comm/channels/vx_channel.h"
#include "comm/channels/vx_comm.h"
#include "comm/channels/vx_lunaro.h"
#include "comm/channels/vx_modem.h"
#include "comm/channels/vx_socket.h"
#include "comm/model/vx_classes.h"
#include "comm/model/vx_station.h"
#include "comm/model/vx_variable.h"
#include "comm/protocol/vx_hook.h"
#include "comm/settings/vx_def.h"
#include "editor/config_editor.h"
#include "editor/config_file.h"
#include "editor/config_register.h"
#include "editor/config_settings.h"
#include "opc/opc_async.h"
#include "opc/opc_globals.h"
#include "platform/clock.h"
#include "platform/com/locale.h"
#include "platform/com/safearray.h"
#include "platform/text.h"
#include "platform/timers.h"
#include "tests/com/alloc_balance.h"
#include "tests/comm/quiet_port.h"
#include "tests/log_capture.h"
#include "tests/opc/opc_client.h"
#include "tools/cfggen/cfggen.h"

namespace {

using opctest::Callback;
using opctest::RecordingSink;
using opctest::TestClient;
using opctest::TestGroup;
using vos::TConfigNode;

// The settings unit's part, counted.
class CountingNames final : public vos::ConfigFileNames {
public:
    void SetConfigFileName(const std::string& name) override { vx::CfgFileName = name; }
    bool IsUntitledConfig() const override { return false; }
    // Only counts calls. SavesOnlyAModifiedConfigurationAndAlwaysRemembersItsName expects 3 after
    // three RefreshExecute calls, so the name is remembered on every registration, whether or not
    // the configuration itself is saved.
    void SaveCfgFileName() override { ++saved; }
    int saved = 0;
};

// The registering log is checked through Notes(); the lines themselves stay off the output.
QtMessageHandler previousHandler = nullptr;
// Drops only messages whose category is exactly "vx.editor.register" and passes every other
// message to the handler that was installed before. If there was no earlier handler, those other
// messages are dropped as well.
void QuietRegisterLog(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (context.category && std::string(context.category) == "vx.editor.register")
        return;
    if (previousHandler)
        previousHandler(type, context, text);
}

// Each test gets a fresh comm layer, OPC server registry, configuration editor and registrar, all
// wired to a manual clock and quiet serial ports. The TaskAllocBalance base's SetUp runs first and
// its TearDown runs last, so everything built here lies inside that check.
class CfgRegister : public comtest::TaskAllocBalance {
protected:
    // The scheduler is built over the same manual clock, so timers and pulses move only when a
    // test calls tick().
    CfgRegister() : clock(46365.5), scheduler(clock) {}

    void SetUp() override
    {
        comtest::TaskAllocBalance::SetUp();
        // The returned handler is kept so that QuietRegisterLog can forward to it and TearDown can
        // put it back.
        previousHandler = qInstallMessageHandler(QuietRegisterLog);
        plat::setClock(&clock);
        plat::setTimerFactory(&scheduler);
        // Every serial channel that registering creates opens a QuietPort instead of a real port.
        vx::SetComPortFactory([] { return std::make_unique<chantest::QuietPort>(); });
        // Settings are reset before InitializeComm, and the server address and packet length are
        // set only after it, so the values the tests rely on are the last ones written.
        vx::ResetSettings();
        vos::ResetConfigSettings();
        plat::setCollationLocale("en_US");
        vx::Language = 1;
        vx::InitializeComm();
        vx::ServerAddress = 126;
        vx::MaxPacketLen = 255;
        // The fixture owns the server. OPCRegistry is a plain global pointer to it, which TearDown
        // clears before the server is destroyed.
        registry = std::make_unique<opc::TServer>();
        opc::OPCRegistry = registry.get();
        vos::AttachConfigFileNames(&names);
        // The first editor hook logs every enable or disable of the register command. The save
        // test reads the last entry to see that the command ends up disabled.
        editor.SetHooks({[this](bool on) { registerEnabled.push_back(on); }, nullptr});
        // The save hook only counts calls. The second hook stands in for the runtime monitor and
        // takes a snapshot through fillComList.
        registrar.SetHooks({[this] { ++saves; }, [this] { fillComList(); }});
        // Every tree built by the helpers hangs from this server node. Other roots appear only
        // where a test adds them through raw().
        server = editor.CreateNode(vos::nkServer, nullptr);
        ASSERT_NE(server, nullptr);
    }
    void TearDown() override
    {
        // The sink callback is cleared first, so nothing the teardown causes can call back into
        // test code.
        if (sink)
            sink->onCall = nullptr;
        // The group and then the client are let go while the server and comm layer still exist.
        // Only after that are the registry pointer and the server removed.
        group.release();
        client.reset();
        sink = nullptr;
        opc::OPCRegistry = nullptr;
        registry.reset();
        vx::OnVariableRequestDone = nullptr;
        // The comm layer is finalized after the OPC side is gone, so no item still points at its
        // variables.
        vx::FinalizeComm();
        vx::SetComPortFactory(nullptr);
        plat::setTimerFactory(nullptr);
        vos::AttachConfigFileNames(nullptr);
        vx::ResetSettings();
        vos::ResetConfigSettings();
        opc::ResetOPCGlobals();
        com::setProcessLocale(com::ProcessLocale::english());
        plat::setCollationLocale("");
        plat::setClock(nullptr);
        // Restores the handler saved in SetUp, so later test suites log as before.
        qInstallMessageHandler(previousHandler);
        comtest::TaskAllocBalance::TearDown();
    }

    // What the runtime monitor sees when it is asked to list the serial channels.
    void fillComList()
    {
        // Sizes are taken at the moment the hook fires. The channel test compares them with the
        // state after registering to show that channels exist before the catalogue is filled.
        ++fills;
        channelsAtFill = vx::ComList->size();
        catalogueAtFill = registry->Items.size();
    }

    // Nodes are created through the editor, so they get its defaults. A failed creation is
    // recorded as a test failure tagged with the name, and null is passed back.
    TConfigNode* add(TConfigNode* parent, vos::TConfigNodeKind kind, const std::string& name)
    {
        TConfigNode* n = editor.CreateNode(kind, parent);
        EXPECT_NE(n, nullptr) << name;
        if (n)
            n->Rec().Name = name;
        return n;
    }
    // With the defaults this is a serial station on COM3 at bus address 1. The IP text only
    // matters for socket connection types.
    TConfigNode* station(const std::string& name, std::int32_t type = vx::ctSerial, std::int32_t port = 3,
                         const std::string& ip = "127.0.0.1", std::int32_t bus = 1)
    {
        TConfigNode* n = add(server, vos::nkStation, name);
        n->Rec().ConnectionType = type;
        n->Rec().ComPort = port;
        n->Rec().IpAddress = ip;
        n->Rec().BusAddress = bus;
        return n;
    }
    // With the defaults this is a VT_I4 variable in zone 3 at address 0.
    TConfigNode* variable(TConfigNode* parent, const std::string& name, std::int32_t varType = VT_I4,
                          std::int32_t zone = 3, std::int32_t address = 0)
    {
        TConfigNode* n = add(parent, vos::nkVariable, name);
        n->Rec().VarType = varType;
        n->Rec().Zone = zone;
        n->Rec().Address = address;
        return n;
    }
    // A node of any kind, as a tree from elsewhere than the editor may hold it.
    TConfigNode* raw(TConfigNode* parent, std::uint8_t kind, const std::string& name)
    {
        // Builds the record directly and adds it through Tree().AddChild, bypassing CreateNode.
        // The byte cast lets a test store kinds such as 7 or 99 that the enum does not name. Kind
        // is assigned explicitly so the stored kind is exactly the byte given.
        vos::TConfigNodeRec rec = vos::TConfigNodeRec::WithDefaults(static_cast<vos::TConfigNodeKind>(kind));
        rec.Kind = static_cast<vos::TConfigNodeKind>(kind);
        rec.Name = name;
        TConfigNode* n = editor.Tree().AddChild(parent, rec);
        EXPECT_NE(n, nullptr) << name;
        return n;
    }

    // Linear search of the run-time station list. It returns the first exact name match, or
    // nullptr.
    static vx::TStation* findStation(const std::string& name)
    {
        for (const auto& s : *vx::StationList)
            if (s->Name == name)
                return s.get();
        return nullptr;
    }
    // FindItem also reports an index through its out parameter; the helpers ignore it.
    opc::Titem* entry(const std::string& id)
    {
        // The index is only an out parameter here; its start value is not read by these helpers.
        std::int32_t index = 0;
        return registry->FindItem(id, index);
    }
    vx::TVariable* variableOf(const std::string& id)
    {
        opc::Titem* e = entry(id);
        return e ? e->Variable : nullptr;
    }
    // IDs come back in catalogue order, so the tests can compare them with a sorted expectation.
    std::vector<std::string> itemIDs() const
    {
        std::vector<std::string> out;
        for (const auto& e : registry->Items)
            out.push_back(e.ItemID);
        return out;
    }
    // True if any note from the last registering contains the given text as a substring.
    bool noted(const std::string& part) const
    {
        const auto& notes = registrar.Notes();
        return std::any_of(notes.begin(), notes.end(),
                           [&](const std::string& n) { return n.find(part) != std::string::npos; });
    }

    // A client with one active group at 100 ms holding the items, data callbacks to sink.
    std::vector<OPCHANDLE> connectClient(const std::vector<std::string>& ids)
    {
        // Replaces any earlier client. Tests call this once, after the first RefreshExecute, so
        // the items exist when they are added.
        client = std::make_unique<TestClient>();
        sink = com::makeCom<RecordingSink>();
        group = client->addGroup("G", true, 100);
        EXPECT_TRUE(group);
        EXPECT_NE(group.advise(sink->unknown()), 0u);
        std::vector<opctest::ItemDef> defs;
        for (std::size_t i = 0; i < ids.size(); ++i)
            defs.push_back({ids[i], static_cast<OPCHANDLE>(100 + i), true});
        opctest::AddResult r = group.addItems(defs);
        EXPECT_EQ(r.hr, S_OK);
        std::vector<OPCHANDLE> handles;
        // One server handle per add result, in the same order as ids.
        for (std::size_t i = 0; i < r.results.size(); ++i)
            handles.push_back(r.handle(i));
        return handles;
    }
    // Follows a server handle through the group object to the variable its item is bound to right
    // now. After a re-registration this shows whether the item was rebound, or null if it was left
    // unbound.
    vx::TVariable* boundVariable(OPCHANDLE h) { return group.object()->ItemByHandle(h)->GetVariable(); }
    void tick(std::int64_t ms)
    {
        // The clock moves first, so PulseAllServers sees the new time. The pulse is what lets
        // group updates and async completions reach the sink.
        clock.advanceMs(ms);
        opc::PulseAllServers(false, clock.now());
    }

    plat::ManualClock clock;
    // Declared after clock and built from it, so the clock must come first in member order.
    plat::ManualScheduler scheduler;
    std::unique_ptr<opc::TServer> registry;
    CountingNames names;
    vos::TConfigEditor editor;
    // Built on editor, which is declared just above. The editor is therefore constructed before
    // the registrar and destroyed after it.
    vos::TConfigRegistrar registrar{editor};
    TConfigNode* server = nullptr;
    std::vector<bool> registerEnabled;
    int saves = 0;
    int fills = 0;
    std::size_t channelsAtFill = 0;
    std::size_t catalogueAtFill = 0;

    // The client objects are declared last, but TearDown frees them explicitly before the registry
    // is reset.
    std::unique_ptr<TestClient> client;
    com::ComPtr<RecordingSink> sink;
    TestGroup group;
};

TEST_F(CfgRegister, ItemsWhoseIDsSurviveReadTheNewVariables)
{
    TConfigNode* plc = station("PLC");
    TConfigNode* a = variable(plc, "A", VT_I4, 3, 10);
    TConfigNode* b = variable(plc, "B");
    // The first registering builds the catalogue that connectClient adds items from.
    registrar.RefreshExecute();
    const std::vector<OPCHANDLE> h = connectClient({"PLC.A", "PLC.B"});
    ASSERT_EQ(h.size(), 2u);
    ASSERT_EQ(boundVariable(h[0]), variableOf("PLC.A"));

    // The change and the deletion are made in the editor only. Nothing reaches the client until
    // the second RefreshExecute rebuilds the model.
    a->Rec().Address = 20;
    ASSERT_TRUE(editor.Tree().DeleteNode(b));
    registrar.RefreshExecute();

    // The same server handle now resolves to the new variable for "PLC.A". This shows that items
    // are rebound by their ID text, not kept on the old objects.
    vx::TVariable* renewed = boundVariable(h[0]);
    ASSERT_NE(renewed, nullptr);
    EXPECT_EQ(renewed, variableOf("PLC.A"));
    EXPECT_EQ(renewed->Address, 20);
    // polled again for the item that survived: active, at its group's rate
    EXPECT_TRUE(renewed->Active);
    EXPECT_EQ(renewed->UpdatePeriod, 100u);
    // B's ID is gone from the catalogue, so its item stays in the group but is bound to nothing.
    EXPECT_EQ(boundVariable(h[1]), nullptr);
    EXPECT_EQ(entry("PLC.B"), nullptr);

    // The value is set on the run-time variable directly, and the cache read must report it
    // through the rebound item.
    renewed->Value.setI4(42);
    renewed->Quality = vx::qGood;
    const opctest::ReadResult read = group.read(OPC_DS_CACHE, h);
    ASSERT_EQ(read.states.size(), 2u);
    EXPECT_EQ(read.states[0].value.toI4(), 42);
    EXPECT_EQ(read.states[0].quality, vx::qGood);
    // In OPC quality the two top bits 0xC0 hold the good/uncertain/bad state. Zero there means
    // bad.
    EXPECT_EQ(read.states[1].quality & 0xC0, 0) << "a vanished ID reads bad";
    EXPECT_EQ(group.object()->Items.size(), 2u) << "the client keeps its items";
}

TEST_F(CfgRegister, StationsShareAChannelByComPortAndByIpAddress)
{
    // S1 and S2 share COM3 at different bus addresses and should share one channel. S3 on COM4
    // gets its own.
    station("S1", vx::ctSerial, 3, "", 1);
    station("S2", vx::ctSerial, 3, "", 2);
    station("S3", vx::ctSerial, 4, "", 1);
    station("T1", vx::ctTcp, 502, "192.168.0.5");
    station("T2", vx::ctTcp, 502, "192.168.0.5");
    // Same address as T1 and T2 with leading zeros. It still gets a separate socket because the
    // text differs.
    station("T3", vx::ctTcp, 502, "192.168.000.005");
    station("U", vx::ctUdp);
    station("L", vx::ctLunaro);
    station("M", vx::ctModem);
    // UDP and Lunaro stations join single global channels. A modem station gets no channel at all.
    registrar.RefreshExecute();

    // Two serial channels, COM3 and COM4, and two TCP sockets, as checked below.
    ASSERT_EQ(vx::ComList->size(), 2u);
    vx::TStation* s1 = findStation("S1");
    ASSERT_NE(s1->Channel, nullptr);
    EXPECT_EQ(s1->Channel, findStation("S2")->Channel);
    EXPECT_EQ(s1->Channel->Name, "COM3");
    EXPECT_EQ(findStation("S3")->Channel->Name, "COM4");

    ASSERT_EQ(vx::SocketList->size(), 2u);
    vx::TCOM* tcp = findStation("T1")->Channel;
    ASSERT_NE(tcp, nullptr);
    EXPECT_EQ(tcp, findStation("T2")->Channel);
    EXPECT_EQ(tcp->Name, "TCPSocket0");
    EXPECT_EQ(tcp->GetPortNumber(), 502);
    EXPECT_EQ(tcp->Stations.size(), 2u);
    EXPECT_EQ(findStation("T3")->Channel->Name, "TCPSocket1") << "the address text is compared exactly";

    EXPECT_EQ(findStation("U")->Channel, vx::UdpSocket);
    EXPECT_EQ(findStation("L")->Channel, vx::LunaroChannel);
    EXPECT_EQ(findStation("M")->Channel, nullptr);
    EXPECT_EQ(findStation("M")->State, vx::ssBlocked);
    EXPECT_EQ(findStation("S1")->Primary->MaxRedials, 3);
    EXPECT_EQ(findStation("S1")->Standby->MaxRedials, 0);

    // The runtime monitor lists the new channels before the catalogue is filled.
    EXPECT_EQ(fills, 1);
    EXPECT_EQ(channelsAtFill, 2u);
    EXPECT_EQ(catalogueAtFill, 0u);

    // Again: the old channels are freed, the stations attached anew.
    registrar.RefreshExecute();
    EXPECT_EQ(vx::ComList->size(), 2u);
    EXPECT_EQ(vx::SocketList->size(), 2u);
    EXPECT_EQ(vx::UdpSocket->Stations.size(), 1u);
    EXPECT_EQ(vx::LunaroChannel->Stations.size(), 1u);
}

TEST_F(CfgRegister, ZoneMAddressesNeverAliasAnotherBlock)
{
    // modelZone and modelAddress are what the run-time variable should hold. For zone 4 the
    // expected values split the address into 65536-word blocks: 70000 = 1 × 65536 + 4464 gives
    // zone 0x80 + 1 = 0x81 at 4464. 8388607 = 127 × 65536 + 65535 gives 0xFF at 65535.
    struct Case {
        std::int32_t zone;
        std::int32_t address;
        bool refused;
        std::int32_t modelZone;
        std::int32_t modelAddress;
    } cases[] = {
        {4, 70000, false, 0x81, 4464},
        {4, 0, false, 0x80, 0},
        {4, 8388607, false, 0xFF, 65535},
        {4, 8388608, true, 0, 0},  // block 128 would fold onto block 0
        {4, 2147483647, true, 0, 0},
        {4, -1, true, 0, 0},
        {4, -65536, true, 0, 0},
        {3, 500, false, 3, 500},
    };
    TConfigNode* plc = station("PLC");
    // Each case becomes variable PLC.V<i> of type VT_UI1, so the index ties a result back to its
    // case.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        variable(plc, "V" + std::to_string(i), VT_UI1, cases[i].zone, cases[i].address);
    registrar.RefreshExecute();
    vx::TCOM* channel = findStation("PLC")->Channel;
    ASSERT_NE(channel, nullptr);

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.address);
        vx::TVariable* v = variableOf("PLC.V" + std::to_string(i));
        ASSERT_NE(v, nullptr);
        bool done = false;
        // A refused variable fails at once with done set and never enqueues, which is why the
        // queue is checked only for those cases.
        const HRESULT hr = v->RequestRead(done);
        if (c.refused) {
            EXPECT_EQ(v->Zone & 0x80, 0) << "no zone M block";
            EXPECT_EQ(hr, E_FAIL);
            EXPECT_TRUE(done);
            EXPECT_EQ(v->Quality, vx::qConfigError);
            EXPECT_TRUE(channel->ReadQueue.empty());
        } else {
            EXPECT_EQ(v->Zone, c.modelZone);
            EXPECT_EQ(v->Address, c.modelAddress);
            EXPECT_EQ(hr, S_OK);
            EXPECT_FALSE(done);
            // Accepted reads are cleared from the queue, so the empty-queue check of a later
            // refused case sees only that case's request.
            channel->ReadQueue.Clear();
        }
    }
}

TEST_F(CfgRegister, ScalingOnlyForNumbers)
{
    struct Case {
        std::int32_t varType;
        std::int32_t scaledType;
        bool scaled;
        // itemType is what both the variable's requested type and the catalogue entry's canonical
        // type must be. When scaling applies, this is the scaled type rather than the raw one.
        VARTYPE itemType;
    } cases[] = {
        {VT_BOOL, VT_R8, false, VT_BOOL},  // a Boolean registers unscaled, with its own type
        {VT_BSTR, VT_R4, false, VT_BSTR},
        {VT_I2, VT_R8, true, VT_R8},
        {VT_UI4, VT_R4, true, VT_R4},
        {0x10000 | VT_I2, VT_R8, false, VT_I2},  // looks like I2 only in its low 16 bits
    };
    TConfigNode* plc = station("PLC");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        TConfigNode* n = variable(plc, "V" + std::to_string(i), cases[i].varType);
        // Every case asks for scaling with raw high 100 and scaled high 10. Those two ranges are
        // copied to the variable even where scaling is refused.
        n->Rec().Scaled = 1;
        n->Rec().ScaledVarType = cases[i].scaledType;
        n->Rec().InstrumentHigh = 100;
        n->Rec().ScaledHigh = 10;
    }
    registrar.RefreshExecute();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].varType);
        const opc::Titem* e = entry("PLC.V" + std::to_string(i));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->Variable->GetScaled(), cases[i].scaled);
        EXPECT_EQ(e->Variable->RequestedType, cases[i].itemType);
        EXPECT_EQ(e->CanonicalType, cases[i].itemType);
        EXPECT_EQ(e->Variable->RawHigh, 100);
        EXPECT_EQ(e->Variable->EuHigh, 10);
    }
}

TEST_F(CfgRegister, SavesOnlyAModifiedConfigurationAndAlwaysRemembersItsName)
{
    // Here the tree holds only the server node, so no save runs even though the editor is marked
    // modified.
    editor.SetModified(true);
    registrar.RefreshExecute();
    EXPECT_EQ(saves, 0) << "the server node alone is not saved";

    station("PLC");
    editor.SetModified(false);
    registrar.RefreshExecute();
    EXPECT_EQ(saves, 0) << "an unmodified configuration is not saved";

    editor.SetModified(true);
    registrar.RefreshExecute();
    EXPECT_EQ(saves, 1);
    // Three registerings so far and three name saves: the name is remembered on each one, saved or
    // not.
    EXPECT_EQ(names.saved, 3);

    // Without a save command registering goes on, as after a cancelled dialog.
    registrar.SetHooks({});
    registrar.RefreshExecute();
    EXPECT_TRUE(editor.Modified());
    EXPECT_NE(entry("PLC.INT_TimeStamp"), nullptr);
    EXPECT_FALSE(editor.RegisterPending());
    ASSERT_FALSE(registerEnabled.empty());
    EXPECT_FALSE(registerEnabled.back());
}

TEST_F(CfgRegister, CommunicationRestartsOnlyWhenItRan)
{
    station("PLC");
    registrar.RefreshExecute();
    // Registering does not start communication that was not running. The channel of the new
    // station is not polling either.
    EXPECT_FALSE(vx::CommServer->Running) << "at start-up the first client item starts it";
    EXPECT_FALSE(findStation("PLC")->Channel->Polling);

    // Communication now runs before the second registering, so it must be running again
    // afterwards, with the new channel polling.
    vx::CommServer->StartCommunication();
    registrar.RefreshExecute();
    EXPECT_TRUE(vx::CommServer->Running);
    EXPECT_TRUE(findStation("PLC")->Channel->Polling);
}

TEST_F(CfgRegister, RegisteringFromTheWindowTellsTheLogWhatNowRuns)
{
    vx::CfgFileName = "/plant/Line 3.cfg";
    TConfigNode* plc = station("PLC");
    variable(plc, "A");
    variable(plc, "B", VT_I4, 3, 4);
    add(server, vos::nkModem, "M");
    vxtest::LogCapture log("vx.editor.register");
    registrar.RefreshExecute();
    // RefreshExecute writes nothing in this category. Only RegisterFromWindow logs the summary.
    EXPECT_TRUE(log.lines.empty()) << "the start-up tells its own registering";

    registrar.RegisterFromWindow();
    // The item count is taken after the first registering. Registering the same tree again is
    // expected to give the same catalogue size, so one head serves both lines.
    const std::string head = "Configuration /plant/Line 3.cfg registered from the window: 1 stations, 1 modems, " +
                             std::to_string(registry->Items.size()) + " items in the catalogue; ";
    // The only difference between the two window registerings is whether communication ran, which
    // picks the ending of the log line.
    vx::CommServer->StartCommunication();
    registrar.RegisterFromWindow();
    EXPECT_EQ(log.texts("vx.editor.register"),
              (std::vector<std::string>{head + "communication starts with the first item a client adds",
                                        head + "communication restarted"}));
}

TEST_F(CfgRegister, HandlesRunFrom5000InItemIDOrder)
{
    TConfigNode* b = station("b");
    variable(add(b, vos::nkFolder, "F"), "x");
    TConfigNode* a = station("A");
    variable(a, "z");
    variable(a, "Y");
    TConfigNode* modem = add(server, vos::nkModem, "Modem1");
    editor.CreateModemServiceItems(modem);
    // The expected order ignores letter case: "A.Y" sorts before "A.z", and "b" before "Modem1".
    // This matches the en_US collation set in SetUp.
    const std::vector<std::string> expected = {"A.INT_TimeStamp", "A.Y",       "A.z",
                                               "b.F.x",           "b.INT_TimeStamp", "Modem1.ModemType",
                                               "Modem1.Status"};
    // Two rounds show that a re-registration gives the same order and again numbers handles from
    // 5000 by catalogue position.
    for (int round = 0; round < 2; ++round) {
        registrar.RefreshExecute();
        EXPECT_EQ(itemIDs(), expected);
        for (std::size_t i = 0; i < registry->Items.size(); ++i)
            EXPECT_EQ(registry->Items[i].Handle, 5000 + static_cast<std::int32_t>(i));
    }
    // Stations and their variables by name; the modem's in tree order.
    ASSERT_EQ(vx::StationList->size(), 2u);
    EXPECT_EQ((*vx::StationList)[0]->Name, "A");
    std::vector<std::string> names;
    // The run-time station list and its variables follow the same case-insensitive name order as
    // the catalogue.
    for (const vx::TVariable* v : *(*vx::StationList)[0]->Variables)
        names.push_back(v->Name);
    EXPECT_EQ(names, (std::vector<std::string>{"INT_TimeStamp", "Y", "z"}));
    ASSERT_EQ(vx::ModemList->size(), 1u);
    const vx::TModem& m = **vx::ModemList->begin();
    EXPECT_EQ(m.Variables->size(), 2u);
    EXPECT_EQ((*m.Variables)[0]->Name, "Status");
    EXPECT_EQ((*m.Variables)[0]->Quality, vx::qGood) << "a modem code under its modem is bound";
}

TEST_F(CfgRegister, AModemsServiceItemsAreBoundToItsStateAndType)
{
    TConfigNode* modem = add(server, vos::nkModem, "Modem1");
    editor.CreateModemServiceItems(modem);
    TConfigNode* text = variable(modem, "MOD_StatusStr", VT_BSTR);
    // A text variable added by hand is still bound once it carries the modem status-text service
    // code.
    text->Rec().ServiceCode = vx::vkModStatusStr;
    registrar.RefreshExecute();
    ASSERT_EQ(vx::ModemList->size(), 1u);
    vx::TModem& m = **vx::ModemList->begin();
    ASSERT_NE(m.StatusVariable, nullptr);
    ASSERT_NE(m.StatusTextVariable, nullptr);
    ASSERT_NE(m.ModemTypeVariable, nullptr);
    EXPECT_EQ(m.StatusVariable->Name, "Status");
    EXPECT_EQ(m.StatusTextVariable->Name, "MOD_StatusStr");
    EXPECT_EQ(m.ModemTypeVariable->Name, "ModemType");
    // A single SetState must update both the numeric status variable and the text variable. This
    // shows both are bound to this modem.
    m.SetState(vx::TModem::msStart);
    EXPECT_EQ(m.StatusVariable->Value.toI4(), std::optional<std::int32_t>(vx::TModem::msStart));
    EXPECT_EQ(m.StatusTextVariable->Value.toUtf8(), m.StateName());
}

TEST_F(CfgRegister, ADuplicateItemIDGivesOneEntry)
{
    TConfigNode* s = station("S");
    // A variable literally named "F.A" and a variable A inside folder F both produce the ID
    // "S.F.A". "Temp" and "TEMP" collide the same way, since IDs match without regard to case.
    TConfigNode* dotted = variable(s, "F.A", VT_I4, 3, 1);
    variable(add(s, vos::nkFolder, "F"), "A", VT_I4, 3, 2);
    variable(s, "Temp", VT_I4, 3, 3);
    variable(s, "TEMP", VT_I4, 3, 4);
    registrar.RefreshExecute();

    // Only one entry per colliding ID, and handles stay consecutive from 5000, with no gap for the
    // dropped duplicates.
    EXPECT_EQ(itemIDs(), (std::vector<std::string>{"S.F.A", "S.INT_TimeStamp", "S.Temp"}));
    for (std::size_t i = 0; i < registry->Items.size(); ++i)
        EXPECT_EQ(registry->Items[i].Handle, 5000 + static_cast<std::int32_t>(i));
    // The first in registering order keeps the ID: names sort "A" before "F.A", and equal
    // names keep their tree order.
    EXPECT_EQ(variableOf("S.F.A")->Address, 2);
    // "S.TEMP" finds the entry for "Temp", at address 3, because ID lookup ignores case. The
    // listed ID keeps the spelling of the variable that won.
    EXPECT_EQ(variableOf("S.TEMP")->Address, 3);
    // The others are built, not offered, and named in the log.
    EXPECT_EQ(findStation("S")->Variables->size(), 5u);
    EXPECT_TRUE(noted("\"F.A\" in \"S\" is not offered"));
    EXPECT_TRUE(noted("\"TEMP\" in \"S\" is not offered"));

    // A client asking for the ID gets the one variable, also after a second registering.
    const std::vector<OPCHANDLE> h = connectClient({"S.f.a"});
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(boundVariable(h[0])->Address, 2);
    // Deleting the losing "F.A" variable leaves no collision. The next registering keeps the
    // binding and writes no note for it.
    ASSERT_TRUE(editor.Tree().DeleteNode(dotted));
    registrar.RefreshExecute();
    EXPECT_EQ(boundVariable(h[0])->Address, 2);
    EXPECT_FALSE(noted("\"F.A\""));
}

TEST_F(CfgRegister, AMisplacedServiceCodeStaysUnbound)
{
    TConfigNode* s = station("S");
    TConfigNode* control = variable(s, "CON_Control", VT_I4);
    // A station-control code placed directly on the station is bound: ControlVariable points at it
    // and its quality is good.
    control->Rec().ServiceCode = vx::vkConControl;
    // A modem status code in a station folder, and station codes on a modem, are misplaced. Each
    // keeps its kind but is left unbound with a configuration-error quality.
    TConfigNode* stray = variable(add(s, vos::nkFolder, "F"), "MOD_Status", VT_I4);
    stray->Rec().ServiceCode = vx::vkModStatus;
    TConfigNode* modem = add(server, vos::nkModem, "Modem1");
    TConfigNode* onModem = variable(modem, "CON_Control", VT_I4);
    onModem->Rec().ServiceCode = vx::vkConControl;
    onModem->Rec().InitialValue = "1";
    TConfigNode* dial = variable(modem, "REM_Status", VT_I4);
    dial->Rec().ServiceCode = vx::vkDialState;
    TConfigNode* buffer = variable(modem, "DRW_DataBuffer", VT_ARRAY | VT_UI1);
    buffer->Rec().ServiceCode = vx::vkDrwDataBuffer;
    registrar.RefreshExecute();

    vx::TStation* st = findStation("S");
    vx::TVariable* bound = variableOf("S.CON_Control");
    EXPECT_EQ(st->ControlVariable, bound);
    EXPECT_EQ(bound->Quality, vx::qGood);

    struct Case {
        const char* id;
        std::int32_t kind;
        HRESULT write;  // a client write reaches no owner of the wrong kind
    } misplaced[] = {{"S.F.MOD_Status", vx::vkModStatus, S_OK},
                     {"Modem1.CON_Control", vx::vkConControl, E_FAIL},
                     {"Modem1.REM_Status", vx::vkDialState, E_FAIL},
                     {"Modem1.DRW_DataBuffer", vx::vkDrwDataBuffer, E_FAIL}};
    for (const Case& c : misplaced) {
        SCOPED_TRACE(c.id);
        vx::TVariable* v = variableOf(c.id);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->Kind, c.kind) << "keeps its kind";
        EXPECT_EQ(v->Quality, vx::qConfigError);
        EXPECT_TRUE(noted(std::string("\"") + c.id + "\": service code"));
        EXPECT_NE(st->ControlVariable, v);
        EXPECT_NE(st->DialStateVariable, v);
        EXPECT_NE(st->DRW_DataBuffer, v);
        bool done = false;
        // In every case the write completes at once (done is set). Only the station-side stray
        // returns S_OK; the modem-side ones return E_FAIL.
        EXPECT_EQ(v->WriteValue(done), c.write);
        EXPECT_TRUE(done);
    }
    // The initial value still reaches the variable itself. The station's ConnectionControl stays
    // 0, so it did not reach any station.
    EXPECT_EQ(variableOf("Modem1.CON_Control")->Value.toI4(), 1) << "keeps its initial value";
    EXPECT_EQ(st->ConnectionControl, 0);
}

TEST_F(CfgRegister, ArraysLargerThanAZoneGetNoValue)
{
    // held means the variable gets an array value of exactly count elements. Otherwise it gets
    // VT_EMPTY, a configuration error and a note.
    struct Case {
        std::int32_t varType;
        std::int32_t count;
        std::int32_t stringLength;
        bool forced;
        bool held;
    } cases[] = {
        {VT_ARRAY | VT_UI1, 65536, 0, false, true},
        {VT_ARRAY | VT_UI1, 65537, 0, false, false},
        {VT_ARRAY | VT_R8, 8192, 0, false, true},
        {VT_ARRAY | VT_R8, 8193, 0, false, false},
        {VT_ARRAY | VT_R8, 8193, 0, true, true},  // simulated: kept up to the cap
        {VT_ARRAY | VT_R8, 65536, 0, true, true},
        {VT_ARRAY | VT_R8, 65537, 0, true, false},
        {VT_ARRAY | VT_BOOL, 524288, 0, false, true},  // bits: a whole zone
        {VT_ARRAY | VT_BOOL, 524289, 0, false, false},
        {VT_ARRAY | VT_BSTR, 100, 1000, false, false},
        {VT_ARRAY | VT_BSTR, 65537, 0, false, false},
        {VT_ARRAY | VT_I4, 2147483647, 0, false, false},
        {VT_ARRAY | VT_I4, 2147483647, 0, true, false},
    };
    TConfigNode* plc = station("PLC");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        TConfigNode* n = variable(plc, "V" + std::to_string(i), cases[i].varType, 3, 0);
        n->Rec().ArrayLength = cases[i].count;
        n->Rec().StringLength = cases[i].stringLength;
        n->Rec().Simulated = cases[i].forced;
        // The same initial text goes to every case. The held checks look only at the element
        // count, not at the values.
        n->Rec().InitialValue = "1;2;3";
    }
    registrar.RefreshExecute();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(testing::Message() << c.varType << " x " << c.count << (c.forced ? " forced" : ""));
        const std::string id = "PLC.V" + std::to_string(i);
        vx::TVariable* v = variableOf(id);
        ASSERT_NE(v, nullptr);
        if (c.held) {
            ASSERT_TRUE(v->Value.vt() & VT_ARRAY);
            EXPECT_EQ(v->Value.get()->parray->rgsabound[0].cElements, static_cast<ULONG>(c.count));
            EXPECT_NE(v->Quality, vx::qConfigError);
        } else {
            EXPECT_EQ(v->Value.vt(), VT_EMPTY);
            EXPECT_EQ(v->Quality, vx::qConfigError);
            EXPECT_TRUE(noted("\"" + id + "\": an array of"));
            bool done = false;
            EXPECT_EQ(v->RequestRead(done), E_FAIL);
            EXPECT_TRUE(done);
        }
    }
    // No refused array ever reached the channel's read queue.
    EXPECT_TRUE(findStation("PLC")->Channel->ReadQueue.empty());
}

TEST_F(CfgRegister, PendingAsyncReadAndWriteCompleteAcrossARegistration)
{
    TConfigNode* plc = station("PLC");
    variable(plc, "A", VT_I2, 3, 0);
    variable(plc, "B", VT_I2, 3, 1);
    registrar.RefreshExecute();
    const std::vector<OPCHANDLE> h = connectClient({"PLC.A", "PLC.B"});
    ASSERT_EQ(h.size(), 2u);
    // A first pulse lets the initial data callbacks through, and clearing calls afterwards leaves
    // only the completions the test is waiting for.
    tick(1000);
    sink->calls.clear();

    com::Variant six;
    six.setI2(6);
    // Communication was never started, so both requests stay queued in the channel instead of
    // being served.
    ASSERT_EQ(group.asyncRead({h[0]}, 7).hr, S_OK);
    ASSERT_EQ(group.asyncWrite({h[1]}, {six}, 8).hr, S_OK);
    vx::TStation* old = findStation("PLC");
    ASSERT_FALSE(old->Channel->ReadQueue.empty()) << "the requests wait in the stopped channel";
    ASSERT_FALSE(old->Channel->WriteQueue.empty());

    // Registering replaces the channel with those queues. The freed requests must end their group
    // transactions, leaving nothing pending or waiting.
    registrar.RefreshExecute();
    for (const auto& t : group.object()->WaitingList) {
        EXPECT_EQ(t->PendingRequests, 0) << "the freed requests ended their transactions";
        EXPECT_TRUE(t->WaitVariables.empty());
    }
    // The completions reach the client on the next pulse, still carrying transaction IDs 7 and 8.
    tick(1000);
    ASSERT_EQ(sink->count(Callback::ReadComplete), 1u);
    ASSERT_EQ(sink->count(Callback::WriteComplete), 1u);
    EXPECT_EQ(sink->last(Callback::ReadComplete)->transactionID, 7u);
    EXPECT_EQ(sink->last(Callback::WriteComplete)->transactionID, 8u);
    EXPECT_TRUE(group.object()->ReadyList.empty());
    EXPECT_EQ(boundVariable(h[0]), variableOf("PLC.A"));
    EXPECT_TRUE(findStation("PLC")->Channel->ReadQueue.empty());
}

TEST_F(CfgRegister, AMalformedTreeRegistersWithoutACrash)
{
    TConfigNode* s = station("S");
    TConfigNode* v = variable(s, "V");
    // Nodes under a variable, a folder of kind 7, variables and folders right under the server or
    // the root, a station under an unknown kind, and a second server are each skipped or handled,
    // and each skip is noted.
    variable(raw(v, vos::nkFolder, "Under"), "Deep");
    raw(v, vos::nkVariable, "Child");
    variable(raw(s, 7, "Odd"), "InOdd");
    raw(server, vos::nkVariable, "AtServer");
    raw(server, vos::nkFolder, "FolderAtServer");
    raw(editor.Tree().Root(), vos::nkVariable, "TopLevel");
    TConfigNode* unknown = raw(editor.Tree().Root(), 99, "Unknown");
    raw(unknown, vos::nkStation, "Hidden");
    // A second server root is registered as well: its station "Other" appears in the catalogue
    // alongside "S".
    TConfigNode* second = raw(editor.Tree().Root(), vos::nkServer, "Second");
    raw(second, vos::nkStation, "Other");

    registrar.RefreshExecute();
    EXPECT_EQ(itemIDs(), (std::vector<std::string>{"Other.INT_TimeStamp", "S.INT_TimeStamp", "S.V"}));
    EXPECT_EQ(findStation("Hidden"), nullptr);
    // Note paths start with the server node's name, "Server". Nodes outside any server are named
    // without it.
    for (const char* skipped :
         {"\"Server.S.V.Under\" lies under a variable", "\"Server.S.V.Child\" lies under a variable",
          "\"Server.S.Odd\" is of unknown kind 7", "\"Server.AtServer\" has no station",
          "\"Server.FolderAtServer\" has no station", "\"TopLevel\" has no station",
          "\"Unknown\" is of unknown kind 99"})
        EXPECT_TRUE(noted(skipped)) << skipped;
}

TEST_F(CfgRegister, AGeneratedFileLoadsAndRegisters)
{
    // VarType numbers are VARTYPE values: 3 is VT_I4, 5 VT_R8, 18 VT_UI2, and 0x2012 is VT_ARRAY |
    // VT_UI2. Archive uses the same zone 4 address 70000 as the zone test.
    const std::string description = R"(header version=128
tree version=2
server
  station Name=PLC ConnectionType=0 ComPort=2 BusAddress=1
    services
    folder Name=Databox
      variable Name=Archive Zone=4 Address=70000 VarType=0x2012 ArrayLength=10
      variable Name=Beyond Zone=4 Address=8388608 VarType=18
    variable Name=Holder VarType=3
      variable Name=Pasted VarType=3
    variable Name=Level Zone=3 Address=6 VarType=18 Scaled=1 InstrumentHigh=27648 ScaledHigh=100 ScaledVarType=5
  station Name=Net ConnectionType=4 IpAddress=10.0.0.5 ComPort=502
  modem Name=Modem1 ComPort=3
    services
    variable Name=Stray ServiceCode=40 VarType=3
)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string file = dir.filePath("plant.cfg").toStdString();
    {
        // The file is written in binary mode and closed at the end of the block, so it is complete
        // before loading.
        std::ofstream out(file, std::ios::binary);
        out << cfggen::fromDescription(description);
    }
    // Sets the global file name that the settings-driven load reads below.
    names.SetConfigFileName(file);
    vos::TConfigFileCommands commands(editor);
    ASSERT_EQ(commands.LoadConfiguration(vos::TLoadSender::Settings), vos::TLoadResult::Loaded);
    registrar.RefreshExecute();

    // The split of the 25 entries is the file's own tally and is not checked item by item here.
    EXPECT_EQ(registry->Items.size(), 25u);  // 1 + 16 + 4, 1, 3
    const vx::TVariable* archive = variableOf("PLC.Databox.Archive");
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->Zone, 0x81);
    EXPECT_EQ(archive->Address, 4464);
    EXPECT_EQ(archive->Value.vt(), VT_ARRAY | VT_UI2);
    // Beyond's address 8388608 is past the last zone-4 block. It registers with kZoneOutside
    // rather than a folded zone.
    EXPECT_EQ(variableOf("PLC.Databox.Beyond")->Zone, vx::kZoneOutside);
    EXPECT_EQ(variableOf("PLC.Level")->RequestedType, VT_R8);
    EXPECT_EQ(entry("PLC.Holder.Pasted"), nullptr);
    EXPECT_TRUE(noted("\"Server.PLC.Holder.Pasted\" lies under a variable"));
    vx::TStation* plc = findStation("PLC");
    EXPECT_EQ(plc->ControlVariable, variableOf("PLC.Service.CON_Control"));
    EXPECT_EQ(plc->DRW_DataBuffer, variableOf("PLC.Service.DRW_DataBuffer"));
    EXPECT_EQ(plc->Channel->Name, "COM2");
    EXPECT_EQ(findStation("Net")->Channel->Name, "TCPSocket0");
    EXPECT_EQ(variableOf("Modem1.Status")->Quality, vx::qGood);
    EXPECT_EQ(variableOf("Modem1.Stray")->Quality, vx::qConfigError);
    // A load followed by registering leaves no registration pending in the editor.
    EXPECT_FALSE(editor.RegisterPending());
}

}  // namespace
