/*
 * Brings the server up from its settings. The constructor wires the editor to its validator, the
 * file commands and the registrar. LoadConfiguration reads the configuration file and keeps the
 * result for the start log. CreateRegistry makes the OPC server and publishes it through the
 * global registry pointer under the OPC lock. RegisterConfiguration then refreshes the registrar
 * and logs what was loaded. EndRegistry, which the destructor also runs, detaches and frees the
 * server before the editor loses its validator.
 */
#include "server_start.h"

#include <QLoggingCategory>
#include <string>

#include "app/settings.h"
#include "comm/model/vx_classes.h"
#include "comm/settings/vx_def.h"
#include "opc/opc_register.h"

namespace vos {

namespace {

Q_LOGGING_CATEGORY(lcStart, "vx.app.start")

struct TNodeCounts {
    int Stations = 0;
    int Modems = 0;
    int Variables = 0;
};

// Counts stations, modems and variables in one pass over the tree; nodes of any other kind are
// skipped.
TNodeCounts CountNodes(const TConfigTree& tree)
{
    TNodeCounts n;
    for (const TConfigNode* node : tree) {
        switch (node->Rec().Kind) {
        case nkStation:
            ++n.Stations;
            break;
        case nkModem:
            ++n.Modems;
            break;
        case nkVariable:
            ++n.Variables;
            break;
        default:
            break;
        }
    }
    return n;
}

}  // namespace

TServerStart::TServerStart() : fileCommands_(editor_), validation_(editor_), registrar_(editor_)
{
    editor_.SetValidator(&validation_);
    fileCommands_.SetLoadedTreeCheck(CheckLoadedTree);
    SetRegistrarHooks();
}

TServerStart::~TServerStart()
{
    EndRegistry();
    editor_.SetValidator(nullptr);
}

void TServerStart::SetRegistrarHooks()
{
    // The same file commands as the editor's own save: after a failed load it asks for a
    // name instead of writing over the file that failed.
    registrar_.SetHooks({[this] { fileCommands_.SaveConfiguration(TSaveSender::Save); }, fillComList_});
}

void TServerStart::SetFillComList(std::function<void()> fill)
{
    fillComList_ = std::move(fill);
    // Rebuilt so that the registrar receives the new fill function, which SetRegistrarHooks passes
    // as it stands at that moment.
    SetRegistrarHooks();
}

TLoadResult TServerStart::LoadConfiguration()
{
    loadResult_ = fileCommands_.LoadConfiguration(TLoadSender::Settings);
    return loadResult_;
}

void TServerStart::CreateRegistry(opc::TMonitorEventHandler onMonitorEvent)
{
    registry_ = std::make_unique<opc::TServer>();
    // The handler and the global pointer are set under OPCLock, so code that takes the lock finds
    // the handler in place once the pointer is visible.
    opc::OPCLockGuard lock(opc::OPCLock);
    registry_->OnMonitorEvent = std::move(onMonitorEvent);
    opc::OPCRegistry = registry_.get();
}

void TServerStart::RegisterConfiguration()
{
    registrar_.RefreshExecute();
    LogStartState();
}

void TServerStart::RegisterServerWhenNeeded()
{
    // Skipped when IsRegistered, read from the settings, is already set.
    if (!IsRegistered)
        opc::RegisterServer(opc::kServerProgID, IsRegistered);
}

void TServerStart::LogStartState() const
{
    const std::string& file = vx::CfgFileName;
    const TNodeCounts n = CountNodes(editor_.Tree());
    switch (loadResult_) {
    case TLoadResult::Loaded:
        qCInfo(lcStart, "Configuration loaded from %s: %d stations, %d modems, %d variables", file.c_str(), n.Stations,
               n.Modems, n.Variables);
        break;
    case TLoadResult::NewFile:
        if (IsUntitledConfig())
            qCInfo(lcStart, "No configuration file named in the settings: an empty untitled configuration (%s)",
                   file.c_str());
        else
            qCInfo(lcStart, "Configuration file %s not found: an empty configuration", file.c_str());
        break;
    default:
        qCInfo(lcStart, "Configuration %s not loaded: an empty configuration", file.c_str());
        break;
    }
    // Counts fall back to 0 when CreateRegistry has not run or vx::StationList is null.
    const std::size_t items = registry_ ? registry_->Items.size() : 0;
    qCInfo(lcStart, "Configuration registered: %zu stations, %zu items in the catalogue; communication starts with "
                    "the first item a client adds",
           vx::StationList ? vx::StationList->size() : 0, items);
}

// Unlike EndRegistry, this keeps the registry and its items and only stops events from reaching
// the handler.
void TServerStart::SilenceMonitorEvents()
{
    opc::OPCLockGuard lock(opc::OPCLock);
    if (registry_)
        registry_->OnMonitorEvent = nullptr;
}

void TServerStart::EndRegistry()
{
    // Returns at once when no registry exists, so the destructor can still call this after an
    // explicit EndRegistry.
    if (!registry_)
        return;
    opc::OPCLockGuard lock(opc::OPCLock);
    registry_->OnMonitorEvent = nullptr;
    // A client that still holds its objects must not reach the run-time model, which is
    // freed next.
    registry_->DetachItemVariables();
    registry_.reset();
}

}  // namespace vos
