/*
 * Builds and tears down the model tree of stations, folders and variables, and holds the root, the
 * station list and the installed channel link. A station-level node keeps every variable below it
 * in one flat owning list, while each folder's list only points at the variables placed in it, so
 * AddVariable and RemoveVariable keep both lists in step. DestroyChildren frees the owned
 * variables in one pass, then the folders, then any variable a folder still lists. Until a channel
 * layer installs its link, ChannelLink() returns a stub that queues nothing and finds no channel.
 */
#include "comm/model/vx_classes.h"

#include <algorithm>
#include <utility>

#include "comm/model/vx_link.h"
#include "comm/model/vx_station.h"
#include "comm/model/vx_variable.h"
#include "comm/settings/vx_def.h"
#include "comm/text/vx_lang.h"
#include "platform/text.h"

namespace vx {

// Owned entries are freed last first; a referring list frees nothing.
TVariableList::~TVariableList()
{
    if (owning_)
        for (auto it = items_.rbegin(); it != items_.rend(); ++it)
            delete *it;
}

bool TVariableList::contains(const TVariable* v) const
{
    return std::find(items_.begin(), items_.end(), v) != items_.end();
}

// Only the first occurrence is taken out.
bool TVariableList::remove(const TVariable* v)
{
    auto it = std::find(items_.begin(), items_.end(), v);
    if (it == items_.end())
        return false;
    items_.erase(it);
    return true;
}

// With Lists::None both pointers stay null; otherwise both lists exist and the variable list owns
// its entries only for Lists::Owning.
TParentTreeObject::TParentTreeObject(TTreeObject* owner, Lists lists) : TTreeObject(owner)
{
    if (lists == Lists::None)
        return;
    Children = std::make_unique<std::vector<std::unique_ptr<TFolder>>>();
    Variables = std::make_unique<TVariableList>(lists == Lists::Owning);
}

// A second call finds both lists reset and does nothing, so a derived destructor that already ran
// it changes nothing here.
TParentTreeObject::~TParentTreeObject() { DestroyChildren(); }

namespace {

// The folders' lists below node, emptied without touching the variables they name.
void ForgetFolderVariables(TParentTreeObject& node)
{
    // Walks the whole folder subtree but only empties lists; no variable is freed here.
    if (!node.Children)
        return;
    for (const auto& folder : *node.Children) {
        if (folder->Variables)
            folder->Variables->items().clear();
        ForgetFolderVariables(*folder);
    }
}

}  // namespace

void TParentTreeObject::DestroyChildren()
{
    // An owning list holds its folders' variables too: they all go in one pass, while the
    // folders they name as owner still exist. Taking them one by one searched the lists for
    // each, which made freeing a station of many variables quadratic.
    if (Variables && Variables->owning()) {
        std::vector<TVariable*> all;
        // The swap leaves the owning list empty, so neither the loop below nor the list's
        // destructor sees these entries again.
        all.swap(Variables->items());
        ForgetFolderVariables(*this);
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            delete *it;
    }
    if (Children) {
        // The last folder goes first, and each RemoveFolder call shrinks the list, so the loop
        // ends.
        while (!Children->empty())
            RemoveFolder(this, Children->back().get());
        Children.reset();
    }
    if (Variables) {
        // Only a folder's referring list can still hold entries here; RemoveVariable frees each
        // one, takes it out of the owning ancestor's list too, and shortens this list.
        while (!Variables->empty())
            RemoveVariable(this, Variables->items().back());
        Variables.reset();
    }
}

TParentTreeObject* FirstNonFolderAncestor(TTreeObject* node)
{
    while (node && node->ObjectType == otFolder)
        node = node->Owner;
    return static_cast<TParentTreeObject*>(node);
}

// Called on a station, v goes only into the station's list; called on a nested folder, it goes
// into that folder's list and the station's list. A folder directly under the root finds a holder
// without lists, so the variable is undone and null is returned.
TVariable* TParentTreeObject::AddVariable()
{
    auto* v = new TVariable(this);
    if (ObjectType == otFolder && Variables)
        Variables->add(v);
    TParentTreeObject* holder = FirstNonFolderAncestor(this);
    if (!holder || !holder->Variables || !holder->Variables->owning()) {
        // Nothing could own it: a variable under the root has no list to live in.
        if (ObjectType == otFolder && Variables)
            Variables->remove(v);
        delete v;
        return nullptr;
    }
    holder->Variables->add(v);
    return v;
}

// The root has no Children, so it gets no folders.
TFolder* TParentTreeObject::AddFolder(std::int32_t folderKind)
{
    if (!Children)
        return nullptr;
    auto folder = std::make_unique<TFolder>(this);
    folder->FolderKind = folderKind;
    TFolder* f = folder.get();
    Children->push_back(std::move(folder));
    return f;
}

// Removing from a list that does not hold v changes nothing, so when owner is the station, the
// holder's removal below is a no-op.
void RemoveVariable(TParentTreeObject* owner, TVariable* variable)
{
    // A variable that the node does not list is not the node's to free.
    if (!owner || !variable || !owner->Variables || !owner->Variables->contains(variable))
        return;
    owner->Variables->remove(variable);
    // Taken out of its own folder too, so that no folder keeps a freed variable.
    if (variable->Owner && variable->Owner->ObjectType == otFolder) {
        auto* folder = static_cast<TParentTreeObject*>(variable->Owner);
        if (folder->Variables)
            folder->Variables->remove(variable);
    }
    TParentTreeObject* holder = FirstNonFolderAncestor(variable->Owner);
    if (holder && holder->Variables)
        holder->Variables->remove(variable);
    delete variable;
}

void RemoveFolder(TParentTreeObject* parent, TFolder* folder)
{
    if (!parent || !folder || !parent->Children)
        return;
    auto& list = *parent->Children;
    // Only a folder directly under parent is found; a deeper one is left alone.
    auto it = std::find_if(list.begin(), list.end(), [folder](const auto& f) { return f.get() == folder; });
    if (it == list.end())
        return;
    // The folder frees its sub-folders and variables first, while it is still listed.
    std::unique_ptr<TFolder> owned = std::move(*it);
    owned.reset();
    // After the reset, the emptied slot is found again by its null entry and erased.
    list.erase(std::find_if(list.begin(), list.end(), [](const auto& f) { return !f; }));
}

TFolder::TFolder(TTreeObject* owner) : TParentTreeObject(owner, Lists::Referring)
{
    ObjectType = otFolder;
    Name = GetLangText(kMsgNewFolderName) + std::to_string(ID);
}

TServer::TServer() : TParentTreeObject(nullptr, Lists::None)
{
    Name = "Server";
    ObjectType = otServer;
}

// The flag is set before the base destructor frees the tree.
TServer::~TServer() { ShuttingDown = true; }

void TServer::StartCommunication()
{
    // WasRunning keeps the state from before this call, in both Start and Stop.
    WasRunning = Running;
    Running = true;
    ChannelLink().StartAll();
}

bool TServer::StopCommunication()
{
    WasRunning = Running;
    // Running is false even when a stop raised; the exception becomes the false result.
    Running = false;
    try {
        ChannelLink().StopAll();
    } catch (...) {
        return false;
    }
    return true;
}

TStationList::~TStationList() { Clear(); }

TStation* TStationList::AddStation()
{
    // Each station is owned by the CommServer of the moment, which is null outside InitializeComm
    // .. FinalizeComm.
    items_.push_back(std::make_unique<TStation>(CommServer));
    return items_.back().get();
}

void TStationList::Clear()
{
    while (!items_.empty())
        items_.pop_back();
}

void TStationList::SortByName()
{
    // Names are compared by the platform's locale rules.
    std::sort(items_.begin(), items_.end(),
              [](const auto& a, const auto& b) { return plat::compareTextLocale(a->Name, b->Name) < 0; });
}

void SortVariablesByName(TVariableList& list)
{
    std::sort(list.items().begin(), list.items().end(),
              [](const TVariable* a, const TVariable* b) { return plat::compareTextLocale(a->Name, b->Name) < 0; });
}

std::int64_t VariableLocationKey(const TVariable& v)
{
    // Example: Zone 2, Address 14, BitNumber 3 gives 200000 + 140 + 3 = 200143, just below Address
    // 15 bit 0 at 200150.
    return static_cast<std::int64_t>(v.Zone) * 100000 + static_cast<std::int64_t>(v.Address) * 10 + v.BitNumber;
}

void SortVariablesByLocation(std::vector<TVariable*>& list)
{
    // std::sort is not stable: variables with equal keys may end up in any order.
    std::sort(list.begin(), list.end(),
              [](const TVariable* a, const TVariable* b) { return VariableLocationKey(*a) < VariableLocationKey(*b); });
}

TStationList* StationList = nullptr;
TServer* CommServer = nullptr;

namespace {

// Where no channel layer is installed: nothing is queued, no channel or modem is found.
class TNoChannels final : public TChannelLink {
public:
    TQueueResult QueueRead(TStation&, TVariable&, std::int32_t) override { return TQueueResult::NotQueued; }
    TQueueResult QueueWrite(TStation&, TVariable&, std::int32_t) override { return TQueueResult::NotQueued; }
    void Leave(TStation&) override {}
    void Join(TStation&) override {}
    void Forget(TStation&) override {}
    bool QueueCall(TStation&) override { return false; }
    bool ReleaseLine(TStation&) override { return false; }
    void PublishModemState(TTreeObject&) override {}
    std::string ChannelName(const TStation&) override { return {}; }
    void StartAll() override {}
    void StopAll() override {}
};

TNoChannels noChannels;
// Starts at the stub; SetChannelLink(nullptr) puts it back.
TChannelLink* installed = &noChannels;

}  // namespace

TChannelLink& ChannelLink() { return *installed; }

void SetChannelLink(TChannelLink* link) { installed = link ? link : &noChannels; }

}  // namespace vx
