// The channel singletons, their creation and freeing with the model's, and the channel layer's
// side of the link the model calls.
#include "comm/channels/vx_comm.h"

#include <algorithm>
#include <utility>

#include "comm/channels/vx_channel.h"
#include "comm/channels/vx_lunaro.h"
#include "comm/channels/vx_modem.h"
#include "comm/channels/vx_socket.h"
#include "comm/model/vx_link.h"
#include "comm/model/vx_station.h"
#include "comm/settings/vx_def.h"

namespace vx {

// InitializeComm creates these and FinalizeComm frees them and sets them back to null. Every use
// in this file first checks for null.
TComList* ComList = nullptr;
TModemList* ModemList = nullptr;
TUdpSocket* UdpSocket = nullptr;
TSocketList* SocketList = nullptr;
TLunaro* LunaroChannel = nullptr;

namespace {

// Frees the station's packets on one channel and stops it serving the station.
void leaveChannel(TCOM* channel, TStation& station)
{
    // Packets are freed before the station is removed. The erase-remove drops every occurrence of
    // the station in the list.
    if (!channel)
        return;
    channel->DropStationPackets(&station);
    auto& list = channel->Stations;
    list.erase(std::remove(list.begin(), list.end(), &station), list.end());
}

// The channel layer's implementation of TChannelLink, registered by InitializeComm and
// unregistered by FinalizeComm.
class TChannels final : public TChannelLink {
public:
    TQueueResult QueueRead(TStation& station, TVariable& variable, std::int32_t priority) override
    {
        // A station with no channel yet gets NotQueued and nothing is queued.
        if (!station.Channel)
            return TQueueResult::NotQueued;
        return station.Channel->ReadQueue.AddVariableRead(&variable, priority);
    }

    TQueueResult QueueWrite(TStation& station, TVariable& variable, std::int32_t priority) override
    {
        if (!station.Channel)
            return TQueueResult::NotQueued;
        return station.Channel->WriteQueue.AddVariableWrite(&variable, priority);
    }

    // Leave touches only the station's current channel, through RemoveStation. Forget instead
    // walks every channel list, including modems, UDP and Lunaro.
    void Leave(TStation& station) override
    {
        if (TCOM* channel = station.Channel) {
            channel->DropStationPackets(&station);
            channel->RemoveStation(&station);
        }
    }

    void Join(TStation& station) override
    {
        // The station is handed to the list or socket for its connection type, which is then
        // started. Other connection types are ignored.
        switch (station.GetConnParams().ConnectionType) {
        case ctSerial:
            if (ComList) {
                ComList->GetChannelForStation(&station);
                ComList->StartAll();
            }
            break;
        case ctUdp:
            if (UdpSocket) {
                UdpSocket->AddStation(&station);
                UdpSocket->Start();
            }
            break;
        case ctTcp:
            if (SocketList) {
                SocketList->AssignStation(&station);
                // A TCP channel already started keeps its stations' states; this station
                // starts over on its new path with a Connect.
                if (station.State != ssBlocked)
                    station.SetState(ssDisconnected);
                SocketList->StartAll();
            }
            break;
        default:
            break;
        }
    }

    void Forget(TStation& station) override
    {
        leaveChannel(station.Channel, station);
        if (ComList)
            for (auto& channel : *ComList)
                leaveChannel(channel.get(), station);
        if (ModemList)
            for (auto& modem : *ModemList) {
                leaveChannel(modem.get(), station);
                // Beyond its channel side, a modem also drops the station from its own
                // bookkeeping.
                modem->ForgetStation(&station);
            }
        if (SocketList)
            for (auto& channel : *SocketList)
                leaveChannel(channel.get(), station);
        leaveChannel(UdpSocket, station);
        leaveChannel(LunaroChannel, station);
    }

    bool QueueCall(TStation& station) override
    {
        // Returns false when there is no modem list or no modem serves the station.
        TModem* modem = ModemList ? ModemList->FindModemFor(&station) : nullptr;
        if (!modem)
            return false;
        modem->QueueStation(&station);
        return true;
    }

    bool ReleaseLine(TStation& station) override
    {
        // The station's queued packets are removed first. The first modem that has the station
        // queued or attached releases it, and true is returned.
        if (TCOM* channel = station.Channel) {
            channel->WriteQueue.RemoveStation(&station);
            channel->ReadQueue.RemoveStation(&station);
        }
        if (ModemList)
            for (auto& modem : *ModemList)
                if (modem->IsQueued(&station) || modem->IsAttached(&station)) {
                    modem->ReleaseStation(&station);
                    return true;
                }
        return false;
    }

    // The caller must pass a TModem, because the cast is not checked.
    void PublishModemState(TTreeObject& modem) override { static_cast<TModem&>(modem).PublishState(); }
    std::string ChannelName(const TStation& station) override
    {
        return station.Channel ? station.Channel->Name : std::string();
    }

    void StartAll() override
    {
        if (ComList)
            ComList->StartAll();
        if (UdpSocket)
            UdpSocket->Start();
        if (LunaroChannel)
            LunaroChannel->Start();
        if (SocketList)
            SocketList->StartAll();
    }

    void StopAll() override
    {
        if (ComList)
            ComList->StopAll();
        // Stopping also hangs up every modem. StartAll has no modem step.
        if (ModemList)
            ModemList->HangUpAll();
        if (UdpSocket)
            UdpSocket->Stop();
        if (LunaroChannel)
            LunaroChannel->Stop();
        if (SocketList)
            SocketList->StopAll();
    }
};

// This object lives for the whole program, across any number of initialize and finalize pairs.
TChannels channels;
bool initialized = false;
bool finalized = false;

}  // namespace

void InitializeComm()
{
    // A repeated call does nothing. StationList and CommServer are created before the channels,
    // because the UDP and Lunaro channels take CommServer.
    if (initialized)
        return;
    initialized = true;
    finalized = false;
    StationList = new TStationList;
    CommServer = new TServer;
    ComList = new TComList;
    ModemList = new TModemList;
    UdpSocket = new TUdpSocket(CommServer);
    SocketList = new TSocketList;
    LunaroChannel = new TLunaro(CommServer);
    SetChannelLink(&channels);
}

void FinalizeComm()
{
    // Runs only after InitializeComm and only once per initialization. Clearing initialized at the
    // end allows a later InitializeComm.
    if (!initialized || finalized)
        return;
    finalized = true;
    // The UDP channel goes before the TCP list; the rest is the reverse of creation.
    delete std::exchange(LunaroChannel, nullptr);
    delete std::exchange(UdpSocket, nullptr);
    delete std::exchange(SocketList, nullptr);
    delete std::exchange(ModemList, nullptr);
    delete std::exchange(ComList, nullptr);
    delete std::exchange(CommServer, nullptr);
    // The stations leave their channels through the link while they go.
    delete std::exchange(StationList, nullptr);
    SetChannelLink(nullptr);
    FinalizeDef();
    initialized = false;
}

}  // namespace vx
