// What standard OPC DA clients rely on, shown on in-process clients (the same tables run over the
// bus in test_dbus_opc.cpp).
#include <memory>
#include <vector>

#include "client_rules.h"

namespace opctest {
namespace {

using namespace rules;

// Each test starts with two unscaled VT_I2 variables, A at address 0 and B at address 1, on
// station St, and a catalogue built from them. Every connected client and its sink are owned here
// until teardown.
struct ClientRules : OpcFixture {
    std::vector<std::unique_ptr<TestClient>> clients;
    std::vector<com::ComPtr<RecordingSink>> sinks;

    void SetUp() override
    {
        OpcFixture::SetUp();
        var("A", VT_I2, 0);
        var("B", VT_I2, 1);
        // The catalogue is a snapshot of the station list, so it is built only after both
        // variables exist.
        buildCatalogue();
    }
    void TearDown() override
    {
        // Clients and sinks go before the base teardown, so their objects are released while the
        // registry still exists and before the task allocator balance is checked.
        clients.clear();
        sinks.clear();
        OpcFixture::TearDown();
    }

    RuleClient connect()
    {
        clients.push_back(std::make_unique<TestClient>());
        sinks.push_back(com::makeCom<RecordingSink>());
        TestClient* c = clients.back().get();
        // The third part is the rule tables' way to end a client; in-process it releases the
        // client's server object. The pointers stay valid because the vectors keep the objects
        // alive until teardown.
        return {c, sinks.back().get(), [c] { c->release(); }};
    }
    Connect connector()
    {
        // Each call of the returned function opens one more client, so a rule table can connect as
        // many clients as it needs.
        return [this] { return connect(); };
    }
};

TEST_F(ClientRules, CancelIsConfirmedOnce) { cancelIsConfirmedOnce(*this, connector()); }

TEST_F(ClientRules, DeadbandOutsideZeroToHundredIsRefused) { deadbandOutsideZeroToHundredIsRefused(*this, connector()); }

TEST_F(ClientRules, FirstCallbackHoldsTheActiveItemsOfAnActiveGroup)
{
    firstCallbackHoldsTheActiveItemsOfAnActiveGroup(*this, connector());
}

TEST_F(ClientRules, OthersSendNoUnchangedValue) { othersSendNoUnchangedValue(*this, connector()); }

TEST_F(ClientRules, TypeVerdictsAgree) { typeVerdictsAgree(*this, connector()); }

TEST_F(ClientRules, ReadResultsCarryTheClientHandle) { readResultsCarryTheClientHandle(*this, connector()); }

TEST_F(ClientRules, StatusBeforeTheFirstPulse) { statusBeforeTheFirstPulse(*this, connector()); }

}  // namespace
}  // namespace opctest
