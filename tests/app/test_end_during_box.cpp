// A signal or --quit-after while a modal box waits for an answer, with a display (the test
// command runs this program under Xvfb): the box closes as its Cancel or No would, the code
// that asked goes on with that answer, and the run ends in its usual order. In this process on
// the window's own boxes, and as the program itself during its start-up boxes.
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "app/end_run.h"
#include "app/main_window.h"
#include "app/shutdown.h"
#include "comm/text/vx_lang.h"
#include "comm/text/vx_msgdlg.h"
#include "tests/app/main_fixture.h"
#include "tests/wait_until.h"

namespace {

// A sanitizer build under load is slow; nothing waits this long when it works.
constexpr int kBoundMs = 60000;

bool OnADisplay()
{
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

// What a box showed: a message dialog's text, else the window title.
std::string BoxText(const QWidget& box)
{
    if (const auto* label = box.findChild<QLabel*>(QStringLiteral("Message")))
        return label->text().toStdString();
    return box.windowTitle().toStdString();
}

class EndDuringBox : public apptest::MainFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(OnADisplay()) << "needs a display: the test command runs it under xvfb-run";
        apptest::MainFixture::SetUp();
        // The real boxes, in their modal loops.
        vx::SetMessageDlgAnswer({});
        // As the program: a signal ends the run; the loop's end is counted here.
        vos::InstallOnQuitSignals(*qApp, [this] { vos::EndRun([this] { ++loopEnds; }); });
    }
    void TearDown() override
    {
        for (const int sig : {SIGINT, SIGTERM, SIGHUP})
            std::signal(sig, SIG_DFL);
        vos::ResetRunEnding();
        apptest::MainFixture::TearDown();
    }

    // Runs open(), which shows boxes modally, and sends SIGTERM once the first one shows. A box
    // still open after the bound is closed by hand, so that a fault fails the test instead of
    // hanging it. Gives the texts of the boxes shown, in their order.
    std::vector<std::string> SignalAtFirstBox(const std::function<void()>& open)
    {
        std::vector<std::string> shown;
        std::set<QWidget*> seen;
        QElapsedTimer elapsed;
        elapsed.start();
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* box = QApplication::activeModalWidget();
            if (!box || !box->isVisible())
                return;
            if (seen.insert(box).second) {
                shown.push_back(BoxText(*box));
                if (shown.size() == 1)
                    ::raise(SIGTERM);
            }
            if (elapsed.elapsed() > kBoundMs) {
                ADD_FAILURE() << "the box '" << BoxText(*box) << "' stayed open";
                if (auto* dialog = qobject_cast<QDialog*>(box))
                    dialog->reject();
            }
        });
        poll.start(10);
        open();
        return shown;
    }

    int loopEnds = 0;
};

TEST_F(EndDuringBox, TheCloseQuestionEndsAsCancelAndKeepsTheChanges)
{
    StartOnConfig("");
    vos::TConfigNode* top = server->Editor().Tree().Root()->Child(0);
    ASSERT_NE(server->Editor().NewObjectExecute(vos::ntStation, top), nullptr);
    ASSERT_TRUE(server->Editor().RegisterPending());

    const std::vector<std::string> shown = SignalAtFirstBox([&] { window->close(); });
    // Cancel stops the questions: "Save changes?" is never asked, nothing is registered.
    EXPECT_EQ(shown, std::vector<std::string>{vx::GetLangText(107)});
    EXPECT_TRUE(server->Editor().RegisterPending());
    EXPECT_TRUE(server->Editor().Modified());
    EXPECT_EQ(ends, 0) << "the window did not close itself";
    EXPECT_EQ(loopEnds, 1) << "the signal ended the loop";
}

TEST_F(EndDuringBox, TheQuestionAboutClientsEndsAsNo)
{
    StartOnConfig("");
    client = std::make_unique<opctest::TestClient>();
    const std::vector<std::string> shown = SignalAtFirstBox([&] { window->close(); });
    EXPECT_EQ(shown, std::vector<std::string>{vos::TF_Main::kClientsStillConnectedText});
    EXPECT_EQ(ends, 0) << "Yes would have ended the application";
    EXPECT_EQ(loopEnds, 1);
}

TEST_F(EndDuringBox, TheSettingsDialogEndsAsCancel)
{
    StartOnConfig("");
    const std::string before = apptest::Slurp(PathOf("VornOPCServer.ini"));
    const std::vector<std::string> shown = SignalAtFirstBox([&] { window->Ac_ViewSettingsExecute(); });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], vx::GetLangText(60));
    EXPECT_EQ(apptest::Slurp(PathOf("VornOPCServer.ini")), before) << "OK would have written the file";
    EXPECT_EQ(loopEnds, 1);
}

// After the end began, no box waits: the program's dialog answers with its cancel button at
// once, any other modal dialog is rejected as soon as it shows.
TEST_F(EndDuringBox, BoxesOpenedAfterTheEndCloseAtOnce)
{
    StartOnConfig("");
    vos::EndRun([this] { ++loopEnds; });
    // A dialog that does show is closed with an answer no caller expects, so that the fault
    // fails the test instead of hanging it.
    constexpr int kWaited = 99;
    std::vector<std::string> shown;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget()); box && box->isVisible()) {
            shown.push_back(BoxText(*box));
            box->done(kWaited);
        }
    });
    poll.start(10);
    EXPECT_EQ(vx::ShowMessageDlg("Register configuration?", vx::mtConfirmation, vx::mbYesNoCancel), vx::mrCancel);
    EXPECT_EQ(vx::ShowMessageDlg("Delete?", vx::mtConfirmation, vx::mbYesNo), vx::mrNo);
    EXPECT_EQ(vx::ShowMessageDlg("Saved.", vx::mtInformation, vx::mbOKOnly), vx::mrOk);
    poll.stop();
    EXPECT_TRUE(shown.empty()) << "the program's dialog was shown";

    QDialog other(window.get());
    QTimer::singleShot(kBoundMs, &other, [&] { other.done(kWaited); });
    EXPECT_EQ(other.exec(), QDialog::Rejected);
}

// --- The program itself, during its start-up boxes ---

struct StartUpBoxCase {
    const char* name;
    const char* settings;   // besides Language=1 and CfgFileName=plant.cfg
    bool damagedConfig;     // else an empty configuration
    int quitAfterMs;        // -1: SIGTERM once the box shows
    const char* box;        // the box's line in the log
    const char* ending;     // how the end is logged
};

const StartUpBoxCase kStartUpBoxes[] = {
    {"LoadErrorAndSigterm", "IsRegistered=1\n", true, -1, "Cannot load configuration from file", "Ending on a signal"},
    {"FirstRegistrationAndSigterm", "", false, -1, "Server was succefully registered.", "Ending on a signal"},
    // Long enough for the box to be open when it fires, even in a slow sanitizer build.
    {"LoadErrorAndQuitAfter", "IsRegistered=1\n", true, 4000, "Cannot load configuration from file",
     "Ending after --quit-after 4000 ms"},
};

void PrintTo(const StartUpBoxCase& c, std::ostream* os) { *os << c.name; }

class ProgramDuringStartUpBox : public ::testing::TestWithParam<StartUpBoxCase> {};

TEST_P(ProgramDuringStartUpBox, EndsInOrderWithoutRunningOn)
{
    ASSERT_TRUE(OnADisplay()) << "needs a display: the test command runs it under xvfb-run";
    const StartUpBoxCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string settings = dir.filePath("VornOPCServer.ini").toStdString();
    apptest::Put(dir.filePath("plant.cfg").toStdString(),
                 c.damagedConfig ? std::string("not a configuration") : cfggen::fromDescription("server\n"));
    apptest::Put(settings, std::string("[Main]\nLanguage=1\nCfgFileName=plant.cfg\n") + c.settings);

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("XDG_DATA_HOME", dir.filePath("data"));
    env.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    env.remove("QT_MESSAGE_PATTERN");
    program.setProcessEnvironment(env);
    std::string log;
    QObject::connect(&program, &QProcess::readyReadStandardError,
                     [&] { log += program.readAllStandardError().toStdString(); });
    QStringList args{"--settings", QString::fromStdString(settings)};
    if (c.quitAfterMs >= 0)
        args << "--quit-after" << QString::number(c.quitAfterMs);
    program.start(VX_SERVER_PROGRAM, args);
    ASSERT_TRUE(program.waitForStarted(kBoundMs));

    const std::string boxLine = std::string(c.box);
    ASSERT_TRUE(vxtest::waitUntil(
        [&] {
            const auto at = log.find(boxLine);
            return at != std::string::npos && log.find("(shown in a box)", at) != std::string::npos;
        },
        kBoundMs))
        << log;
    if (c.quitAfterMs < 0)
        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    const bool ended = vxtest::waitUntil([&] { return program.state() == QProcess::NotRunning; }, kBoundMs);
    if (!ended) {
        program.kill();
        program.waitForFinished(kBoundMs);
    }
    log += program.readAllStandardError().toStdString();
    ASSERT_TRUE(ended) << "still running after one " << (c.quitAfterMs < 0 ? "signal" : "--quit-after") << ":\n"
                       << log;
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << log;
    const auto endingAt = log.find(c.ending);
    ASSERT_NE(endingAt, std::string::npos) << log;
    EXPECT_GT(endingAt, log.find(boxLine)) << "the end came while the box was open:\n" << log;
    EXPECT_EQ(log.find("VornOPCServer running"), std::string::npos) << "the run went on to its loop:\n" << log;
    // The usual end: the window's destruction wrote the settings.
    EXPECT_NE(apptest::Slurp(settings).find("ShowMessages=0"), std::string::npos) << apptest::Slurp(settings);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProgramDuringStartUpBox, ::testing::ValuesIn(kStartUpBoxes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
