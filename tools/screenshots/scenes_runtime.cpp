// The runtime monitor with sample clients, groups and items.
#include <QApplication>
#include <QItemSelectionModel>
#include <QObject>
#include <QPointer>
#include <QTreeView>
#include <memory>
#include <string>
#include <vector>

#include "comm/channels/vx_comm.h"
#include "comm/model/vx_classes.h"
#include "comm/model/vx_station.h"
#include "comm/model/vx_variable.h"
#include "comm/settings/vx_def.h"
#include "editor/frm_runtime.h"
#include "opc/opc_globals.h"
#include "opc/opc_item.h"
#include "platform/clock.h"
#include "scene.h"
#include "tools/bench_common/opc_clients.h"

namespace shots {

namespace {

// One boiler house: its variables in the catalogue, two clients with their groups and items
// on the manual clock. Everything it set up goes with it, so that scenes can follow.
class SamplePlant {
public:
    // The plant runs on its own manual clock, which starts at a fixed day and time, so that the
    // shown timestamps come out the same on every run.
    SamplePlant() : clock_(plat::encodeDate(2026, 3, 14) + 9.5 / 24)
    {
        // The clock is installed before comm is initialised and before any server runs, so that
        // all of them read it.
        plat::setClock(&clock_);
        // This records whether comm was already running. The destructor then finalises comm only
        // if it was started here.
        ownComm_ = vx::StationList == nullptr;
        vx::InitializeComm();
        // The watch limits are saved here and restored in the destructor, so the scene leaves them
        // as it found them.
        savedWatchLen_ = vx::ArrWatchMaxLen;
        savedWatchOffset_ = vx::ArrWatchOffset;
        vx::ArrWatchMaxLen = 255;  // the settings' default
        vx::ArrWatchOffset = 0;
        BuildVariables();
        // The registry is opened only after BuildVariables, because it is built over the station's
        // variables.
        registry_ = bench::openRegistry(station_->Variables->items());
    }

    ~SamplePlant()
    {
        {
            opc::OPCLockGuard lock(opc::OPCLock);
            // Teardown runs in reverse order of setup. The handler is cleared under the same lock
            // that Connect sets it under.
            registry_->OnMonitorEvent = nullptr;  // the frame has been destroyed by now
        }
        // Groups are released before the clients that created them, and those before the registry.
        groups_.clear();
        clients_.clear();
        registry_.reset();
        if (ownComm_)
            vx::FinalizeComm();
        opc::ResetOPCGlobals();
        vx::ArrWatchMaxLen = savedWatchLen_;
        vx::ArrWatchOffset = savedWatchOffset_;
        plat::setClock(nullptr);
    }

    SamplePlant(const SamplePlant&) = delete;
    SamplePlant& operator=(const SamplePlant&) = delete;

    // The clients connect with the frame listening, then report their first values.
    void Connect(vos::TFrm_Runtime& frame)
    {
        // The QPointer goes null when the frame is destroyed, so the handler drops any event that
        // comes after that.
        QPointer<vos::TFrm_Runtime> guarded(&frame);
        {
            opc::OPCLockGuard lock(opc::OPCLock);
            registry_->OnMonitorEvent = [guarded](int code, opc::TMonitorObject obj) {
                if (guarded)
                    vos::RouteMonitorEvent(*guarded, code, obj);
            };
        }
        IOPCServer* panel = AddClient();
        IOPCServer* logger = AddClient();
        // Named only after its node exists: the monitor renames it.
        com::ComPtr<IOPCCommon> common;
        // clients_[0] is the panel client, the first one added.
        if (SUCCEEDED(clients_[0].as(common)))
            common->SetClientName(u"Boiler House Panel");

        // The panel client gets two active groups: "Fast" (250 ms, deadband 0) and "Slow" (1000
        // ms, deadband 0.5). The logger client gets "Trend", which is inactive (5000 ms, deadband
        // 2.5). Temperature and Setpoint appear in both clients.
        bench::addItems(AddGroup(panel, u"Fast", true, 250, 0.0f),
                        {{u"Boiler.Burner"}, {u"Boiler.Setpoint"}, {u"Boiler.Temperature"}, {u"Boiler.Profile"}}, 1);
        bench::addItems(AddGroup(panel, u"Slow", true, 1000, 0.5f),
                        {{u"Boiler.LastService"}, {u"Boiler.Operator"}, {u"Boiler.Pressure"}, {u"Boiler.Alarms", false}}, 1);
        bench::addItems(AddGroup(logger, u"Trend", false, 5000, 2.5f), {{u"Boiler.Temperature"}, {u"Boiler.Setpoint"}}, 1);

        // The first due updates report every item; later ones what changed.
        Pulse(250);
        SetValue("Temperature", [](com::Variant& v) { v.setR4(73.25f); });
        // The clock is now 1000 ms past the start (250 + 750), which is the first time the Slow
        // group's rate is reached. The last pulse brings it to 1250 ms.
        Pulse(750);
        SetValue("Temperature", [](com::Variant& v) { v.setR4(73.5f); });
        Pulse(250);
    }

    vx::TVariable* Variable(const std::string& name) const
    {
        // The search is by the variable's bare name, such as "Temperature" and not
        // "Boiler.Temperature", and it returns the first match.
        for (vx::TVariable* v : *station_->Variables)
            if (v->Name == name)
                return v;
        return nullptr;
    }

private:
    vx::TVariable* AddVariable(const std::string& name, VARTYPE type, int address, int count = 0)
    {
        vx::TVariable* v = station_->AddVariable();
        v->Name = name;
        v->CanonicalType = type;
        v->RequestedType = type;
        v->Zone = 3;
        v->Address = address;
        v->ArrayCount = count;
        // VT_TYPEMASK strips VT_ARRAY, so string variables get a length of 16 and every other type
        // gets 0.
        v->StringLength = (type & VT_TYPEMASK) == VT_BSTR ? 16 : 0;
        v->InitValue();
        v->Quality = vx::qGood;
        // Simulated with a user value: the monitor may write it.
        v->Forced = true;
        v->SimFunction = 0;
        return v;
    }

    template <class Set>
    void SetValue(const std::string& name, Set set)
    {
        vx::TVariable* v = Variable(name);
        // An unknown name leaves everything unchanged.
        if (!v)
            return;
        set(v->Value);
        v->ClientValue = v->Value;
    }

    void BuildVariables()
    {
        station_ = vx::StationList->AddStation();
        station_->Name = "Boiler";
        vx::TVariable* burner = AddVariable("Burner", VT_BOOL, 10);
        burner->TrueText = "Running";
        burner->FalseText = "Stopped";
        SetValue("Burner", [](com::Variant& v) { v.setBool(true); });
        AddVariable("Setpoint", VT_UI2, 20);
        SetValue("Setpoint", [](com::Variant& v) { v.setUI2(750); });
        AddVariable("Temperature", VT_R4, 22);
        SetValue("Temperature", [](com::Variant& v) { v.setR4(72.5f); });
        AddVariable("LastService", VT_DATE, 30);
        SetValue("LastService", [](com::Variant& v) { v.setDate(plat::encodeDate(2026, 2, 27) + 14.25 / 24); });
        AddVariable("Operator", VT_BSTR, 40);
        SetValue("Operator", [](com::Variant& v) { v.setString(std::string_view("J. Novak")); });
        vx::TVariable* profile = AddVariable("Profile", VT_ARRAY | VT_UI1, 100, 20);
        com::Variant bytes;
        // The text is parsed with the Profile variable's own settings into a 20-byte array, and
        // that array is then copied into the value.
        vx::TextToVariant("0;5;10;15;20;25;30;35;40;45;50;55;60;65;70;75;80;85;90;95", VT_ARRAY | VT_UI1, *profile, bytes);
        SetValue("Profile", [&bytes](com::Variant& v) { v = bytes; });
        AddVariable("Alarms", VT_I4, 50);
        SetValue("Alarms", [](com::Variant& v) { v.setI4(3); });
        // Read from the PLC, whose line has failed: its last value with a bad quality.
        vx::TVariable* pressure = AddVariable("Pressure", VT_R4, 24);
        // Pressure is unforced, so it counts as read from the device. Its quality is set only
        // after SetValue.
        pressure->Forced = false;
        SetValue("Pressure", [](com::Variant& v) { v.setR4(1.25f); });
        pressure->Quality = vx::qCommFailure;
    }

    IOPCServer* AddClient()
    {
        clients_.push_back(bench::newClient());
        return clients_.back().get();
    }

    IOPCItemMgt* AddGroup(IOPCServer* server, const std::u16string& name, bool active, DWORD rate, float deadband)
    {
        // Each group's handle is its position plus one, so Fast, Slow and Trend get handles 1, 2
        // and 3. All three groups share the one sink.
        groups_.push_back(bench::addGroup(server, {.name = name,
                                                   .active = active,
                                                   .rate = rate,
                                                   .handle = static_cast<OPCHANDLE>(groups_.size() + 1),
                                                   .timeBias = 0,
                                                   .deadband = deadband,
                                                   .sink = sink_.get()}));
        return groups_.back().get();
    }

    void Pulse(std::int64_t ms)
    {
        // The clock moves first, so the servers are pulsed at the new time.
        clock_.advanceMs(ms);
        opc::PulseAllServers(false, clock_.now());
    }

    plat::ManualClock clock_;
    bool ownComm_ = false;
    std::int32_t savedWatchLen_ = 0;
    std::int32_t savedWatchOffset_ = 0;
    vx::TStation* station_ = nullptr;
    bench::Registry registry_;
    std::vector<com::ComPtr<IOPCServer>> clients_;
    std::vector<com::ComPtr<IOPCItemMgt>> groups_;
    // The monitor shows values only of groups with a callback.
    com::ComPtr<bench::CountingSink> sink_ = com::makeCom<bench::CountingSink>();
};

// The first node of the item with id in the tree, in tree order.
vos::TRuntimeNode* FindItemNode(vos::TRuntimeNode* node, const std::string& id)
{
    // The search is depth-first in tree order. An item that sits in two groups, such as
    // "Boiler.Temperature", resolves to whichever node comes first.
    if (node->Rec.Kind == vos::rnItem && node->Rec.Caption == id)
        return node;
    for (const auto& child : node->Children)
        if (vos::TRuntimeNode* found = FindItemNode(child.get(), id))
            return found;
    return nullptr;
}

// The monitor over the sample plant; with an item named, its value open in the editor, as
// the pop-up menu's command opens it on the selected node.
Scene RuntimeScene(std::string name, std::string editItem)
{
    return {std::move(name), [editItem]() -> std::unique_ptr<QWidget> {
                // The plant lives on the heap and is deleted when the frame is destroyed. Its
                // destructor therefore runs after the frame is gone, as that destructor expects.
                auto* plant = new SamplePlant;
                auto frame = std::make_unique<vos::TFrm_Runtime>();
                QObject::connect(frame.get(), &QObject::destroyed, [plant] { delete plant; });
                frame->resize(900, 400);
                // Init runs before Connect, so the frame is already listening when the clients
                // connect and report.
                frame->Init();
                plant->Connect(*frame);
                frame->show();
                QApplication::processEvents();
                // With an empty item name, or a name that is not found, the scene shows only the
                // monitor.
                if (!editItem.empty()) {
                    if (vos::TRuntimeNode* node = FindItemNode(frame->RootNode(), editItem)) {
                        const QModelIndex index = frame->RTreeModel().IndexOf(node);
                        // The node is made current and its row is selected, so the edit command
                        // acts on it as if a user had picked it.
                        frame->VST_RTree->setCurrentIndex(index);
                        frame->VST_RTree->selectionModel()->select(
                            index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                        frame->PMnu_EditItemValueClick();
                        QApplication::processEvents();
                    }
                }
                return frame;
            }};
}

}  // namespace

std::vector<Scene> RuntimeScenes()
{
    // Going by the scene names, the array item opens the text editor, the boolean opens the list,
    // and the float opens the number editor.
    return {
        RuntimeScene("Frm_Runtime-clients", ""),
        RuntimeScene("Frm_Runtime-edit-text", "Boiler.Profile"),
        RuntimeScene("Frm_Runtime-edit-list", "Boiler.Burner"),
        RuntimeScene("Frm_Runtime-edit-number", "Boiler.Temperature"),
    };
}

}  // namespace shots
