// The TCP channel's byte stream on any bytes, cut into pieces of any size and interleaved with
// the passing of time, while the channel connects two stations and reads and writes their
// variables (scalars, bits, texts, arrays, one array in several requests). A piece that
// completes exactly one telegram is judged at once as the answer to the oldest request in
// flight; bytes beyond a telegram wait for the time-out; a stream that overruns the buffer
// is dropped.
//
// Input: byte 0 turns the time-stamp check on (bit 0) and queues a write first (bit 1); then
// steps: a byte from 0xC0 on advances the clock by (byte - 0xBF) * 10 ms, any other byte is
// followed by a piece of (byte % 64) + 1 bytes of the stream.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "channel_fuzz.h"
#include "comm/channels/vx_tcp.h"
#include "comm/protocol/vx_frame.h"

namespace {

using channelfuzz::Comm;
using vx::TStation;
using vx::TVariable;

struct Prediction {
    bool judged = false;
    bool good = false;
    std::size_t held = 0;  // bytes the buffer holds afterwards
};

// What taking piece must do: judge exactly one answer when the buffer then holds exactly one
// whole telegram and a request awaits it, as the answer checks judge those bytes.
Prediction predict(const vx::TWsSocket& ch, std::span<const std::uint8_t> piece)
{
    Prediction p;
    p.held = static_cast<std::size_t>(ch.TcpCount);
    if (!ch.Polling)
        return p;
    if (p.held + piece.size() > vx::kTcpBufferSize) {
        p.held = 0;
        return p;
    }
    std::vector<std::uint8_t> stream(ch.TcpBuffer.begin(), ch.TcpBuffer.begin() + static_cast<std::ptrdiff_t>(p.held));
    stream.insert(stream.end(), piece.begin(), piece.end());
    p.held = stream.size();
    const vx::TFrameProgress progress = vx::ReceivedFrameProgress(stream);
    if (progress.Status != vx::TFrameStatus::Complete || progress.Expected != stream.size())
        return p;
    p.held = 0;
    if (const vx::TPacket* awaited = ch.SentPackets.empty() ? nullptr : ch.SentPackets[0]->FirstFrame()) {
        p.judged = true;
        p.good = vx::JudgeAnswer(stream, *awaited, vx::TAnswerRules::Current()) == vx::TAnswerFault::None;
    }
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    Comm comm;
    vx::CheckTimestamp = (data[0] & 0x01) != 0;
    TStation* a = Comm::station(2, vx::ctTcp);
    TStation* b = Comm::station(3, vx::ctTcp);
    const std::vector<TVariable*> variables{
        Comm::variable(a, VT_UI2, 3, 10),          Comm::variable(a, VT_I4, 3, 12),
        Comm::variable(a, VT_BOOL, 3, 20, 0, 0, 1), Comm::variable(a, VT_BSTR, 3, 21, 0, 6),
        Comm::variable(a, VT_ARRAY | VT_UI1, 2, 0, 10), Comm::variable(b, VT_R4, 1, 0),
        Comm::variable(b, VT_ARRAY | VT_UI2, 0, 0, 150)};
    for (TVariable* v : variables)
        v->SetActive(true);
    for (TStation* st : {a, b})
        vx::SocketList->AssignStation(st);
    vx::TWsSocket& ch = **vx::SocketList->begin();
    const auto& line = static_cast<const channelfuzz::Line&>(*ch.Port);
    if (data[0] & 0x02) {
        variables[0]->Value.setUI2(0xBEEF);
        ch.WriteQueue.AddVariableWrite(variables[0], 0);
    }
    vx::CommServer->StartCommunication();

    channelfuzz::RunSteps(
        comm, std::span<const std::uint8_t>(data + 1, size - 1), 10,
        [&](std::span<const std::uint8_t> piece) {
            const Prediction expected = predict(ch, piece);
            const std::int32_t good = ch.GoodAnswers, bad = ch.BadAnswers;
            ch.TcpReceive(piece);
            FUZZ_CHECK(ch.GoodAnswers - good == (expected.judged && expected.good ? 1 : 0));
            FUZZ_CHECK(ch.BadAnswers - bad == (expected.judged && !expected.good ? 1 : 0));
            FUZZ_CHECK(static_cast<std::size_t>(ch.TcpCount) == expected.held);
        },
        [&] {
            // No answer is judged for a request that never went out.
            FUZZ_CHECK(static_cast<std::size_t>(ch.GoodAnswers + ch.BadAnswers) <= line.sent);
            FUZZ_CHECK(ch.TcpCount >= 0 && static_cast<std::size_t>(ch.TcpCount) <= vx::kTcpBufferSize);
            channelfuzz::CheckModel();
        });

    // Time runs out for what is still awaited; stopping and dropping the unit in flight ends
    // every request.
    comm.advance(2000);
    FUZZ_CHECK(vx::CommServer->StopCommunication());
    ch.DropUnits();
    FUZZ_CHECK(ch.SentPackets.empty() && ch.Outgoing.empty() && ch.TcpCount == 0);
    channelfuzz::CheckEmpty(ch);
    channelfuzz::CheckNothingPending();
    channelfuzz::CheckModel();
    return 0;
}
