// The modem channel end to end, in real time: the port layer's serial port on a
// pseudo-terminal, a dial-up modem stand-in on its master side with the PLC simulator behind
// the connected line. Waits are on events with a generous bound, never fixed sleeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "comm/channels/vx_comm.h"
#include "comm/channels/vx_modem.h"
#include "comm/model/vx_classes.h"
#include "comm/model/vx_station.h"
#include "comm/model/vx_variable.h"
#include "comm/settings/vx_def.h"
#include "platform/port/comports.h"
#include "tests/wait_until.h"
#include "tools/plcsim/modem_sim.h"
#include "tools/plcsim/simulator.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using vx::TModem;
using vx::TStation;
using vx::TVariable;

// Port number used twice in SetUp: once to map the port to the pseudo-terminal's slave side, once
// for the modem, so the modem opens that pseudo-terminal.
constexpr int kCom = 11;

// Every wait in these tests goes through here. The default bound of 15000 ms is far above the 500
// ms station timeout and the 1000 ms same-call gap set below.
bool waitUntil(const std::function<bool()>& done, int boundMs = 15000) { return vxtest::waitUntil(done, boundMs); }

// sim must stay declared before pty, because members are built in declaration order and pty is
// constructed from sim.
struct ModemLine : ::testing::Test {
    plcsim::Simulator sim;
    plcsim::ModemPty pty{sim};
    TModem* modem = nullptr;

    void SetUp() override
    {
        pty.open();
        plat::setComPortDevice(kCom, pty.slavePath());
        vx::Language = 1;
        vx::InitializeComm();
        vx::ServerAddress = 126;
        vx::MaxPacketLen = 255;
        // Short dial timings keep the redial in the second test inside the wait bound, since a
        // call to the same station is repeated only after timSameCall.
        vx::ConnectRate = 500;
        vx::CommDelay = 0;
        vx::ComLogging = true;
        vx::NumOfComLines = 1000;
        vx::timBeforeDial = 200;
        vx::timSameCall = 1000;
        modem = vx::ModemList->AddModem();
        modem->Name = "MODEM1";
        modem->SetPortNumber(kCom);
    }
    // Communication is stopped before the layer is finalized. Settings and the port mapping are
    // then reset, so each test starts from SetUp's values alone.
    void TearDown() override
    {
        vx::CommServer->StopCommunication();
        vx::FinalizeComm();
        vx::ResetSettings();
        plat::clearComPortDevices();
    }
    // Adds a station dialled through the modem at the given phone number and bus. A simulator
    // station at the same bus address answers behind the connected line.
    TStation* station(std::int32_t bus, const std::string& phone, bool readOnce)
    {
        TStation* st = vx::StationList->AddStation();
        st->Name = "PLC" + std::to_string(bus);
        st->Primary->ConnectionType = vx::ctModem;
        st->Primary->PhoneNumber = phone;
        st->Primary->BusAddress = bus;
        st->Primary->Timeout = 500;
        st->Primary->MaxRedials = 2;
        if (readOnce)
            st->ConnectionControl |= vx::ccReadOnce;
        // The bus address is narrowed to a byte for the simulator, so an address above 255 would
        // wrap.
        sim.addStation(static_cast<std::uint8_t>(bus)).setIdentity("HLX-7R  V2.31");
        return st;
    }
    TVariable* variable(TStation* st, std::int32_t address)
    {
        TVariable* v = st->AddVariable();
        v->Name = "R" + std::to_string(address);
        v->CanonicalType = VT_UI2;
        v->RequestedType = VT_UI2;
        v->Zone = 3;
        v->Address = address;
        v->UpdatePeriod = 50;
        v->InitValue();
        v->SetActive(true);
        return v;
    }
    long count(const std::string& command) const
    {
        return std::count(pty.commands().begin(), pty.commands().end(), command);
    }
};

TEST_F(ModemLine, ACallReadsAndWritesThroughTheModemAndHangsUpByEscape)
{
    TStation* st = station(2, "0123456", false);
    // The two bytes, stored low byte first, are expected back as 0x1234.
    sim.station(2)->poke(3, 10, Bytes{0x34, 0x12});
    TVariable* v = variable(st, 10);
    vx::CommServer->StartCommunication();
    st->RequestCall();
    ASSERT_TRUE(waitUntil([&] { return v->Quality == vx::qGood; }));
    EXPECT_EQ(pty.commands().front(), "ATD0123456");
    EXPECT_EQ(v->Value.toI4(), 0x1234);
    // Only the first seven characters of the simulator's identity are expected to reach the
    // station.
    EXPECT_EQ(st->Identity, "HLX-7R ");

    v->Value.setUI2(0x0707);
    bool finished = true;
    ASSERT_EQ(v->WriteValue(finished), S_OK);
    ASSERT_TRUE(waitUntil([&] { return sim.station(2)->peek(3, 10, 2) == Bytes{0x07, 0x07}; }));

    modem->StartHangUp();
    ASSERT_TRUE(waitUntil([&] { return modem->State == TModem::msQuiet; }));
    EXPECT_EQ(count("+++"), 1);
    EXPECT_EQ(count("ATH"), 1);
    EXPECT_FALSE(pty.dataMode());
}

TEST_F(ModemLine, BusyAndALostCarrierEndTheCallAndTheStationIsRedialled)
{
    TStation* st = station(2, "555", false);
    pty.setReply("ATD", {100, "BUSY"});
    vx::CommServer->StartCommunication();
    st->RequestCall();
    // ModemError 8 is expected after the busy reply and 5 after the lost carrier.
    ASSERT_TRUE(waitUntil([&] { return st->ModemError == 8; }));
    ASSERT_TRUE(waitUntil([&] { return modem->State == TModem::msQuiet; }));

    // No new RequestCall is made here: the changed reply only takes effect on the redial the modem
    // makes by itself.
    pty.setReply("ATD", {100, "CONNECT 9600"});
    ASSERT_TRUE(waitUntil([&] { return modem->State == TModem::msConnected; }));
    pty.dropCarrier();
    ASSERT_TRUE(waitUntil([&] { return st->ModemError == 5; }));
    // Three dials in all: the busy one, the connected one and the one after the carrier dropped.
    ASSERT_TRUE(waitUntil([&] { return count("ATD555") == 3 && modem->State == TModem::msConnected; }))
        << "redialled once timSameCall has passed";
}

}  // namespace
