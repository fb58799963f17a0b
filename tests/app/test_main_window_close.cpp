// Closing the main window: the questions about registering and saving with their answers and
// the save's outcome, the question about clients still holding objects, the shut-down command
// against the close box, and the end of a run started by activation.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/com_server.h"
#include "app/main_window.h"
#include "comm/text/vx_lang.h"
#include "opc/opc_server.h"
#include "tests/app/main_fixture.h"

namespace {

// Drives the main window's close and checks the questions it asks, their order and whether the
// program ends, using the fixture's shared state: every message dialog's text collects in dialogs,
// each one is answered through onDialog, and ends counts the program's ends. The parameterized
// suite sets the editor's RegisterPending and Modified flags, scripts answers to the registering
// question (text 107) and the save question (text 106), and compares what was asked. Single tests
// cover a failing save, the yes/no question about connected clients, the logged reason for ending,
// the shut-down command's disconnect request coming before its questions, and a run started by
// activation ending on the last release. Every test calls a Start method before it touches server
// or window. kNoAnswer marks a question that must not be asked.
constexpr int kNoAnswer = -1;

// One row of the close table: the editor's starting flags, the answers to 107 and 106, whether the
// save gets a file name, the ids expected in the order asked, and whether the program ends.
struct CloseCase {
    const char* name;
    bool registerPending;
    bool modified;
    int answer107;  // kNoAnswer: must not be asked
    int answer106;
    // False leaves files.saveAs unset, so a save that the answers set off gets no name and does
    // not happen.
    bool saveSucceeds;  // the file dialog gives a name
    // Compared with Asked(), so it holds ids in the order their texts reached dialogs.
    std::vector<int> asked;
    bool closes;
};

// Parameterized fixture that owns the file-dialog answer the file commands use when a save needs a
// name, and detaches it again in TearDown.
class MainClose : public apptest::MainFixture, public ::testing::WithParamInterface<CloseCase> {
protected:
    // An untitled configuration in the state asked for: an edit makes both flags; registering
    // with a cancelled save leaves only Modified; a save leaves only RegisterPending.
    void PrepareEditor(bool registerPending, bool modified)
    {
        // Attached before any save, so the saves made while preparing already go through files.
        server->FileCommands().SetUi(&files);
        // The clean row returns before the flag checks at the end and relies on the state that
        // StartOnConfig leaves.
        if (!registerPending && !modified)
            return;
        // The root's first child, the node the new station goes under.
        vos::TConfigNode* top = server->Editor().Tree().Root()->Child(0);
        // An ASSERT that fails here returns only from this helper; the test body still runs and
        // reports its own failures.
        ASSERT_NE(server->Editor().NewObjectExecute(vos::ntStation, top), nullptr);
        if (!registerPending) {
            // files.saveAs is still unset, so the save that registering asks for gets no name.
            server->Registrar().RefreshExecute();
        } else if (!modified) {
            files.saveAs = PathOf("Plant.cfg");
            ASSERT_TRUE(server->FileCommands().SaveConfiguration());
        }
        // Clears what the preparation used, so the test's own saveAs and requests start empty.
        files.saveAs.reset();
        files.requests.clear();
        ASSERT_EQ(server->Editor().RegisterPending(), registerPending);
        ASSERT_EQ(server->Editor().Modified(), modified);
    }
    // The close questions' ids in the order asked.
    std::vector<int> Asked() const
    {
        // Keeps only the texts equal to 107 or 106 in the current language and drops every other
        // message; for example, dialogs {text 107, an error text, text 106} gives {107, 106}.
        std::vector<int> ids;
        for (const std::string& text : dialogs)
            for (const int id : {107, 106})
                if (text == vx::GetLangText(id))
                    ids.push_back(id);
        return ids;
    }
    // The server check covers a test that failed before the server was started.
    void TearDown() override
    {
        if (server)
            server->FileCommands().SetUi(nullptr);
        apptest::MainFixture::TearDown();
    }

    apptest::FileDialogAnswer files;
};

// Runs one row: prepare the flags, give the save a name if the row says so, answer each question
// from the row, close, then check the questions, the end and the flags that remain.
TEST_P(MainClose, AsksAndClosesOnlyWhenNothingIsLost)
{
    const CloseCase& c = GetParam();
    StartOnConfig("");
    PrepareEditor(c.registerPending, c.modified);
    // Set only now, because PrepareEditor clears saveAs.
    if (c.saveSucceeds)
        files.saveAs = PathOf("Saved.cfg");
    onDialog = [&](const std::string& text, vx::TMsgDlgButtons buttons) {
        EXPECT_EQ(buttons, vx::mbYesNoCancel) << text;
        // Text 107 gets answer107 and any other text gets answer106, so for a row marked None the
        // EXPECT_NE catches a question the row says must not appear.
        const int answer = text == vx::GetLangText(107) ? c.answer107 : c.answer106;
        EXPECT_NE(answer, kNoAnswer) << "not to be asked: " << text;
        return answer;
    };

    window->close();
    EXPECT_EQ(Asked(), c.asked);
    // A close that goes through ends the program exactly once.
    EXPECT_EQ(ends, c.closes ? 1 : 0);
    EXPECT_EQ(window->isVisible(), !c.closes);
    if (!c.closes) {
        EXPECT_TRUE(server->Editor().Modified() || server->Editor().RegisterPending()) << "nothing to lose, yet kept";
    }
    // A No answer may throw away changes or registering, so only rows without a No have to close
    // with both flags cleared; BothNoRegisterDiscard, for example, skips this check.
    if (c.closes && c.answer106 != vx::mrNo && c.answer107 != vx::mrNo) {
        EXPECT_FALSE(server->Editor().Modified() || server->Editor().RegisterPending()) << "closed with changes";
    }
}

// Aliases for the table rows; None is kNoAnswer.
constexpr int Yes = vx::mrYes;
constexpr int No = vx::mrNo;
constexpr int Cancel = vx::mrCancel;
constexpr int None = kNoAnswer;

// Worked rows: BothRegisterAndSave answers Yes to 107 and its save gets a name, so 106 never
// comes; BothNoRegisterSaveCancelled answers No to 107 and Yes to 106, but the save gets no name
// and the window stays; the RegisterOnly rows close on Yes or No although no save name is given.
// The last argument names each test after its row.
INSTANTIATE_TEST_SUITE_P(
    Cases, MainClose,
    ::testing::Values(
        CloseCase{"Clean", false, false, None, None, true, {}, true},
        CloseCase{"BothCancelRegistering", true, true, Cancel, None, true, {107}, false},
        CloseCase{"BothRegisterAndSave", true, true, Yes, None, true, {107}, true},
        // The registering's own save cancelled: "Save changes?" follows.
        CloseCase{"BothRegisterSaveCancelledSaveAgain", true, true, Yes, Yes, false, {107, 106}, false},
        CloseCase{"BothRegisterSaveCancelledDiscard", true, true, Yes, No, false, {107, 106}, true},
        CloseCase{"BothRegisterSaveCancelledCancel", true, true, Yes, Cancel, false, {107, 106}, false},
        CloseCase{"BothNoRegisterSave", true, true, No, Yes, true, {107, 106}, true},
        CloseCase{"BothNoRegisterSaveCancelled", true, true, No, Yes, false, {107, 106}, false},
        CloseCase{"BothNoRegisterDiscard", true, true, No, No, true, {107, 106}, true},
        CloseCase{"BothNoRegisterCancel", true, true, No, Cancel, true, {107, 106}, false},
        CloseCase{"RegisterOnlyYes", true, false, Yes, None, false, {107}, true},
        CloseCase{"RegisterOnlyNo", true, false, No, None, false, {107}, true},
        CloseCase{"RegisterOnlyCancel", true, false, Cancel, None, false, {107}, false},
        CloseCase{"ModifiedOnlySave", false, true, None, Yes, true, {106}, true},
        CloseCase{"ModifiedOnlySaveCancelled", false, true, None, Yes, false, {106}, false},
        CloseCase{"ModifiedOnlyDiscard", false, true, None, No, false, {106}, true},
        CloseCase{"ModifiedOnlyCancel", false, true, None, Cancel, false, {106}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Fixture for the single tests, with the same file-dialog answer and teardown as MainClose.
class MainCloseFixture : public apptest::MainFixture {
protected:
    void TearDown() override
    {
        if (server)
            server->FileCommands().SetUi(nullptr);
        apptest::MainFixture::TearDown();
    }
    apptest::FileDialogAnswer files;
};

// Registering is declined and saving accepted, but the save goes into a folder that does not
// exist; the failure message follows 107 and 106, and the window stays up with Modified still set.
TEST_F(MainCloseFixture, AFailedSaveKeepsTheWindow)
{
    StartOnConfig("");
    server->FileCommands().SetUi(&files);
    vos::TConfigNode* top = server->Editor().Tree().Root()->Child(0);
    ASSERT_NE(server->Editor().NewObjectExecute(vos::ntStation, top), nullptr);
    files.saveAs = PathOf("no such folder/Plant.cfg");
    onDialog = [](const std::string& text, vx::TMsgDlgButtons) {
        // Any other text, such as the failure message, is acknowledged with mrOk.
        return text == vx::GetLangText(107) ? int(vx::mrNo) : text == vx::GetLangText(106) ? int(vx::mrYes) : int(vx::mrOk);
    };
    window->close();
    ASSERT_EQ(dialogs.size(), 3u);
    EXPECT_NE(dialogs[2].find("no such folder"), std::string::npos) << "message 102: " << dialogs[2];
    EXPECT_EQ(ends, 0);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(server->Editor().Modified());
}

TEST_F(MainCloseFixture, ClientsStillHoldingObjectsAreAskedAbout)
{
    StartOnConfig("");
    client = std::make_unique<opctest::TestClient>();
    // Taken from the front: the first close is answered No, the second Yes.
    std::vector<int> answers = {vx::mrNo, vx::mrYes};
    onDialog = [&](const std::string& text, vx::TMsgDlgButtons buttons) {
        EXPECT_EQ(text, vos::TF_Main::kClientsStillConnectedText);
        EXPECT_EQ(buttons, vx::mbYesNo);
        const int answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    };
    window->close();
    EXPECT_EQ(ends, 0) << "No keeps the program running";
    EXPECT_TRUE(window->isVisible());
    window->close();
    EXPECT_EQ(ends, 1);
    // One clients question for each close and nothing else, since no configuration question came
    // up.
    EXPECT_EQ(dialogs.size(), 2u);

    // Without clients nothing is asked: the same text in either language, but only then.
    client.reset();
    dialogs.clear();
    // Shown again because the previous close hid the window.
    window->show();
    window->close();
    EXPECT_TRUE(dialogs.empty());
    // ends adds up over the whole test, so the third close gives 2.
    EXPECT_EQ(ends, 2);
}

// Each way of ending the program logs its own reason, and neither writes a "cancelled" line.
TEST_F(MainCloseFixture, TheLogTellsWhyTheWindowEndedTheProgram)
{
    StartOnConfig("");
    window->Ac_ShutDownServerExecute();
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(Logged("Shutting down from the window: the shut-down command"));
    // Shown again so that the close box can end the program a second time.
    window->show();
    window->close();
    EXPECT_EQ(ends, 2);
    EXPECT_TRUE(Logged("Shutting down from the window: the window was closed"));
    EXPECT_FALSE(Logged("cancelled"));
}

// The shut-down command asks the clients to disconnect before the questions; the close box
// does not ask them at all.
TEST_F(MainCloseFixture, OnlyTheShutDownCommandAsksClientsToDisconnect)
{
    StartOnConfig("");
    server->FileCommands().SetUi(&files);
    client = std::make_unique<opctest::TestClient>();
    // The sink records every shutdown request the server sends to the advised client.
    sink = com::makeCom<opctest::RecordingSink>();
    // A nonzero cookie means the advise was accepted.
    ASSERT_NE(client->adviseShutdown(sink->unknown()), 0u);
    vos::TConfigNode* top = server->Editor().Tree().Root()->Child(0);
    // An unsaved change, so both ways of closing ask at least one question.
    ASSERT_NE(server->Editor().NewObjectExecute(vos::ntStation, top), nullptr);
    std::vector<std::size_t> requestsWhenAsked;
    // Each question records how many shutdown requests had arrived by then, and answers Cancel.
    onDialog = [&](const std::string&, vx::TMsgDlgButtons) {
        requestsWhenAsked.push_back(sink->shutdownReasons.size());
        return int(vx::mrCancel);
    };

    // The close box: one question, asked while no request has gone out.
    window->close();
    EXPECT_TRUE(sink->shutdownReasons.empty());
    EXPECT_EQ(requestsWhenAsked, std::vector<std::size_t>{0});

    // The command: the request goes out first, so its question sees one request.
    window->Ac_ShutDownServerExecute();
    ASSERT_EQ(sink->shutdownReasons.size(), 1u);
    EXPECT_EQ(requestsWhenAsked, (std::vector<std::size_t>{0, 1})) << "asked after the request went out";
    EXPECT_EQ(ends, 0) << "Cancel keeps the program running, although the clients were asked";
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(Logged("Shutting down"));
    EXPECT_TRUE(Logged("The shut-down command was cancelled; the clients were asked to disconnect all the same"));
}

// One last-release case; with headless set the editor is not asked about, and answer106 of
// kNoAnswer means no question at all.
struct ReleaseCase {
    const char* name;
    bool modified;
    bool headless;
    int answer106;  // kNoAnswer: nothing asked
    bool ends;
};

class MainLastRelease : public apptest::MainFixture, public ::testing::WithParamInterface<ReleaseCase> {};

// A run started by activation: the last release ends it, unless the editor holds changes,
// which the window then asks about first.
TEST_P(MainLastRelease, EndsOrAsksFirst)
{
    const ReleaseCase& c = GetParam();
    headless = c.headless;
    // One station A with one variable V, which the client connects to as item A.V.
    StartOnConfig("server\n  station Name=A\n    variable Name=V\n");
    if (c.modified) {
        vos::TConfigNode* top = server->Editor().Tree().Root()->Child(0);
        ASSERT_NE(server->Editor().NewObjectExecute(vos::ntStation, top), nullptr);
    }
    // Not registered now; saved (to Plant.cfg) or not as the case says.
    onDialog = [&](const std::string& text, vx::TMsgDlgButtons) {
        // The registering question is always declined, so only the save answer differs between
        // rows, and a row that asks anything shows two dialogs.
        return text == vx::GetLangText(107) ? int(vx::mrNo) : c.answer106;
    };
    {
        // The watch holds the window's LastClientReleased as its callback for the block's duration
        // and is destroyed before the checks.
        vos::TEndAfterLastRelease watch([this] { window->LastClientReleased(); });
        Connect({"A.V"});
        LoopBack();
        // Hidden meanwhile, as the start timer does.
        scheduler.advance(6000);
        Disconnect();
        LoopBack();
    }
    EXPECT_EQ(dialogs.size(), c.answer106 == kNoAnswer ? 0u : 2u);
    EXPECT_EQ(ends, c.ends ? 1 : 0);
    // Outside headless runs, a change brings the window up for its questions.
    if (c.modified && !c.headless) {
        EXPECT_TRUE(window->isVisible()) << "the window came up for the questions";
    }
}

// Only ChangesCancel keeps the program running; the headless row ends with changes unasked.
INSTANTIATE_TEST_SUITE_P(
    Cases, MainLastRelease,
    ::testing::Values(ReleaseCase{"Clean", false, false, kNoAnswer, true},
                      ReleaseCase{"ChangesSaved", true, false, vx::mrYes, true},
                      ReleaseCase{"ChangesDiscarded", true, false, vx::mrNo, true},
                      ReleaseCase{"ChangesCancel", true, false, vx::mrCancel, false},
                      ReleaseCase{"HeadlessEndsUnasked", true, true, kNoAnswer, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
