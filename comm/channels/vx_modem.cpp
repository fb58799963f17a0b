/*
 * Runs calls over a modem on a serial port. TModemLine sits in front of the port: every byte that
 * comes in is kept for the channel and also passed to TApdModem. TApdModem sends AT commands in
 * timed steps, turns the answer lines into events and times out commands that get no answer.
 * TModem drives a call from those events and from a 100 ms state tick, which moves it through
 * reset, init, dial, connect and hang-up; queued stations that share a phone number are taken into
 * one call. TModemList picks the modem that a station queues on.
 */
#include "comm/channels/vx_modem.h"

#include <QLoggingCategory>
#include <algorithm>
#include <exception>
#include <utility>

#include "comm/model/vx_station.h"
#include "comm/model/vx_variable.h"
#include "comm/settings/vx_def.h"
#include "comm/text/vx_lang.h"
#include "comm/text/vx_notify.h"
#include "platform/clock.h"

namespace vx {

namespace {

Q_LOGGING_CATEGORY(lcModem, "vx.comm.modem")

}  // namespace

// ---------------------------------------------------------------------------------------
// The line with the parser in front

TModemLine::TModemLine(std::unique_ptr<TComPort> inner) : inner_(std::move(inner))
{
    // The channel's handlers were set on the port it made: they move to this line.
    OnTriggerAvail = std::move(inner_->OnTriggerAvail);
    OnNote = std::move(inner_->OnNote);
    // The port now reports to this line, which holds the bytes and then calls the handler moved
    // over above.
    inner_->OnTriggerAvail = [this](std::size_t count) { Intake(count); };
    // OnNote is looked up when a note comes, so a handler set on this line later still gets the
    // port's notes.
    inner_->OnNote = [this](const std::string& text) {
        if (OnNote)
            OnNote(text);
    };
}

TModemLine::~TModemLine()
{
    // Both handlers capture this line, so they are cleared to keep any late port event from
    // reaching it.
    inner_->OnTriggerAvail = nullptr;
    inner_->OnNote = nullptr;
}

void TModemLine::SetOpen(bool on)
{
    // Closing drops held bytes, so a line that is opened again starts with none.
    if (!on)
        held_.clear();
    inner_->SetOpen(on);
}

void TModemLine::Intake(std::size_t count)
{
    // Byte by byte, so that what came before a failing read is seen and held all the same.
    std::size_t fresh = 0;
    for (; fresh < count; ++fresh)
        Hold(inner_->GetChar());
    // Notify is reached only when every read succeeded.
    Notify(fresh);
}

void TModemLine::Receive(std::span<const std::uint8_t> bytes)
{
    for (const std::uint8_t b : bytes)
        Hold(b);
    Notify(bytes.size());
}

void TModemLine::Hold(std::uint8_t b)
{
    held_.push_back(b);
    if (OnByte)
        OnByte(b);
}

// Reports the whole held count, not just the new bytes. For example, with 3 bytes still unread and
// 2 new ones, the handler is told 5. Nothing is reported when no new byte came.
void TModemLine::Notify(std::size_t fresh)
{
    if (fresh && !held_.empty() && OnTriggerAvail)
        OnTriggerAvail(held_.size());
}

std::uint8_t TModemLine::GetChar()
{
    // Held bytes are read first, in the order they came; the port is read only once the hold is
    // empty.
    if (held_.empty())
        return inner_->GetChar();
    const std::uint8_t b = held_.front();
    held_.pop_front();
    return b;
}

void TModemLine::FlushInBuffer()
{
    held_.clear();
    inner_->FlushInBuffer();
}

// ---------------------------------------------------------------------------------------
// The modem component

TApdModem::TApdModem(TModemLine& line)
    : line_(line), stepTimer_(plat::timers().createTimer()), timeout_(plat::timers().createTimer())
{
    // Every byte goes to the answer parser, whether or not the channel reads it.
    line_.OnByte = [this](std::uint8_t b) { Input(b); };
    // The step timer fires once per delay and then sends whatever steps are due.
    stepTimer_->onTimer = [this] {
        stepTimer_->setEnabled(false);
        NextStep();
    };
    // A command that gets no answer in time is dropped with all its remaining steps. A dial fires
    // OnDialTimedOut, any other command fires OnCmdTimedOut, and with no command pending no event
    // fires.
    timeout_->onTimer = [this] {
        timeout_->setEnabled(false);
        const TCommand was = std::exchange(pending_, TCommand::None);
        steps_.clear();
        stepTimer_->setEnabled(false);
        inEscape_ = false;
        if (was == TCommand::Dial)
            Fire(OnDialTimedOut);
        else if (was != TCommand::None)
            Fire(OnCmdTimedOut);
    };
}

TApdModem::~TApdModem() { line_.OnByte = nullptr; }

void TApdModem::SetEnabled(bool on)
{
    // Disabling clears everything in progress, and Result ignores answers until a command enables
    // the modem again. dataMode_ is kept.
    enabled_ = on;
    if (on)
        return;
    pending_ = TCommand::None;
    steps_.clear();
    inEscape_ = false;
    lineBuf_.clear();
    stepTimer_->setEnabled(false);
    timeout_->setEnabled(false);
}

void TApdModem::Arm(std::int64_t ms)
{
    // Restarts the time-out, so only the latest command's time-out counts.
    timeout_->setEnabled(false);
    timeout_->setInterval(static_cast<int>(ms));
    timeout_->setEnabled(true);
}

void TApdModem::Command(TCommand kind, const std::string& text, std::int64_t timeoutMs, bool escape)
{
    enabled_ = true;
    if (!line_.Open())
        line_.SetOpen(true);
    // A new command replaces any steps still waiting.
    steps_.clear();
    stepTimer_->setEnabled(false);
    pending_ = kind;
    inEscape_ = escape;
    if (escape) {
        // The escape sends "+++" after a kGuardMs pause, then waits kGuardMs again; that second
        // step has no bytes and only ends inEscape_ before the command is sent.
        steps_.push_back({kGuardMs, "+++", false});
        steps_.push_back({kGuardMs, "", true});
    }
    // A "~" pauses the sending for TildeDelay.
    std::size_t from = 0;
    bool first = true;
    for (;;) {
        const std::size_t tilde = text.find('~', from);
        // Splits at each "~". For example, "ATD1~2\r" gives "ATD1" sent at once, then "2\r" after
        // TildeDelay. Text without a "~" gives one step, since substr with npos takes the rest.
        steps_.push_back({first ? 0 : TildeDelay, text.substr(from, tilde - from), true});
        first = false;
        if (tilde == std::string::npos)
            break;
        from = tilde + 1;
    }
    Arm(timeoutMs);
    NextStep();
}

void TApdModem::NextStep()
{
    while (!steps_.empty()) {
        TStep& step = steps_.front();
        // The delay is zeroed before the timer starts, so when the timer calls back the same step
        // is sent rather than delayed again.
        if (step.delayMs > 0) {
            stepTimer_->setInterval(static_cast<int>(step.delayMs));
            step.delayMs = 0;
            stepTimer_->setEnabled(true);
            return;
        }
        const TStep now = step;
        steps_.pop_front();
        if (now.escapeDone)
            inEscape_ = false;
        if (!now.bytes.empty())
            line_.PutBlock(now.bytes.data(), now.bytes.size());
    }
}

void TApdModem::Dial(const std::string& number) { Command(TCommand::Dial, "ATD" + number + "\r", kDialTimeoutMs, false); }

// The escape comes first, because a connected modem is in data mode and would not treat "ATH" as a
// command.
void TApdModem::HangUp() { Command(TCommand::HangUp, "ATH\r", kHangUpTimeoutMs, true); }

void TApdModem::Input(std::uint8_t b)
{
    // CR and LF both end a line. The second byte of a CR LF pair ends an empty line, which is
    // dropped.
    if (b == '\r' || b == '\n') {
        std::string text = std::exchange(lineBuf_, std::string());
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        if (!text.empty())
            Result(text);
        return;
    }
    // When a line reaches 80 characters it is thrown away together with the next byte, and
    // collecting starts again after them.
    if (lineBuf_.size() < 80)
        lineBuf_ += static_cast<char>(b);
    else
        lineBuf_.clear();
}

void TApdModem::Fire(const std::function<void()>& event)
{
    if (event)
        event();
}

void TApdModem::Result(const std::string& text)
{
    if (!enabled_)
        return;
    auto done = [this] {
        pending_ = TCommand::None;
        timeout_->setEnabled(false);
    };
    // NO CARRIER is handled in any mode, because it is how the end of a data call shows.
    if (text == "NO CARRIER") {
        dataMode_ = false;
        done();
        Fire(OnModemNoCarrier);
        return;
    }
    // In data mode the bytes are the call's own data, so text there is read as an answer only
    // while a hang-up is pending.
    if (dataMode_ && pending_ != TCommand::HangUp)
        return;
    if (text == "OK") {
        if (dataMode_ || inEscape_) {
            // The escape's own OK: back in command mode, the hang-up still to come.
            dataMode_ = false;
            return;
        }
        // An OK that no command asked for is ignored.
        if (pending_ == TCommand::None)
            return;
        done();
        Fire(OnModemOk);
    } else if (text.rfind("CONNECT", 0) == 0) {
        dataMode_ = true;
        done();
        Fire(OnModemIsConnected);
    } else if (text == "BUSY") {
        done();
        Fire(OnModemBusy);
    } else if (text == "NO DIALTONE" || text == "NO DIAL TONE") {
        done();
        Fire(OnModemNoDialTone);
    } else if (text == "ERROR") {
        done();
        Fire(OnModemError);
    }
}

// ---------------------------------------------------------------------------------------
// The modem channel

namespace {

// Indexed by State, so its order must follow the ms state values up to msHangUp, as StateName
// relies on.
const char* const kStateNames[] = {"Quiet",     "Start",     "Init1",      "Init2",          "Reset",
                                   "Dial",      "Dialing",   "Connecting", "Connected",      "StartHangingUp",
                                   "GSMSetCommandMode",      "HangingUp",  "HangUp"};

// A number a dial command can carry as it stands.
bool Dialable(const std::string& number)
{
    // An empty number, a control character, DEL or ';' makes the number unusable.
    if (number.empty())
        return false;
    for (unsigned char c : number)
        if (c < 0x20 || c == 0x7F || c == ';')
            return false;
    return true;
}

template <class F>
void Guarded(TModem& modem, const char* where, F&& f)
{
    // Exceptions from an event are logged with where it happened and then stopped here, so they
    // never reach the timer or modem that fired the event.
    try {
        f();
    } catch (const std::exception& e) {
        modem.LogNote(modem.Name + ": " + where + " failed: " + e.what());
    } catch (...) {
        modem.LogNote(modem.Name + ": " + where + " failed");
    }
}

}  // namespace

TModem::TModem(TTreeObject* owner) : TCOM(owner)
{
    ObjectType = otModem;
    ClosePortOnStop = false;
    // The port TCOM made is wrapped in the line. Port owns the line, and line_ is only a pointer
    // to it while Port holds it.
    auto line = std::make_unique<TModemLine>(std::move(Port));
    line_ = line.get();
    Port = std::move(line);
    Modem = std::make_unique<TApdModem>(*line_);
    Modem->TildeDelay = timTildeDelay;
    Modem->OnModemIsConnected = [this] {
        Guarded(*this, "connect", [this] {
            // The channel itself starts 100 ms later, on the msConnecting tick.
            Connected = true;
            SetState(msConnecting);
            StartWait(100);
        });
    };
    // Codes are ErrorText numbers. Only no carrier (5) keeps an error that was already set; the
    // others overwrite it.
    Modem->OnModemNoCarrier = [this] { Guarded(*this, "no carrier", [this] { OnFailure(5, true); }); };
    Modem->OnModemNoDialTone = [this] { Guarded(*this, "no dial tone", [this] { OnFailure(6, false); }); };
    Modem->OnModemBusy = [this] { Guarded(*this, "busy", [this] { OnFailure(8, false); }); };
    Modem->OnModemError = [this] { Guarded(*this, "modem error", [this] { OnFailure(4, false); }); };
    Modem->OnModemOk = [this] {
        Guarded(*this, "OK", [this] {
            Waiting = false;
            if (State == msReset)
                SetState(msInit1);
            else if (State == msInit1)
                SetState(msInit2);
            else if (State == msInit2)
                SetState(msDial);
            else if (State == msHangingUp)
                SetState(msHangUp);
            else if (State == msGSMSetCommandMode)
                SetState(msHangingUp);
        });
    };
    // In msHangingUp nothing is done: HangingUpStep tries again once its own 20 s wait ends.
    Modem->OnCmdTimedOut = [this] {
        Guarded(*this, "command time-out", [this] {
            if (State == msQuiet)
                return;
            Waiting = false;
            if (State == msHangingUp)
                return;
            // For example, a time-out in msInit2 gives e = 2, so the call goes to msHangUp with
            // "modem init" unless an error was set before.
            const std::int32_t e = State == msReset                         ? 1
                                   : State == msInit1 || State == msInit2 ? 2
                                   : State == msDialing                   ? 3
                                                                          : 0;
            SetState(msHangUp);
            // An error already set stays: it is what failed.
            if (ErrorCode == 0 && e != 0)
                SetError(e);
        });
    };
    Modem->OnDialTimedOut = [this] {
        Guarded(*this, "dial time-out", [this] {
            if (State == msQuiet)
                return;
            StartHangUp();
            // Error 5 is set even if an earlier error was already set.
            SetError(5);
        });
    };
    StateTimer = plat::timers().createTimer();
    StateTimer->onTimer = [this] { Guarded(*this, "state tick", [this] { StateTick(); }); };
    StateTimer->setInterval(100);
    StateTimer->setEnabled(true);
}

TModem::~TModem()
{
    // ShuttingDown makes StartHangUp send the hang-up at once and push it out, since no tick will
    // follow.
    ShuttingDown = true;
    Guarded(*this, "hang-up", [this] { StartHangUp(); });
    // The hang-up just sent ends a call that is up; one still being made is simply dropped.
    if (callUp_)
        EndCall();
    StateTimer.reset();
    Modem.reset();
    // Queued stations are detached so they do not point at a modem that is gone.
    for (TStation* s : Queue)
        if (s->Channel == this)
            s->Channel = nullptr;
    Queue.clear();
}

std::string TModem::LineText() const { return CrLfToBlanks(Name) + " (COM" + std::to_string(GetPortNumber()) + ")"; }

void TModem::CallSetUp()
{
    // Logs only for a call that had stations when it was made.
    if (!callTried_)
        return;
    callUp_ = true;
    std::string stations;
    for (const TStation* s : Stations)
        stations += (stations.empty() ? "" : ", ") + CrLfToBlanks(s->Name);
    qCInfo(lcModem, "%s: call to %s set up for %s", LineText().c_str(), CrLfToBlanks(callNumber_).c_str(),
           stations.c_str());
}

void TModem::EndCall()
{
    // Runs once per call. For example, a call that never came up with ErrorCode 3 logs a warning
    // ending "failed: Error - modem dial"; a call that was up with no error logs "ended" as info.
    if (!std::exchange(callTried_, false))
        return;
    const bool wasUp = std::exchange(callUp_, false);
    const std::string head = LineText() + ": call to " + CrLfToBlanks(std::exchange(callNumber_, {}));
    const std::string error = ErrorCode != 0 ? ErrorText(ErrorCode) : std::string();
    if (wasUp && error.empty())
        qCInfo(lcModem, "%s ended", head.c_str());
    else
        qCWarning(lcModem, "%s %s%s%s", head.c_str(), wasUp ? "ended" : "failed", error.empty() ? "" : ": ",
                  error.c_str());
}

void TModem::OnFailure(std::int32_t code, bool keepError)
{
    Connected = false;
    StartHangUp();
    if (!keepError || ErrorCode == 0)
        SetError(code);
}

std::int32_t TModem::ModemType() const
{
    if (!ModemTypeVariable)
        return 0;
    // Gives 0 when there is no variable or its value does not convert.
    return ModemTypeVariable->Value.toI4().value_or(0);
}

bool TModem::LineConnected() const
{
    // With modem type 600 and any station attached, the line counts as connected whatever
    // Connected says, so msStart goes straight to msConnected without dialing.
    if (!Stations.empty() && ModemType() == 600)
        return true;
    return Connected;
}

std::string TModem::DialNumber() const { return Stations.empty() ? std::string() : Stations.front()->GetPhoneNumber(); }

std::string TModem::StateName() const
{
    if (Blocked)
        return "Blocked";
    return State <= msHangUp ? kStateNames[State] : "Unknown";
}

std::string TModem::ErrorText(std::int32_t code)
{
    // These are the codes set in this file. Any other code gives empty text, which EndCall treats
    // as no error.
    switch (code) {
    case 1: return "Error - modem reset";
    case 2: return "Error - modem init";
    case 3: return "Error - modem dial";
    case 4: return "Error - modem error";
    case 5: return "Error - no carrier";
    case 6: return "Error - no dial tone";
    case 7: return "Error - no dial number";
    case 8: return "Error - modem is busy";
    case 9: return "Error - line error";
    case 10: return "Error - connection time 0s overflow";
    case 11: return "Disconnected by user";
    default: return {};
    }
}

void TModem::StartWait(std::int64_t ms)
{
    Waiting = true;
    WaitStart = plat::clock().monotonicMs();
    WaitTime = ms;
}

bool TModem::CheckWait()
{
    // Ends the wait only once more than WaitTime has passed. StartWait(0) therefore still lets one
    // tick go by.
    if (Waiting && plat::clock().monotonicMs() - WaitStart > WaitTime)
        Waiting = false;
    return Waiting;
}

void TModem::SetState(std::uint8_t s)
{
    State = s;
    if (s == msDial || s == msConnected)
        for (TStation* st : std::vector<TStation*>(Stations))
            st->SetDialState(s == msDial ? 2 : 3);
    PublishState();
}

void TModem::PublishState()
{
    SetVariableNumber(StatusVariable, State);
    SetVariableText(StatusTextVariable, StateName());
}

void TModem::SetError(std::int32_t code)
{
    ErrorCode = code;
    for (TStation* st : std::vector<TStation*>(Stations)) {
        st->SetModemError(code);
        // The catalogue's rows for these codes are not at 1000 + code.
        static const std::int32_t shifted[] = {1008, 1009, 1011, 1012, 1014};
        // Codes 7 to 11 map to 1008, 1009, 1011, 1012 and 1014; other codes leave the station's
        // text as it was.
        if (code >= 7 && code <= 11) {
            st->ModemErrorText = GetLangText(shifted[code - 7]);
            SetVariableText(st->ModemErrorTextVariable, st->ModemErrorText);
        }
    }
}

void TModem::LogLine(const std::string& text)
{
    if (!ComLogging)
        return;
    const double now = plat::clock().now();
    const plat::DateTimeFields f = plat::decodeDateTime(now);
    char time[16];
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", f.hour, f.minute, f.second);
    // Log entries are written only while ComLogging is set, and each ends with the time as
    // hh:mm:ss.
    LogNote(std::string(">\r") + text + "\r \r \r \r" + time);
}

void TModem::HangingUpStep()
{
    // At most three hang-ups are sent, each followed by a 20 s wait. The tick after the third one,
    // or no line at all, ends the call. HangUpAttempts is reset only when a new call is dialed.
    if (LineConnected() && HangUpAttempts < 3) {
        StartWait(20000);
        ++HangUpAttempts;
        LogLine(StateName());
        try {
            Modem->HangUp();
        } catch (...) {
            // Nothing to do: the next attempt or the end of the call follows.
        }
    } else {
        // Unanswered or no line: the call ends here.
        Connected = false;
        SetState(msHangUp);
        StartWait(0);
    }
}

void TModem::StartHangUp()
{
    // Nothing to hang up when quiet.
    if (State == msQuiet)
        return;
    if (ShuttingDown) {
        HangingUpStep();
        // The objects go next: let the hang-up leave first.
        if (Port)
            Port->ProcessCommunications();
    }
    StartWait(10);
    Stop();
    SetState(msStartHangingUp);
    // With no line up there is nothing to send, so the call goes straight to the end.
    if (!LineConnected())
        SetState(msHangUp);
}

void TModem::StateTick()
{
    // The timer is off while a tick runs and is switched back on at the end, so ticks never
    // overlap.
    StateTimer->setEnabled(false);
    CheckWait();
    if (Waiting) {
        StateTimer->setEnabled(true);
        return;
    }
    switch (State) {
    case msQuiet:
        StartWait(100);
        Modem->SetEnabled(false);
        // Quiet means the modem is disabled and the port closed; a new call opens them again.
        if (Port->Open())
            Port->SetOpen(false);
        ErrorCode = 0;
        if (!Blocked) {
            if (LineConnected())
                SetState(msStartHangingUp);
            else if (Stations.empty() && CommunicationRunning() && FindStationToCall())
                SetState(msStart);
        }
        break;
    case msStart: {
        StartWait(10);
        try {
            // Opening and closing the port checks that it can be used. If it cannot, the modem is
            // blocked and every queued station is detached and asks for a call again.
            Port->SetOpen(true);
            Modem->SetEnabled(false);
            Port->SetOpen(false);
        } catch (...) {
            LogLine(StateName() + " - Err");
            SetBlocked();
            SetState(msQuiet);
            const std::vector<TStation*> rest = std::exchange(Queue, {});
            for (TStation* s : rest) {
                if (s->Channel == this)
                    s->Channel = nullptr;
                s->RequestCall();
            }
            break;
        }
        TStation* first = FindStationToCall();
        if (!first)
            break;
        const std::string number = first->GetPhoneNumber();
        // Every queued station with the same number joins this one call.
        for (TStation* s : std::vector<TStation*>(Queue))
            if (IsQueued(s) && !IsAttached(s) && s->GetPhoneNumber() == number) {
                AddStation(s);
                s->StartCall();
            }
        // Set when at least one station was taken into the call; CallSetUp and EndCall log only
        // then.
        callTried_ = !Stations.empty();
        callNumber_ = number;
        if (LineConnected()) {
            SetState(msConnected);
            CallSetUp();
        } else {
            HangUpAttempts = 0;
            SetState(msReset);
        }
        break;
    }
    case msReset:
        // Reset and init send nothing themselves: they pass on after waits of 0, 1000 and 1000 ms,
        // unless an OK moves them on sooner.
        StartWait(0);
        SetState(msInit1);
        break;
    case msInit1:
        StartWait(1000);
        SetState(msInit2);
        break;
    case msInit2:
        StartWait(1000);
        SetState(msDial);
        break;
    case msDial: {
        Port->SetBaud(9600);
        Port->SetDTR(true);
        Port->SetParity(0);
        const std::string number = DialNumber();
        if (!Dialable(number)) {
            // A number that cannot be dialed ends the call with error 7.
            SetState(msStartHangingUp);
            SetError(7);
            StartWait(10);
            break;
        }
        SetState(msDialing);
        LogLine("Dialing " + number);
        // The 60 s wait lets the dial command answer. A connect moves the call to msConnecting, so
        // msDialing is only ticked again when the wait ran out.
        StartWait(60000);
        try {
            Modem->Dial(number);
        } catch (...) {
            NotifyMessage(TMessageKind::Warning, "\a");
        }
        break;
    }
    case msDialing:
        SetState(msStartHangingUp);
        SetError(5);
        StartWait(100);
        break;
    case msConnecting:
        Start();
        SetState(msConnected);
        LogLine("Connected");
        CallSetUp();
        break;
    case msConnected:
        // Losing the line while stations are attached is error 9.
        if (Stations.empty() || !LineConnected()) {
            if (!Stations.empty())
                SetError(9);
            StartHangUp();
        } else {
            // Releases a station once its polling is suspended and no packet is queued or in
            // flight. Releasing the last one starts the hang-up.
            const std::vector<TStation*> attached = Stations;
            for (auto it = attached.rbegin(); it != attached.rend(); ++it) {
                TStation* s = *it;
                if (IsAttached(s) && s->GetPollSuspended() && !ReadQueue.FindStationPacket(s) &&
                    !WriteQueue.FindStationPacket(s) && !CurrentPacket)
                    ReleaseStation(s);
            }
        }
        StartWait(100);
        break;
    case msStartHangingUp:
        // Modem types with bit 0x8000 pass through msGSMSetCommandMode, which only moves on to
        // msHangingUp on the next tick.
        SetState((ModemType() & 0x8000) ? msGSMSetCommandMode : msHangingUp);
        StartWait(0);
        break;
    case msGSMSetCommandMode:
        SetState(msHangingUp);
        break;
    case msHangingUp:
        HangingUpStep();
        break;
    case msHangUp:
        EndCall();
        if (ErrorCode != 0)
            LogLine(ErrorText(ErrorCode));
        Connected = false;
        SetState(msQuiet);
        LogLine(StateName());
        LogLine("********************");
        // Every attached station is released and the next call waits timBeforeDial.
        StartWait(timBeforeDial);
        ClearStations();
        break;
    default:
        break;
    }
    if (StateTimer)
        StateTimer->setEnabled(true);
}

std::int32_t TModem::QueueStation(TStation* station)
{
    // Returns 2 when blocked, 1 when the station is already queued, attached or being queued, and
    // 0 when it is newly queued.
    if (Blocked)
        return 2;
    if (station == queueing_ || IsAttached(station))
        return 1;
    const auto at = std::find(Queue.begin(), Queue.end(), station);
    if (at != Queue.end()) {
        // A repeat request moves the station up to second place, never to the front. For example,
        // queue A, B, C, D with D again gives A, D, B, C.
        if (at != Queue.begin() && at != Queue.begin() + 1) {
            Queue.erase(at);
            Queue.insert(Queue.begin() + 1, station);
        }
        return 1;
    }
    // Queued first: the state change below asks for a call again and must find it here.
    Queue.push_back(station);
    station->SetDialState(1);
    station->Channel = this;
    station->SetPollSuspended(false);
    // Marks the station while its state changes, so that the call request this triggers returns 1
    // here instead of queuing it twice.
    queueing_ = station;
    try {
        station->SetState(ssDisconnected);
    } catch (...) {
        queueing_ = nullptr;
        throw;
    }
    queueing_ = nullptr;
    // It joins a call that is being made or runs, never one that ends.
    if (!Stations.empty() && State >= msStart && State <= msConnected && IsQueued(station) &&
        Stations.front()->GetPhoneNumber() == station->GetPhoneNumber()) {
        // The new station takes over the dial state of the call it joins.
        const std::int32_t dial = Stations.front()->DialState;
        station->StartCall();
        station->SetDialState(dial);
        AddStation(station);
    }
    return 0;
}

bool TModem::IsQueued(const TStation* station) const
{
    return std::find(Queue.begin(), Queue.end(), station) != Queue.end();
}

bool TModem::IsAttached(const TStation* station) const
{
    return std::find(Stations.begin(), Stations.end(), station) != Stations.end();
}

void TModem::ReleaseStation(TStation* station)
{
    const bool called = IsAttached(station);
    station->Channel = nullptr;
    ForgetStation(station);
    if (called) {
        station->CallTime = plat::clock().now();
        const bool failed = station->ModemError != 0;
        station->SetCallResult(failed ? 1 : 0);
        // A station whose call failed asks for another call until RedialCount reaches MaxRedials;
        // no dial tone (6), no number (7) and user disconnect (11) are never redialed. For
        // example, with MaxRedials 2, the third failure resets RedialCount to 0.
        if (failed && station->RedialCount < station->GetConnParams().MaxRedials && ErrorCode != 6 &&
            ErrorCode != 7 && ErrorCode != 11) {
            ++station->RedialCount;
            station->RequestCall();
        } else {
            station->SetDialState(0);
            station->RedialCount = 0;
        }
    } else {
        station->SetDialState(0);
    }
    // Only the release of a station in the call can end the call.
    if (called && Stations.empty())
        StartHangUp();
}

void TModem::ForgetStation(const TStation* station)
{
    Queue.erase(std::remove(Queue.begin(), Queue.end(), station), Queue.end());
    Stations.erase(std::remove(Stations.begin(), Stations.end(), station), Stations.end());
}

void TModem::ClearStations()
{
    const std::vector<TStation*> attached = Stations;
    // Each station is released, last first, and each may be redialed before the base class clears
    // the lists.
    for (auto it = attached.rbegin(); it != attached.rend(); ++it)
        if (IsAttached(*it))
            ReleaseStation(*it);
    TCOM::ClearStations();
}

void TModem::SetBlocked()
{
    Blocked = true;
    if (Queue.size() <= 1)
        return;
    // The front station stays and the others are released, last first, and ask for a call again.
    const std::vector<TStation*> rest(Queue.begin() + 1, Queue.end());
    for (auto it = rest.rbegin(); it != rest.rend(); ++it)
        if (IsQueued(*it)) {
            ReleaseStation(*it);
            (*it)->RequestCall();
        }
}

TStation* TModem::FindStationToCall() const
{
    const double now = plat::clock().now();
    // CallTime is kept in days, so timSameCall in ms is divided by 86400000. For example, 60000 ms
    // gives about 0.000694 day.
    const double same = timSameCall / 86400000.0;
    // Returns the first queued station never called, or last called longer than timSameCall ago.
    for (TStation* s : Queue)
        if (s->CallTime == 0 || now - s->CallTime > same)
            return s;
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// The list

TModem* TModemList::AddModem()
{
    items_.push_back(std::make_unique<TModem>(CommServer));
    return items_.back().get();
}

void TModemList::HangUpAll()
{
    for (auto& modem : items_)
        modem->StartHangUp();
}

void TModemList::Clear()
{
    // Every modem starts its hang-up before the modems are destroyed, the last one first.
    HangUpAll();
    while (!items_.empty())
        items_.pop_back();
}

TModem* TModemList::FindModemFor(const TStation* station) const
{
    const std::int32_t type = station->GetModemNumber();
    const std::string number = station->GetPhoneNumber();
    TModem* fewest = nullptr;
    for (const auto& modem : items_) {
        if (modem->Blocked || modem->ModemType() != type)
            continue;
        // The first modem of the station's type that is not blocked wins if it already queues this
        // station or a station with the same number. Otherwise the modem with the shortest queue
        // is chosen; on a tie the first one found wins.
        if (modem->IsQueued(station))
            return modem.get();
        for (const TStation* q : modem->Queue)
            if (q->GetPhoneNumber() == number)
                return modem.get();
        if (!fewest || modem->Queue.size() < fewest->Queue.size())
            fewest = modem.get();
    }
    return fewest;
}

}  // namespace vx
