#pragma once
// The model's one way to the channels: what a station, a variable or the root asks of the
// channel layer. The model declares it and knows no channel; the channel layer implements it
// and installs it when the communication library starts (InitializeComm). Until then, and
// after, every request finds no channel.
#include <cstdint>
#include <string>

namespace vx {

class TStation;
class TTreeObject;
class TVariable;

// What became of a request to queue a variable.
enum class TQueueResult {
    Queued,          // a packet carries it: the completion hook will end the request
    AlreadyPending,  // an earlier read carries it and will end the request
    NotQueued,       // nothing carries it: the request has failed
};

class TChannelLink {
public:
    virtual ~TChannelLink() = default;

    // A read or a write of variable, queued on the channel serving station.
    virtual TQueueResult QueueRead(TStation& station, TVariable& variable, std::int32_t priority) = 0;
    virtual TQueueResult QueueWrite(TStation& station, TVariable& variable, std::int32_t priority) = 0;
    // The channel serving station frees its requests, the one in flight too (their hooks
    // run), and stops serving it.
    virtual void Leave(TStation& station) = 0;
    // Finds or makes the channel of station's active serial, UDP or TCP connection, serves the
    // station on it and starts it. Modem and service stations are joined by their own channels.
    virtual void Join(TStation& station) = 0;
    // Every channel and modem lets go of station, which is being freed.
    virtual void Forget(TStation& station) = 0;
    // A modem that may call station queues it; false when none may.
    virtual bool QueueCall(TStation& station) = 0;
    // Frees station's queued requests on its channel and lets its modem go; false when no
    // modem held it.
    virtual bool ReleaseLine(TStation& station) = 0;
    // The modem channel modem writes its state into its status variables.
    virtual void PublishModemState(TTreeObject& modem) = 0;
    // The name of the channel serving station, for the log; empty when none does.
    virtual std::string ChannelName(const TStation& station) = 0;
    // Starts every channel but the modems; stops every channel, modems hanging up. StopAll
    // raises what a stop raises, the remaining stops skipped.
    virtual void StartAll() = 0;
    virtual void StopAll() = 0;
};

// The installed link.
TChannelLink& ChannelLink();
// nullptr puts back the link that finds no channel.
void SetChannelLink(TChannelLink* link);

}  // namespace vx
