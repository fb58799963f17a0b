// An answer's way in: the telegram assembled byte by byte from the port, the four checks
// (start byte and checksum, addresses, length, PLC time stamp), and the application of a
// good answer to the station and the variables of its request.
#include <algorithm>
#include <cmath>
#include <exception>
#include <string>

#include "comm/channels/vx_channel.h"
#include "comm/model/vx_station.h"
#include "comm/model/vx_variable.h"
#include "comm/protocol/vx_frame.h"
#include "comm/protocol/vx_telegram_codes.h"
#include "comm/settings/vx_def.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace vx {

namespace {

// Where the Ident answer carries the identity text.
constexpr std::size_t kIdentityFirst = 11;
// The identity text spans bytes 11 to 24 of the Ident answer. ApplyAnswer clamps both ends to the
// answer's size, so a short answer gives a shorter or empty identity and is never read past its
// end.
constexpr std::size_t kIdentityLength = 14;

// The start byte the answer to a request of this kind must have; 0 for none.
std::uint8_t answerStart(std::int32_t kind)
{
    // CheckCRC requires the answer's first byte to equal this value. Ident and ReadN answers are
    // SD2 telegrams, Connect answers are SD1, and SetTID and both write kinds are answered by the
    // single acknowledge byte.
    switch (kind) {
    case pkIdent:
    case pkReadN:
        return fdSD2;
    case pkConnect:
        return fdSD1;
    case pkSetTID:
    case pkWriteN:
    case pkWriteB:
        return fdAck;
    default:
        return 0;
    }
}

// A check that raises has failed.
template <typename Check>
bool passes(Check check)
{
    // Any exception a check throws counts as a failed check. JudgeAnswer then reports that step's
    // fault instead of letting the exception reach the poll tick.
    try {
        return check();
    } catch (...) {
        return false;
    }
}

// Takes entry `entry` of the packet out of the answer; what fails goes to note.
void decodeEntry(TPacket& packet, std::size_t entry, std::span<const std::uint8_t> answer,
                 const std::function<void(const std::string&)>& note)
{
    // Both a false return (with why filled by the decoder) and a throw end in note. A false return
    // that leaves why unset notes an empty text.
    std::string why;
    try {
        if (DecodeAnswerEntry(packet, entry, answer.data(), answer.size(), &why))
            return;
    } catch (const std::exception& e) {
        why = e.what();
    }
    note(why);
}

}  // namespace

TAnswerRules TAnswerRules::Current() { return {vx::ServerAddress, vx::CheckTimestamp}; }

// The checks run in this order, and the first one that fails names the fault. An answer with both
// a wrong start byte and wrong addresses is therefore reported as StartOrChecksum.
TAnswerFault JudgeAnswer(std::span<const std::uint8_t> answer, const TPacket& packet, const TAnswerRules& rules)
{
    if (!passes([&] { return TCOM::CheckCRC(answer, packet); }))
        return TAnswerFault::StartOrChecksum;
    if (!passes([&] { return TCOM::CheckAddress(answer, packet, rules); }))
        return TAnswerFault::Address;
    if (!passes([&] { return TCOM::CheckLength(answer, packet); }))
        return TAnswerFault::Length;
    if (!passes([&] { return TCOM::CheckTimeStamp(answer, packet, rules); }))
        return TAnswerFault::TimeStamp;
    return TAnswerFault::None;
}

void ApplyAnswer(TPacket& packet, std::span<const std::uint8_t> answer, double now,
                 const std::function<void(const std::string& text)>& note)
{
    try {
        // RequestTime is overwritten with the moment the answer is applied. So a write's
        // LastUpdate below is that moment, not the time the request went out.
        packet.RequestTime = now;
        TStation* st = packet.Station;
        if (!st)
            return;
        switch (packet.Kind) {
        case pkConnect:
            // A station without an identity moves to ssIdentToRead, so that Schedule queues an
            // Ident request on its next pass. A station that already has an identity is connected
            // at once.
            st->SetState(st->Identity.empty() ? ssIdentToRead : ssConnected);
            break;
        case pkIdent: {
            st->SetState(ssConnected);
            // Example: a 20-byte answer gives first 11 and last 20, so 9 identity bytes. A 10-byte
            // answer gives first = last = 10, so an empty identity.
            const std::size_t first = std::min(kIdentityFirst, answer.size());
            const std::size_t last = std::min(kIdentityFirst + kIdentityLength, answer.size());
            st->SetIdentity(plat::cp1250ToUtf8(
                std::string_view(reinterpret_cast<const char*>(answer.data()) + first, last - first)));
            break;
        }
        case pkReadN:
            st->SetState(ssConnected);
            // Each entry is decoded on its own. One that fails is noted and the following entries
            // are still decoded.
            for (std::size_t i = 0; i < packet.Variables.size(); ++i)
                decodeEntry(packet, i, answer, note);
            break;
        case pkWriteN:
        case pkWriteB:
            st->SetState(ssConnected);
            for (TVariable* v : packet.Variables) {
                // A variable's write may span WriteParts packets. With WriteParts 3, LastUpdate is
                // set only when the third acknowledge arrives, and a completed write of the DRW
                // data buffer sets its status variable to drwWriteDone.
                ++v->WritePartsDone;
                if (v->WritePartsDone >= v->WriteParts) {
                    v->LastUpdate = packet.RequestTime;
                    if (v == st->DRW_DataBuffer)
                        SetVariableNumber(st->DRW_Status, drwWriteDone);
                }
            }
            break;
        default:
            break;
        }
        if (st->Enabled) {
            // The milliseconds of the delay; whole seconds are not counted.
            const long long ms = std::llround((now - packet.SendTime) * 86400000.0);
            st->ResponseTime = static_cast<std::int32_t>(((ms % 1000) + 1000) % 1000);
        }
    } catch (const std::exception& e) {
        // Nothing thrown while applying an answer leaves this function. It is only written to the
        // channel's notes.
        note(std::string("applying an answer failed: ") + e.what());
    } catch (...) {
        note("applying an answer failed");
    }
}

std::span<const std::uint8_t> TCOM::Received() const
{
    // The span's length is RxCount clamped to 0..kRxBufferSize, whatever value RxCount holds.
    return {RxBuffer.data(), static_cast<std::size_t>(std::clamp<std::int32_t>(RxCount, 0, static_cast<std::int32_t>(kRxBufferSize)))};
}

// Bytes are taken one at a time. Bytes before a frame start are dropped, and a full buffer flushes
// the port. Once ReceivedFrameProgress reports a complete telegram, PollTimer runs at once instead
// of waiting out the timeout.
void TCOM::PortTriggerAvail(std::size_t count)
{
    // Bytes that come while no answer is awaited belong to nothing.
    if (!CommunicationRunning() || !Polling || State != chWaiting) {
        Port->FlushInBuffer();
        return;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t b = Port->GetChar();
        if (RxCount == 0 && !IsFrameStart(b))
            continue;  // noise before a telegram
        if (static_cast<std::size_t>(RxCount) >= RxBuffer.size()) {
            Port->FlushInBuffer();
            return;
        }
        RxBuffer[static_cast<std::size_t>(RxCount)] = b;
        const std::int32_t held = RxCount + 1;
        const TFrameProgress progress =
            ReceivedFrameProgress(std::span<const std::uint8_t>(RxBuffer.data(), static_cast<std::size_t>(held)));
        if (progress.Status != TFrameStatus::Complete) {
            RxCount = held;
            continue;
        }
        // A complete telegram with no request waiting for it is discarded. Reception starts over
        // at the next frame start byte.
        if (!CurrentPacket) {
            SetRxCount(0);
            continue;
        }
        RxCount = held;
        // PollTimer judges the answer now and may already send the next request. That is why any
        // remaining bytes are flushed after it returns.
        PollTimer();
        // What followed the telegram came before any request this tick sent: it is no answer
        // to one.
        if (i + 1 < count)
            Port->FlushInBuffer();
        return;
    }
}

bool TCOM::CheckAnswer(TPacket* packet)
{
    // Without a packet the state becomes chGood and false is returned. PollTimer then takes its
    // idle branch, where FinishPacket has nothing to settle.
    if (!packet) {
        State = chGood;
        return false;
    }
    if (State != chWaiting)
        return false;
    // Nothing received by the time the tick runs means the request timed out.
    if (RxCount == 0) {
        State = chTimedOut;
        return false;
    }
    // The answer is logged with direction 3, as FinishPacket does for bad answers; SendPacket logs
    // requests with 2. True means an answer was judged, good or bad, but only a good one is
    // applied.
    packet->LogDirection = 3;
    LogPacket(packet);
    State = JudgeAnswer(Received(), *packet, TAnswerRules::Current()) == TAnswerFault::None ? chGood : chBad;
    if (State == chGood)
        ProcessAnswer(*packet);
    return true;
}

bool TCOM::CheckCRC(std::span<const std::uint8_t> a, const TPacket& packet)
{
    // In SD1, the checksum at a[4] covers a[1..3]. In SD2, the length byte appears at both a[1]
    // and a[2], and the checksum covers le bytes from a[4]. Example: le 6 needs 11 bytes and
    // compares the checksum of a[4..9] with a[10].
    if (a.empty() || a[0] != answerStart(packet.Kind))
        return false;
    if (a[0] == fdSD1)
        return a.size() >= 5 && FrameChecksum(a.subspan(1, 3)) == a[4];
    if (a[0] == fdSD2) {
        if (a.size() < 3 || a[1] != a[2])
            return false;
        const std::size_t le = a[1];
        if (a.size() < le + 5)
            return false;  // the checksum has not come
        return FrameChecksum(a.subspan(4, le)) == a[le + 4];
    }
    // An acknowledge byte carries no checksum and passes.
    return true;
}

bool TCOM::CheckAddress(std::span<const std::uint8_t> a, const TPacket& packet, const TAnswerRules& rules)
{
    if (a.empty() || !packet.Station)
        return false;
    // Low bytes: the bytes that went out as SA and DA.
    const auto server = static_cast<std::uint8_t>(rules.ServerAddress & 0xFF);
    const auto plc = static_cast<std::uint8_t>(packet.Station->GetConnParams().BusAddress & 0xFF);
    switch (a[0]) {
    case fdSD1:
        return a.size() >= 3 && a[1] == server && a[2] == plc;
    case fdSD2:
        return a.size() >= 6 && a[4] == server && a[5] == plc;
    case fdAck:
        return true;
    default:
        return false;
    }
}

bool TCOM::CheckLength(std::span<const std::uint8_t> a, const TPacket& packet)
{
    switch (packet.Kind) {
    case pkIdent:
        // An Ident answer only has to reach AnswerLength bytes.
        return packet.AnswerLength >= 0 && a.size() >= static_cast<std::size_t>(packet.AnswerLength);
    case pkSetTID:
    case pkWriteN:
    case pkWriteB:
        return !a.empty() && a[0] == fdAck;
    case pkConnect:
    case pkReadN: {
        // A Connect or ReadN answer must hold fdEnd at position AnswerLength - 1. An SD2 answer
        // must also declare a length that, plus kSD2Overhead, equals AnswerLength exactly.
        if (packet.AnswerLength < 1 || a.size() < static_cast<std::size_t>(packet.AnswerLength))
            return false;
        if (a[static_cast<std::size_t>(packet.AnswerLength) - 1] != fdEnd)
            return false;
        return a[0] != fdSD2 || (a.size() >= 2 && a[1] + kSD2Overhead == packet.AnswerLength);
    }
    default:
        return false;
    }
}

bool TCOM::CheckTimeStamp(std::span<const std::uint8_t> a, const TPacket& packet, const TAnswerRules& rules)
{
    // The stamp is not checked when checking is off, or when the station has no stamp variable. It
    // is also skipped when this answer does not carry that variable (offset 0 or less).
    if (!rules.CheckTimestamp || !packet.Station || !packet.Station->TimeStampVariable)
        return true;
    const TVariable& ts = *packet.Station->TimeStampVariable;
    const std::int32_t offset = packet.AnswerOffsetOf(&ts);
    if (offset <= 0)
        return true;
    if (a.size() < static_cast<std::size_t>(offset) + 2)
        return false;
    // The stamp is 16 bits, low byte first.
    const std::int32_t now = a[static_cast<std::size_t>(offset)] | a[static_cast<std::size_t>(offset) + 1] << 8;
    const std::int32_t last = TimeStampOf(ts);
    // An older stamp is an old answer, unless the PLC's 16-bit counter has wrapped.
    return now >= last || last - now > 32768;
}

void TCOM::ProcessAnswer(TPacket& packet)
{
    // Once communication has stopped, a good answer is judged but no longer applied.
    if (!CommunicationRunning())
        return;
    ApplyAnswer(packet, Received(), plat::clock().now(), [this](const std::string& text) { LogNote(Name + ": " + text); });
}

void TCOM::DecodeValue(TPacket& packet, std::size_t entry)
{
    decodeEntry(packet, entry, Received(), [this](const std::string& text) { LogNote(Name + ": " + text); });
}

}  // namespace vx
