/*
 * Tests the communication object model in memory. The fixture fixes the collation locale and the
 * language, builds the comm singletons, and after each test finalises them and resets the
 * settings, so every test starts with an empty station list under one server root. The tests add
 * stations, nested folders and variables, then check owners and the station-wide variable list
 * through adds and removals. They also check the sort helpers, the server's running flags through
 * start and stop, and that initialisation and finalisation each act once.
 */
#include "comm/model/vx_classes.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "comm/channels/vx_channel.h"
#include "comm/channels/vx_comm.h"
#include "comm/model/vx_station.h"
#include "comm/model/vx_variable.h"
#include "comm/settings/vx_def.h"
#include "platform/text.h"

namespace {

struct Model : ::testing::Test {
    void SetUp() override
    {
        plat::setCollationLocale("en_US");
        vx::Language = 1;
        vx::InitializeComm();
    }
    void TearDown() override
    {
        // Teardown runs in the reverse order of SetUp: the singletons go first, then the settings,
        // then the locale.
        vx::FinalizeComm();
        vx::ResetSettings();
        plat::setCollationLocale("");
    }
};

TEST_F(Model, NewObjectsAreNamedFromTheCatalogue)
{
    vx::TStation* s = vx::StationList->AddStation();
    EXPECT_EQ(s->Name, "Device0");
    EXPECT_EQ(s->Owner, vx::CommServer);
    EXPECT_EQ(s->AddFolder(0)->Name, "Branch0");
    EXPECT_EQ(s->AddVariable()->Name, "Item0");
    EXPECT_EQ(vx::CommServer->Name, "Server");
    EXPECT_EQ(vx::CommServer->ObjectType, 0);
    // The server root has no child list and no variable list at all, so both pointers test false.
    EXPECT_FALSE(vx::CommServer->Children);
    EXPECT_FALSE(vx::CommServer->Variables);
}

TEST_F(Model, FolderVariablesAreListedTwiceAndRemovedFromBoth)
{
    vx::TStation* s = vx::StationList->AddStation();
    // A new station already holds some variables, so every count below is taken relative to
    // builtIn.
    const std::size_t builtIn = s->Variables->size();
    vx::TFolder* outer = s->AddFolder(0);
    vx::TFolder* inner = outer->AddFolder(0);
    vx::TVariable* direct = s->AddVariable();
    vx::TVariable* deep = inner->AddVariable();

    EXPECT_EQ(deep->Owner, inner);
    EXPECT_EQ(deep->GetStation(), s);
    EXPECT_TRUE(inner->Variables->contains(deep));
    // A variable added in a nested folder is listed in that folder and in the station, but not in
    // the folders between them.
    EXPECT_FALSE(outer->Variables->contains(deep));
    ASSERT_EQ(s->Variables->size(), builtIn + 2);

    // Removal takes the variable out of both lists: builtIn + 2 becomes builtIn + 1, and the
    // directly added variable stays.
    vx::RemoveVariable(inner, deep);
    EXPECT_TRUE(inner->Variables->empty());
    EXPECT_EQ(s->Variables->size(), builtIn + 1);
    EXPECT_TRUE(s->Variables->contains(direct));

    // Removing what is not there does nothing.
    vx::RemoveVariable(inner, direct);
    EXPECT_EQ(s->Variables->size(), builtIn + 1);
    // This folder was never attached, so it is not among the station's children, and RemoveFolder
    // leaves the one real child in place.
    vx::TFolder stray(s);
    vx::RemoveFolder(s, &stray);
    EXPECT_EQ(s->Children->size(), 1u);
}

TEST_F(Model, RemovingAFolderFreesItsSubtreeFromTheStationList)
{
    vx::TStation* s = vx::StationList->AddStation();
    const std::size_t builtIn = s->Variables->size();
    vx::TFolder* outer = s->AddFolder(0);
    vx::TFolder* inner = outer->AddFolder(0);
    inner->AddVariable();
    outer->AddVariable();
    vx::TVariable* keep = s->AddVariable();
    ASSERT_EQ(s->Variables->size(), builtIn + 3);

    // Removing outer also takes out the variables of inner below it, so of the three added only
    // the one added straight to the station is left.
    vx::RemoveFolder(s, outer);
    EXPECT_TRUE(s->Children->empty());
    ASSERT_EQ(s->Variables->size(), builtIn + 1);
    EXPECT_TRUE(s->Variables->contains(keep));
}

TEST_F(Model, ClearingStationsFreesEverything)
{
    for (int i = 0; i < 3; ++i) {
        vx::TStation* s = vx::StationList->AddStation();
        vx::TFolder* f = s->AddFolder(0)->AddFolder(0);
        for (int k = 0; k < 5; ++k) {
            f->AddVariable();
            s->AddVariable();
        }
    }
    vx::StationList->Clear();  // leaks or double frees show under the sanitizers
    EXPECT_EQ(vx::StationList->size(), 0u);
}

TEST_F(Model, Orderings)
{
    for (const char* n : {"b", "A", "c"})
        vx::StationList->AddStation()->Name = n;
    vx::StationList->SortByName();
    EXPECT_EQ((*vx::StationList)[0]->Name, "A");
    EXPECT_EQ((*vx::StationList)[1]->Name, "b");
    EXPECT_EQ((*vx::StationList)[2]->Name, "c");

    vx::TStation* s = (*vx::StationList)[0];
    struct {
        int zone, address, bit;
    } locations[] = {{3, 10, 0}, {2, 500, 7}, {3, 9, 7}};
    std::vector<vx::TVariable*> due;
    for (const auto& l : locations) {
        vx::TVariable* v = s->AddVariable();
        v->Zone = l.zone;
        v->Address = l.address;
        v->BitNumber = l.bit;
        due.push_back(v);
    }
    // Zone decides first and address second: (2, 500) comes before (3, 9) and (3, 10), even though
    // 500 is the largest address.
    vx::SortVariablesByLocation(due);
    EXPECT_EQ(due[0]->Zone, 2);
    EXPECT_EQ(due[1]->Address, 9);
    EXPECT_EQ(due[2]->Address, 10);

    const char* names[] = {"beta", "Alpha", "gamma"};
    for (std::size_t i = 0; i < 3; ++i)
        (*s->Variables)[i]->Name = names[i];
    vx::SortVariablesByName(*s->Variables);
    EXPECT_EQ((*s->Variables)[0]->Name, "Alpha");
    EXPECT_EQ((*s->Variables)[2]->Name, "gamma");
}

TEST_F(Model, RunningFlags)
{
    vx::TServer& root = *vx::CommServer;
    root.StartCommunication();
    EXPECT_TRUE(root.Running);
    EXPECT_FALSE(root.WasRunning);
    // Stopping moves Running into WasRunning; a second stop, with nothing running, still returns
    // true and clears WasRunning.
    EXPECT_TRUE(root.StopCommunication());
    EXPECT_FALSE(root.Running);
    EXPECT_TRUE(root.WasRunning);
    EXPECT_TRUE(root.StopCommunication());  // twice is harmless
    EXPECT_FALSE(root.WasRunning);
}

struct FailingChannel : vx::TCOM {
    // Stop counts itself through the shared counter before it throws, so the test can tell how
    // many channels were asked to stop.
    explicit FailingChannel(int* stops) : TCOM(vx::CommServer), stops_(stops) {}
    void Stop() override
    {
        ++*stops_;
        throw std::runtime_error("port gone");
    }
    int* stops_;
};

TEST_F(Model, AStopThatRaisesSkipsTheRestAndReportsFalse)
{
    int stops = 0;
    vx::ComList->items().push_back(std::make_unique<FailingChannel>(&stops));
    vx::ComList->items().push_back(std::make_unique<FailingChannel>(&stops));
    vx::CommServer->StartCommunication();
    // The first throwing Stop ends the loop over the channels, so the second channel is never
    // stopped; Running is still cleared and the call returns false.
    EXPECT_FALSE(vx::CommServer->StopCommunication());
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(vx::CommServer->Running);
    // The channels are taken out so the fixture's teardown runs without them.
    vx::ComList->items().clear();
}

TEST_F(Model, SingletonsLiveOncePerInitialisation)
{
    vx::TServer* root = vx::CommServer;
    vx::InitializeComm();  // a second initialisation does nothing
    EXPECT_EQ(vx::CommServer, root);
    vx::CfgFileName = "a.cfg";
    vx::FinalizeComm();
    EXPECT_EQ(vx::CommServer, nullptr);
    EXPECT_EQ(vx::StationList, nullptr);
    EXPECT_EQ(vx::LunaroChannel, nullptr);
    EXPECT_TRUE(vx::ShuttingDown);  // freeing the root sets it
    EXPECT_TRUE(vx::CfgFileName.empty());
    vx::FinalizeComm();  // and a second finalisation too
    // Initialise again so TearDown has singletons to finalise.
    vx::InitializeComm();
}

}  // namespace
