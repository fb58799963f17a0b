// What the development environment's service gives back for a request, on any bytes: its
// result, the answer length it reports and the answer bytes, for a request of every kind
// (Connect, Ident, reads of scalars, bits, texts, dates and arrays, the second part of a long
// array, writes, the PLC clock). The answer is placed, judged, applied and the request
// settled as on the channel's tick.
//
// Input: byte 0 picks the request (bits 0-2) and the time-stamp check (bit 3); byte 1 the
// service's result (0 S_OK, 1 S_FALSE, any other a failure); bytes 2 and 3 the answer length it
// reports (signed, low byte first); the rest is the answer.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "channel_fuzz.h"
#include "comm/channels/vx_lunaro.h"

namespace {

using channelfuzz::Comm;
using vx::TPacket;
using vx::TStation;
using vx::TVariable;

constexpr std::size_t kAnswerDataOffset = 7;  // where a long answer frame carries its data

// The requests the input picks, built as the scheduler builds them; the last one is the one
// in flight.
std::vector<std::unique_ptr<TPacket>> request(int which, TStation* st)
{
    std::vector<std::unique_ptr<TPacket>> out;
    auto packet = [&](std::int32_t kind, const std::vector<TVariable*>& vars) {
        out.push_back(channelfuzz::BuildRequest(kind, st, vars));
    };
    switch (which) {
    case 0: packet(vx::pkConnect, {}); break;
    case 1: packet(vx::pkIdent, {}); break;
    case 2:
        packet(vx::pkReadN, {Comm::variable(st, VT_UI2, 3, 10), Comm::variable(st, VT_I4, 3, 12),
                                    Comm::variable(st, VT_R8, 3, 16), Comm::variable(st, VT_BOOL, 3, 24, 0, 0, 6),
                                    Comm::variable(st, VT_BSTR, 3, 25, 0, 4), Comm::variable(st, VT_DATE, 3, 30)});
        break;
    case 3:
        packet(vx::pkReadN, {Comm::variable(st, VT_ARRAY | VT_UI1, 2, 0, 6),
                                    Comm::variable(st, VT_ARRAY | VT_BOOL, 2, 10, 12),
                                    Comm::variable(st, VT_ARRAY | VT_BSTR, 2, 20, 3, 5),
                                    Comm::variable(st, VT_ARRAY | VT_R4, 2, 40, 4)});
        break;
    case 4: {
        TVariable* longArray = Comm::variable(st, VT_ARRAY | VT_UI2, 0, 0, 200);
        packet(vx::pkReadN, {longArray});
        packet(vx::pkReadN, {longArray});  // its second part
        break;
    }
    case 5: {
        TVariable* clock = Comm::variable(st, VT_DATE, 3, 0);
        clock->SetKind(vx::vkDateTime);
        st->BindServiceVariable(clock);
        clock->Value.setDate(46365.5);
        packet(vx::pkSetTID, {clock});
        break;
    }
    case 6: packet(vx::pkWriteN, {Comm::variable(st, VT_UI2, 3, 10), Comm::variable(st, VT_ARRAY | VT_I2, 3, 20, 3)}); break;
    default: packet(vx::pkWriteB, {Comm::variable(st, VT_BOOL, 3, 24, 0, 0, 2)}); break;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 4)
        return 0;
    Comm comm;
    vx::CheckTimestamp = (data[0] & 0x08) != 0;
    TStation* st = Comm::station(2, vx::ctLunaro);
    vx::TLunaro& ch = *vx::LunaroChannel;
    ch.AddStation(st);
    st->State = vx::ssConnected;
    st->Identity = "HLX-7R ";
    st->Enabled = true;
    // Communication runs; the channel itself is not started, so that no service is created.
    vx::CommServer->Running = true;

    const HRESULT result = data[1] == 0 ? S_OK : data[1] == 1 ? S_FALSE : E_FAIL;
    const auto length = static_cast<LONG>(static_cast<std::int16_t>(data[2] | data[3] << 8));
    const std::span<const std::uint8_t> answer(data + 4, size - 4);

    // In flight as the channel sends it.
    ch.SetRxCount(0);
    ch.State = vx::chWaiting;
    std::vector<std::unique_ptr<TPacket>> packets = request(data[0] & 0x07, st);
    ch.CurrentPacket = packets.back().release();
    packets.pop_back();
    TPacket& p = *ch.CurrentPacket;
    const std::int32_t kind = p.Kind;
    const std::int32_t expectedLength = p.AnswerLength;

    ch.TakeServiceAnswer(p, result, answer, length, "service text");
    const bool taken = result == S_OK && length >= 0 && length <= vx::kLunaroAnswerRoom &&
                       static_cast<std::size_t>(length) <= answer.size();
    if (!taken) {
        FUZZ_CHECK(ch.RxCount == 0);
        FUZZ_CHECK(st->State == vx::ssFailed);
    } else if (length == 0) {
        FUZZ_CHECK(ch.RxCount == 1 && ch.RxBuffer[0] == 0xE5);
    } else {
        // The data where a telegram carries them, and nothing else.
        const std::size_t at = kind == vx::pkIdent || kind == vx::pkReadN ? kAnswerDataOffset : 0;
        FUZZ_CHECK(static_cast<std::size_t>(ch.RxCount) == at + static_cast<std::size_t>(length));
        FUZZ_CHECK(std::all_of(ch.RxBuffer.begin(), ch.RxBuffer.begin() + static_cast<std::ptrdiff_t>(at),
                               [](std::uint8_t b) { return b == 0; }));
        FUZZ_CHECK(std::equal(answer.begin(), answer.begin() + length, ch.RxBuffer.begin() + static_cast<std::ptrdiff_t>(at)));
    }

    // The tick judges and settles it: counted once, under the verdict the rule gives.
    const std::int32_t received = ch.RxCount;
    ch.CheckServiceAnswer(&p);
    const bool incomplete = (kind == vx::pkReadN && received < expectedLength - 2) ||
                            (kind == vx::pkIdent && received < expectedLength);
    FUZZ_CHECK(ch.State == (received == 0 ? vx::chTimedOut : incomplete ? vx::chBad : vx::chGood));
    const std::int32_t settled = ch.GoodAnswers + ch.BadAnswers + ch.Timeouts;
    ch.FinishPacket(ch.CurrentPacket);
    FUZZ_CHECK(ch.CurrentPacket == nullptr);
    FUZZ_CHECK(ch.GoodAnswers + ch.BadAnswers + ch.Timeouts == settled + 1);
    channelfuzz::CheckModel();

    // A retry still queued ends when the channel stops.
    ch.Stop();
    packets.clear();
    channelfuzz::CheckEmpty(ch);
    channelfuzz::CheckNothingPending();
    channelfuzz::CheckModel();
    return 0;
}
