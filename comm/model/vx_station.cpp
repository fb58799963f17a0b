/*
 * Implements a station of the model: its connection state, the choice between primary and standby
 * connection parameters, its identity decoded into a CPU class, modem call bookkeeping and the
 * service variables that mirror all of this. SetState is the hub: SetControl, SetDialState, Fail
 * and RequestCall all go through it, and it updates variable qualities, the time stamp, the log
 * and the modem line. Every request to a channel goes through ChannelLink(), so the station never
 * names a channel type. The destructor detaches from every channel before freeing the station's
 * variables.
 */
#include "comm/model/vx_station.h"

#include <QLoggingCategory>
#include <algorithm>
#include <utility>

#include "comm/model/vx_link.h"
#include "comm/model/vx_variable.h"
#include "comm/settings/vx_def.h"
#include "comm/text/vx_lang.h"
#include "platform/clock.h"

namespace vx {

namespace {

Q_LOGGING_CATEGORY(lcStation, "vx.comm.station")

struct CpuClassEntry {
    const char* identity;
    std::int32_t cpuClass;
};

// Identities padded to seven characters, each mapped to a CPU class; DecodeIdentity compares the
// first seven characters of Identity against them.
const CpuClassEntry kCpuClasses[] = {
    {"HLX-7P ", 0}, {"HLX-7T ", 1}, {"HLX-7U ", 2}, {"HLX-7W ", 3}, {"HLX-8W ", 4},
    {"HLX-7R ", 5}, {"HLX-7Q ", 6}, {"KZ91   ", 8}, {"KY26   ", 9},
};

}  // namespace

// Counts UTF-8 characters by their lead bytes, skipping continuation bytes of form 10xxxxxx, and
// cuts before the (n+1)th: "héllo" with n = 2 gives "hé" (3 bytes). A shorter text comes back
// whole, and n = 0 gives an empty string.
std::string FirstCharacters(const std::string& text, std::size_t n)
{
    std::size_t pos = 0, chars = 0;
    while (pos < text.size()) {
        if ((static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80) {
            if (chars == n)
                break;
            ++chars;
        }
        ++pos;
    }
    return text.substr(0, pos);
}

const char* CommFaultText(TCommFault fault)
{
    switch (fault) {
    case TCommFault::TimeOut: return "time-out";
    case TCommFault::BadAnswer: return "bad answers";
    case TCommFault::LineFailure: return "line failure";
    case TCommFault::ConnectionFailure: return "connection failure";
    case TCommFault::RequestTooLong: return "request longer than MaxPacketLen";
    }
    // Reached only for a value outside the enumerators.
    return "unknown";
}

TStation::TStation(TTreeObject* owner)
    : TParentTreeObject(owner),
      Primary(std::make_unique<TConnectionParams>()),
      Standby(std::make_unique<TConnectionParams>())
{
    ObjectType = otStation;
    Name = GetLangText(kMsgNewStationName) + std::to_string(ID);
    // AddVariable on a station finds the station's own owning list, so the variable always exists
    // here.
    TimeStampVariable = AddInternalVariable(kTimeStampVariableName, VT_UI2, vkTimeStamp);
    TimeStampVariable->Zone = 2;
    TimeStampVariable->Address = 14;
}

TStation::~TStation()
{
    // Channels must drop this station's packets before DestroyChildren frees the variables those
    // packets point at.
    DetachFromChannel();
    // Folders and variables go next, while the station's fields still exist.
    DestroyChildren();
}

void TStation::DetachFromChannel()
{
    // Any channel may still queue a packet of ours (a switch of connection leaves them
    // behind), and none may keep one that points at freed variables.
    ChannelLink().Forget(*this);
    Channel = nullptr;
}

// UseBackup picks the standby set; every caller sees the active set's parameters through this.
TConnectionParams& TStation::GetConnParams() const { return UseBackup ? *Standby : *Primary; }

// Any class not listed, including one never decoded, counts as having block transfer.
bool TStation::HasBlockTransfer(std::int32_t cpuClass)
{
    switch (cpuClass) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 8:
    case 9:
        return false;
    default:
        return true;
    }
}

void TStation::SetState(std::int32_t state)
{
    if (state == State)
        return;
    // A blocked station leaves that state only for ssDisconnected, e.g. ssBlocked to ssConnected
    // is ignored.
    if (State == ssBlocked && state != ssDisconnected)
        return;
    State = state;
    // Whether the station is a modem station is judged once, from the active parameters at entry.
    const bool modem = GetConnParams().ConnectionType == ctModem;
    if (state == ssFailed)
        for (TVariable* v : *Variables)
            if (!v->Forced && (v->Kind == vkPlain || v->Kind == vkDateTime))
                v->SetQuality(qCommFailure);
    if (state == ssConnected) {
        if (std::exchange(commLost_, false))
            qCInfo(lcStation, "%s on %s: communication regained", CrLfToBlanks(Name).c_str(), LineText().c_str());
        DecodeIdentity();
    }
    if (state == ssBlocked && modem)
        ReleaseLine();
    // RequestCall may move the station to ssBlocked before this call returns; the time-stamp step
    // below still runs for the state passed in.
    if (state == ssDisconnected && modem)
        RequestCall();
    // Signed, never 65535: the first time stamp after a reconnect must pass the check.
    if (state != ssConnected && TimeStampVariable)
        TimeStampVariable->Value.setI4(-1);
}

void TStation::Fail(TCommFault why)
{
    SetState(ssFailed);
    // A blocked station stays blocked and says nothing.
    if (State != ssFailed || std::exchange(commLost_, true))
        return;
    qCWarning(lcStation, "%s on %s: communication lost (%s)", CrLfToBlanks(Name).c_str(), LineText().c_str(),
              CommFaultText(why));
}

// The channel name, or "no channel", then for UDP the station's IP address, or for TCP the address
// and port joined by a colon; line breaks become blanks.
std::string TStation::LineText() const
{
    std::string text = ChannelLink().ChannelName(*this);
    if (text.empty())
        text = "no channel";
    const TConnectionParams& params = GetConnParams();
    if (params.ConnectionType == ctUdp)
        text += " " + params.IPAddress;
    else if (params.ConnectionType == ctTcp)
        text += " " + params.IPAddress + ":" + std::to_string(params.PortNumber);
    return CrLfToBlanks(text);
}

void TStation::SetControl(std::int32_t control)
{
    ConnectionControl = control;
    // The value is stored and published first, then the state follows the enable bit, and the
    // connection set is switched last.
    SetVariableNumber(ControlVariable, control);
    if (!(control & ccEnabled))
        SetState(ssBlocked);
    else if (State == ssBlocked)
        SetState(ssDisconnected);
    SetUseBackup((control & ccUseStandby) != 0);
}

void TStation::SetUseBackup(bool standby)
{
    if (standby == UseBackup)
        return;
    try {
        switch (GetConnParams().ConnectionType) {
        case ctSerial:
        case ctUdp:
        case ctTcp:
            // Its packets go with it, hooks run: the old channel would send them on its own
            // line with the new connection's address.
            ChannelLink().Leave(*this);
            break;
        case ctModem:
            ReleaseLine();
            break;
        default:
            break;
        }
        UseBackup = standby;
        ChannelLink().Join(*this);
        // Resetting LastConnectTry makes ReconnectDue true at once for the new connection.
        LastConnectTry = 0;
    } catch (...) {
        // The switch stays as far as it got; the scheduler reports the station's state.
    }
}

void TStation::SetIdentity(const std::string& identity)
{
    // An unchanged identity is not decoded again.
    if (identity == Identity)
        return;
    Identity = identity;
    DecodeIdentity();
}

void TStation::DecodeIdentity()
{
    if (!Identity.empty()) {
        Identity = FirstCharacters(Identity, 7);
        for (const auto& entry : kCpuClasses)
            if (Identity == entry.identity)
                CpuClass = entry.cpuClass;
    }
    const std::uint16_t quality = HasBlockTransfer(CpuClass) ? qGood : qOutOfService;
    for (TVariable* v : {DRW_Control, DRW_Status, DRW_Zone, DRW_Address, DRW_Length, DRW_DataBuffer})
        if (v)
            v->SetQuality(quality);
}

void TStation::RecountActive()
{
    // An empty variable list leaves the station disabled; a modem station with no active variable
    // then gives its line back.
    Enabled = std::any_of(Variables->begin(), Variables->end(), [](const TVariable* v) { return v->Active; });
    if (!Enabled && GetConnParams().ConnectionType == ctModem)
        ReleaseLine();
}

// ConnectRate is in ms and is converted to date-time units; a try exactly one rate ago is not yet
// due.
bool TStation::ReconnectDue(double now) const { return LastConnectTry + MsToDateTime(ConnectRate) < now; }

void TStation::SetDialState(std::int32_t state)
{
    DialState = state;
    SetVariableNumber(DialStateVariable, state);
    DialStateText = GetStatusText1100(state);
    SetVariableText(DialStateTextVariable, DialStateText);
    // Dial state 0 blocks a modem station.
    if (state == 0 && GetConnParams().ConnectionType == ctModem)
        SetState(ssBlocked);
}

void TStation::SetCallResult(std::int32_t result)
{
    CallResult = result;
    SetVariableNumber(CallResultVariable, result);
    CallResultText = GetStatusText1120(result);
    SetVariableText(CallResultTextVariable, CallResultText);
}

void TStation::SetModemError(std::int32_t error)
{
    ModemError = error;
    SetVariableNumber(ModemErrorVariable, error);
    ModemErrorText = GetStatusText1000(error);
    SetVariableText(ModemErrorTextVariable, ModemErrorText);
}

std::string TStation::GetPhoneNumber() const
{
    if (PhoneNumberVariable)
        return PhoneNumberVariable->Value.toUtf8().value_or(std::string());
    return GetConnParams().PhoneNumber;
}

void TStation::SetPhoneNumber(const std::string& number)
{
    // Only the active parameter set is changed.
    GetConnParams().PhoneNumber = number;
    SetVariableText(PhoneNumberVariable, number);
}

std::int32_t TStation::GetModemNumber() const
{
    // The bound variable wins, with 0 when it holds no number.
    if (ModemNumberVariable)
        return VariableNumber(ModemNumberVariable, 0);
    return GetConnParams().ModemNumber;
}

// Suspension counts only while ccReadOnce is set, and setting it without that bit stores false.
bool TStation::GetPollSuspended() const { return (ConnectionControl & ccReadOnce) != 0 && PollSuspended_; }

void TStation::SetPollSuspended(bool suspended) { PollSuspended_ = (ConnectionControl & ccReadOnce) != 0 && suspended; }

std::int32_t TStation::RequestCall()
{
    const std::string phone = GetPhoneNumber();
    // 0 when a modem queued the call, 1 when there is no phone number, 2 when no modem took it;
    // both failures record call result 1 with modem error 8 or 50 and block the station.
    std::int32_t result = 1;
    if (!phone.empty()) {
        result = 2;
        if (ChannelLink().QueueCall(*this))
            return 0;
        SetCallResult(1);
        SetModemError(50);
    } else {
        SetCallResult(1);
        SetModemError(8);
    }
    SetState(ssBlocked);
    return result;
}

// 0 when a modem held the line, otherwise 1.
std::int32_t TStation::ReleaseLine() { return ChannelLink().ReleaseLine(*this) ? 0 : 1; }

void TStation::StartCall()
{
    SetDialState(2);
    SetModemError(0);
    CallTime = plat::clock().now();
}

TVariable* TStation::AddInternalVariable(const std::string& name, VARTYPE type, std::int32_t kind)
{
    TVariable* v = AddVariable();
    // Both types get the same value, and the kind is set before InitValue so the value starts in
    // the form that kind needs.
    v->ID = -1;
    v->Name = name;
    v->CanonicalType = type;
    v->RequestedType = type;
    v->SetKind(kind);
    v->InitValue();
    return v;
}

bool TStation::IsStationServiceKind(std::int32_t kind)
{
    // The same kinds BindServiceVariable binds; vkControlAlt and vkConControl both count.
    switch (kind) {
    case vkDateTime:
    case vkDrwAddress:
    case vkDrwLength:
    case vkDrwControl:
    case vkDrwDataBuffer:
    case vkDrwStatus:
    case vkDrwZone:
    case vkPhoneNumber:
    case vkControlAlt:
    case vkDialState:
    case vkCallResult:
    case vkModemError:
    case vkDialStateText:
    case vkCallResultText:
    case vkModemErrorText:
    case vkModemNumber:
    case vkConControl:
    case vkStationField41:
        return true;
    default:
        return false;
    }
}

bool TStation::BindServiceVariable(TVariable* v)
{
    // Another station's variable, or a modem's, would leave this station acting on it.
    if (!v || v->GetStation() != this)
        return false;
    // Binding again replaces the earlier variable in the slot; both control kinds share
    // ControlVariable.
    switch (v->Kind) {
    case vkDateTime: DateTimeVariable = v; break;
    case vkDrwAddress: DRW_Address = v; break;
    case vkDrwLength: DRW_Length = v; break;
    case vkDrwControl: DRW_Control = v; break;
    case vkDrwDataBuffer: DRW_DataBuffer = v; break;
    case vkDrwStatus: DRW_Status = v; break;
    case vkDrwZone: DRW_Zone = v; break;
    case vkPhoneNumber: PhoneNumberVariable = v; break;
    case vkControlAlt:
    case vkConControl: ControlVariable = v; break;
    case vkDialState: DialStateVariable = v; break;
    case vkDialStateText: DialStateTextVariable = v; break;
    case vkCallResult: CallResultVariable = v; break;
    case vkCallResultText: CallResultTextVariable = v; break;
    case vkModemError: ModemErrorVariable = v; break;
    case vkModemErrorText: ModemErrorTextVariable = v; break;
    case vkModemNumber: ModemNumberVariable = v; break;
    case vkStationField41: Field41Variable = v; break;
    default: return false;
    }
    return true;
}

void TStation::UnbindServiceVariable(const TVariable* v)
{
    // Every slot holding v is cleared, TimeStampVariable too, although BindServiceVariable never
    // sets it.
    for (TVariable** slot :
         {&TimeStampVariable, &DateTimeVariable, &DRW_Address, &DRW_Length, &DRW_Control, &DRW_DataBuffer,
          &DRW_Status, &DRW_Zone, &PhoneNumberVariable, &ControlVariable, &DialStateVariable,
          &DialStateTextVariable, &CallResultVariable, &CallResultTextVariable, &ModemErrorVariable,
          &ModemErrorTextVariable, &ModemNumberVariable, &Field41Variable})
        if (*slot == v)
            *slot = nullptr;
}

}  // namespace vx
