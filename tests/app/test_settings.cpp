/*
 * Exercises the settings unit against real files in a temporary folder. Each test writes INI
 * bytes, calls vos::ReadSettings, vos::WriteSettings or vos::SaveCfgFileName, and then checks
 * several things: the vx and vos globals, the file's exact bytes, the notes and caption updates
 * the unit reports through its callbacks, and the Qt warnings it logs. The fixture resets both
 * global setting sets around every test and points vx::IniFileName into its own folder, so no test
 * sees another's values. Var and V let one table check globals of different types; FakeColumns
 * plays the editor's column widths. The SettingsPath tests call the path functions directly,
 * without the fixture.
 */
#include "app/settings.h"
#include "platform/port/comports.h"

#include <QTemporaryDir>
#include <QtGlobal>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "app/inifile.h"
#include "app/settings_path.h"
#include "comm/settings/vx_def.h"
#include "comm/text/vx_lang.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;
using vos::ConfigView;
using vos::Note;

// A named reader of one setting. get runs when the check runs, after ReadSettings, so it yields
// the value the read left rather than the value when the table was built.
struct Var {
    const char* name;
    std::function<std::int64_t()> get;
};
// The lambda holds a reference to v, not a copy, so v must outlive the Var; every call in this
// file passes a namespace-scope global. Bools come out as 0 or 1 through the cast.
template <class T>
Var V(const char* name, const T& v)
{
    return {name, [&v] { return static_cast<std::int64_t>(v); }};
}

// Stands in for the editor frame's two views.
class FakeColumns : public vos::ConfigColumnWidths {
public:
    // Looks up by view row and column without a bounds check, so column must be below
    // kConfigColumnCount.
    std::int32_t ColumnWidth(ConfigView view, int column) const override { return widths[Index(view)][column]; }
    void SetColumnWidth(ConfigView view, int column, std::int32_t width) override
    {
        widths[Index(view)][column] = width;
    }
    // Tree is row 0; every other view shares row 1, which the tests treat as the list view.
    static std::size_t Index(ConfigView view) { return view == ConfigView::Tree ? 0 : 1; }
    // Zero-initialized, so a test can tell whether the unit pushed widths in. Rows are compared
    // with 6-element arrays, which only compiles when kConfigColumnCount is 6.
    std::array<std::array<std::int32_t, vos::kConfigColumnCount>, 2> widths{};
};

// Collects the warnings of the settings unit's log category while it lives.
class SettingsLog {
public:
    // Clears the shared capture so each instance starts empty; only one instance should live at a
    // time, because all instances share lines().
    SettingsLog()
    {
        lines().clear();
        // The previous handler is kept so the destructor can put it back.
        previous_ = qInstallMessageHandler(Capture);
    }
    ~SettingsLog() { qInstallMessageHandler(previous_); }
    // A function-local static, because Capture is a plain function pointer and cannot reach
    // instance state.
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> captured;
        return captured;
    }
    // Counts lines that contain part, not occurrences within a line; tests use it to prove a
    // message came once across several reads and writes.
    static int Count(const std::string& part)
    {
        int n = 0;
        for (const auto& line : lines())
            n += line.find(part) != std::string::npos;
        return n;
    }

private:
    // Keeps only warnings of the "vx.app.settings" category. Every other message is dropped, not
    // passed to the previous handler, while an instance lives.
    static void Capture(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        // The category pointer is checked before the comparison, since a message may carry no
        // category.
        if (type == QtWarningMsg && context.category && std::string_view(context.category) == "vx.app.settings")
            lines().push_back(message.toStdString());
    }
    QtMessageHandler previous_ = nullptr;
};

// Each test gets a fresh QTemporaryDir, empty note and caption lists, and globals reset in SetUp
// and again in TearDown.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both resets run before vx::IniFileName is set. The table-driven tests repeat the same
        // three steps in that order.
        vx::ResetSettings();
        vos::ResetAppSettings();
        vx::IniFileName = PathOf("VornOPCServer.ini");
        // Every note is kept with its kind; Errors() filters the Error ones, and the last note is
        // what the read and path tests inspect.
        vos::SetSettingsNotifier([this](Note kind, const std::string& text) { notes.emplace_back(kind, text); });
        // Records CfgFileName at the moment of each caption update, so tests can check both how
        // often the caption was refreshed and the name it showed.
        vos::SetMainCaptionUpdater([this] { captions.push_back(vx::CfgFileName); });
    }

    // Detaches the editor first, because FakeColumns objects live on a test's stack and would
    // dangle after it returns. The callbacks capture this and are cleared for the same reason.
    void TearDown() override
    {
        vos::AttachConfigColumns(nullptr);
        vos::SetMainCaptionUpdater({});
        vos::SetSettingsNotifier({});
        vx::ResetSettings();
        vos::ResetAppSettings();
    }

    std::string PathOf(const std::string& name) const { return dir.filePath(QString::fromStdString(name)).toStdString(); }

    // Binary mode and truncation mean the file holds exactly these bytes, including \r\n pairs and
    // NUL bytes.
    void PutIni(const std::string& bytes) const { std::ofstream(vx::IniFileName, std::ios::binary) << bytes; }

    // Reads the whole file as raw bytes, so line endings can be compared exactly.
    static std::string Slurp(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string IniContent() const { return Slurp(vx::IniFileName); }

    std::vector<std::string> Errors() const
    {
        std::vector<std::string> out;
        for (const auto& [kind, text] : notes)
            if (kind == Note::Error)
                out.push_back(text);
        return out;
    }

    // Removed with its contents when the fixture is destroyed, so every test writes into a folder
    // of its own.
    QTemporaryDir dir;
    std::vector<std::pair<Note, std::string>> notes;
    std::vector<std::string> captions;
};

TEST_F(SettingsTest, AbsentFileGivesEveryDefault)
{
    // Attached before the read, so the read has to push the default widths into the editor.
    FakeColumns editor;
    vos::AttachConfigColumns(&editor);
    vos::ReadSettings();

    // Each setting is paired with the value ReadSettings must give it when no file exists.
    // Booleans compare as 0 or 1 through V.
    const std::pair<Var, std::int64_t> cases[] = {
        {V("LogEvents", vx::LogEvents), 1},
        {V("ShowMessages", vx::ShowMessages), 0},
        {V("NumOfEventLines", vx::NumOfEventLines), 200},
        {V("ComLogging", vx::ComLogging), 0},
        {V("NumOfComLines", vx::NumOfComLines), 100},
        {V("ComLogToFile", vx::ComLogToFile), 0},
        {V("OPCLogging", vos::OPCLogging), 0},
        {V("OPCNumLogLines", vos::OPCNumLogLines), 1000},
        {V("OPCLogToFile", vos::OPCLogToFile), 0},
        {V("Language", vx::Language), 0},
        {V("VarTypesSigning", vx::VarTypesSigning), 0},
        {V("FlatListView", vx::FlatListView), 1},
        {V("IsRegistered", vos::IsRegistered), 0},
        {V("VarUniqueness", vos::VarUniqueness), 0},
        {V("ArrWatchMaxLen", vx::ArrWatchMaxLen), 255},
        {V("ArrWatchOffset", vx::ArrWatchOffset), 0},
        {V("ServerAddress", vx::ServerAddress), 126},
        {V("ConnectRate", vx::ConnectRate), 30000},
        {V("CommDelay", vx::CommDelay), 20},
        {V("MaxPacketLen", vx::MaxPacketLen), 255},
        {V("MaxBadCommCount", vx::MaxBadCommCount), 3},
        {V("MaxBadComToReset", vx::MaxBadComToReset), 0},
        {V("DifferentPacketLen", vx::DifferentPacketLen), 0},
        {V("CheckTimestamp", vx::CheckTimestamp), 0},
        {V("UseRTS", vx::UseRTS), 0},
        {V("UseDTR", vx::UseDTR), 0},
        {V("RequireCTS", vx::RequireCTS), 0},
        {V("RequireDSR", vx::RequireDSR), 0},
        {V("timBeforeDial", vx::timBeforeDial), 20000},
        {V("timSameCall", vx::timSameCall), 60000},
        {V("timTildeDelay", vx::timTildeDelay), 25},
    };
    for (const auto& [var, expected] : cases)
        EXPECT_EQ(var.get(), expected) << var.name;

    // With Language at its default 0, the untitled name is the Czech one.
    EXPECT_EQ(vx::CfgFileName, "Bezejmena.cfg");
    EXPECT_TRUE(vos::IsUntitledConfig());
    // The caption is updated exactly once, after the name has been settled.
    EXPECT_EQ(captions, std::vector<std::string>{"Bezejmena.cfg"});
    // The default widths for each of the six columns, identical for both views.
    const std::array<std::int32_t, 6> widths = {150, 70, 80, 100, 100, 150};
    EXPECT_EQ(editor.widths[0], widths);
    EXPECT_EQ(editor.widths[1], widths);
    // Without a [Ports] map, COMn falls back to /dev/ttyS(n-1), so COM1 is /dev/ttyS0.
    EXPECT_EQ(plat::comPortDevice(1), "/dev/ttyS0");
    EXPECT_FALSE(fs::exists(vx::IniFileName)) << "reading must not create the file";
    ASSERT_FALSE(notes.empty());
    // The not-found note is the last one reported, so nothing else is announced after the defaults
    // are applied.
    EXPECT_EQ(notes.back().second, "Settings file " + vx::IniFileName + " not found; defaults in use");
}

TEST_F(SettingsTest, ValuesAreReadAndClampedWhereTheRulesSay)
{
    struct Case {
        const char* ini;
        Var var;
        std::int64_t expected;
    };
    // MaxPacketLen is clamped to 10..255: 7 and -1 give 10, 300 gives 255. Section and key names
    // match case-insensitively, and spaces around = are allowed. CommDelay has a floor of 0.
    // MaxBadComToReset values from 1 up to MaxBadCommCount-1 become MaxBadCommCount+1; 0,
    // negatives and values at or above the count are kept. With count 6 and 2 the result is 7. A
    // missing count uses its default 3, and a count of 2147483647 gives 2147483647 instead of
    // overflowing. Hex with 0x or 0X is accepted.
    const Case cases[] = {
        {"[Communication]\nMaxPacketLen=7", V("MaxPacketLen", vx::MaxPacketLen), 10},
        {"[Communication]\nMaxPacketLen=300", V("MaxPacketLen", vx::MaxPacketLen), 255},
        {"[Communication]\nMaxPacketLen=10", V("MaxPacketLen", vx::MaxPacketLen), 10},
        {"[Communication]\nMaxPacketLen=-1", V("MaxPacketLen", vx::MaxPacketLen), 10},
        {"[communication]\nmaxpacketlen = 100", V("MaxPacketLen", vx::MaxPacketLen), 100},
        {"[Communication]\nCommDelay=-5", V("CommDelay", vx::CommDelay), 0},
        {"[Communication]\nCommDelay=7", V("CommDelay", vx::CommDelay), 7},
        {"[Communication]\nMaxBadCommCount=3\nMaxBadComToReset=2", V("MaxBadComToReset", vx::MaxBadComToReset), 4},
        {"[Communication]\nMaxBadCommCount=3\nMaxBadComToReset=1", V("MaxBadComToReset", vx::MaxBadComToReset), 4},
        {"[Communication]\nMaxBadCommCount=3\nMaxBadComToReset=0", V("MaxBadComToReset", vx::MaxBadComToReset), 0},
        {"[Communication]\nMaxBadCommCount=3\nMaxBadComToReset=3", V("MaxBadComToReset", vx::MaxBadComToReset), 3},
        {"[Communication]\nMaxBadCommCount=3\nMaxBadComToReset=5", V("MaxBadComToReset", vx::MaxBadComToReset), 5},
        {"[Communication]\nMaxBadCommCount=3\nMaxBadComToReset=-1", V("MaxBadComToReset", vx::MaxBadComToReset), -1},
        // The count is read first whatever the order of the lines.
        {"[Communication]\nMaxBadComToReset=2\nMaxBadCommCount=6", V("MaxBadComToReset", vx::MaxBadComToReset), 7},
        {"[Communication]\nMaxBadComToReset=2", V("MaxBadComToReset", vx::MaxBadComToReset), 4},
        {"[Communication]\nMaxBadCommCount=2147483647\nMaxBadComToReset=5", V("MaxBadComToReset", vx::MaxBadComToReset),
         2147483647},
        {"[Communication]\nServerAddress=0x10", V("ServerAddress", vx::ServerAddress), 16},
        {"[Communication]\nServerAddress=0X7e", V("ServerAddress", vx::ServerAddress), 126},
        {"[Communication]\nServerAddress=abc", V("ServerAddress", vx::ServerAddress), 126},
        {"[Communication]\nServerAddress=255", V("ServerAddress", vx::ServerAddress), 255},
        {"[Communication]\nServerAddress=99999", V("ServerAddress", vx::ServerAddress), 126},
        {"[Communication]\nServerAddress=-1", V("ServerAddress", vx::ServerAddress), 126},
        {"[Communication]\nConnectRate=12s", V("ConnectRate", vx::ConnectRate), 30000},
        {"[Communication]\nConnectRate=0x", V("ConnectRate", vx::ConnectRate), 30000},
        {"[Main]\nNumOfComLines=", V("NumOfComLines", vx::NumOfComLines), 100},
        {"[Main]\nLogEvents=0", V("LogEvents", vx::LogEvents), 0},
        {"[Main]\nLogEvents=yes", V("LogEvents", vx::LogEvents), 1},
        {"[Main]\nShowMessages=5", V("ShowMessages", vx::ShowMessages), 1},
        {"[Main]\nFlatListView=0x0", V("FlatListView", vx::FlatListView), 0},
        {"[Main]\nOPCLogging=1", V("OPCLogging", vos::OPCLogging), 1},
        {"[Main]\nOPCNumLogLines=0x20", V("OPCNumLogLines", vos::OPCNumLogLines), 32},
        {"[Main]\nComLogToFile=1", V("ComLogToFile", vx::ComLogToFile), 1},
        {"[Main]\nIsRegistered=1", V("IsRegistered", vos::IsRegistered), 1},
        {"[Main]\nVarUniqueness=1", V("VarUniqueness", vos::VarUniqueness), 1},
        {"[Main]\nLanguage=1", V("Language", vx::Language), 1},
        {"[Modem]\ntimBeforeDial=20", V("timBeforeDial", vx::timBeforeDial), 20000},
        {"[Modem]\ntimBeforeDial=0x10", V("timBeforeDial", vx::timBeforeDial), 16000},
        {"[Modem]\ntimBeforeDial=3000000", V("timBeforeDial", vx::timBeforeDial), 2147483000},
        {"[Modem]\ntimBeforeDial=-3000000", V("timBeforeDial", vx::timBeforeDial), -2147483000},
        {"[Modem]\ntimSameCall=2147483", V("timSameCall", vx::timSameCall), 2147483000},
        {"[Modem]\ntimSameCall=2147484", V("timSameCall", vx::timSameCall), 2147483000},
        {"[Modem]\ntimSameCall=abc", V("timSameCall", vx::timSameCall), 60000},
        {"[Modem]\ntimTildeDelay=40", V("timTildeDelay", vx::timTildeDelay), 40},
    };
    // ServerAddress outside 0..255, or not a number, falls back to 126. Trailing text such as
    // "12s" or "0x", or an empty value, gives the default. Booleans become 1 for any nonzero
    // number and for non-numbers whose default is 1. Modem times are read in seconds and
    // multiplied by 1000, clamped to ±2147483 seconds: 3000000 gives 2147483000, 2147484 gives
    // 2147483000. timTildeDelay is not scaled.
    for (const auto& c : cases) {
        // Each case starts from reset globals, so a value from the previous case cannot pass for a
        // correct read.
        vx::ResetSettings();
        vos::ResetAppSettings();
        vx::IniFileName = PathOf("VornOPCServer.ini");
        PutIni(c.ini);
        vos::ReadSettings();
        // The stream message names the setting and the INI text, so a failing case can be told
        // apart in the loop.
        EXPECT_EQ(c.var.get(), c.expected) << c.var.name << " from \"" << c.ini << '"';
    }
}

// References to the globals. The switch is only read; the require flag is also assigned in the
// test below, as the dialog would do.
struct Handshake {
    const char* switchKey;
    const char* requireKey;
    const bool& switchVar;
    bool& requireVar;
};
// Both handshake pairs follow the same rules, so every test runs over both.
const Handshake kHandshakes[] = {
    {"UseRTS", "RequireCTS", vx::UseRTS, vx::RequireCTS},
    {"UseDTR", "RequireDSR", vx::UseDTR, vx::RequireDSR},
};

TEST_F(SettingsTest, RequireSwitchesFollowTheirHandshakeUnlessTheyDiffer)
{
    struct Case {
        // Each optional decides whether its key line is written into the INI at all.
        std::optional<int> switchValue;   // nullopt: key absent
        std::optional<int> requireValue;
        bool read;
        std::optional<std::string> written;  // nullopt: key not in the file after writing
    };
    // An absent require key takes its switch's value. A present one is read as it stands. Writing
    // keeps the key only when it differs from the switch. In case {1, 1} the file starts with the
    // key and must lack it afterwards, so the write removes the line rather than merely skipping
    // it.
    const Case cases[] = {
        {std::nullopt, std::nullopt, false, std::nullopt},
        {1, std::nullopt, true, std::nullopt},
        {1, 0, false, "0"},
        {0, 1, true, "1"},
        {std::nullopt, 1, true, "1"},
        {1, 1, true, std::nullopt},
        {0, 0, false, std::nullopt},
    };
    // Cases are not reset between rounds; each PutIni replaces the whole file and ReadSettings
    // reads every key again, so the previous round cannot leak through the file.
    for (const auto& h : kHandshakes)
        for (const auto& c : cases) {
            std::string ini = "[DataFlowControl]\n";
            if (c.switchValue)
                ini += std::string(h.switchKey) + "=" + std::to_string(*c.switchValue) + "\n";
            if (c.requireValue)
                ini += std::string(h.requireKey) + "=" + std::to_string(*c.requireValue) + "\n";
            PutIni(ini);
            vos::ReadSettings();
            EXPECT_EQ(h.requireVar, c.read) << h.requireKey << " in " << ini;
            vos::WriteSettings();
            // ReadRaw gives nullopt when the key is absent and the raw text otherwise, so "0" and
            // a missing key are told apart.
            EXPECT_EQ(vos::IniFile(vx::IniFileName).ReadRaw("DataFlowControl", h.requireKey), c.written)
                << h.requireKey << " in " << ini;
        }
}

TEST_F(SettingsTest, RequireValueSetBackToItsSwitchIsNotLostAtTheNextStart)
{
    for (const auto& h : kHandshakes) {
        // The switch is 1 and the require flag is 0, so the read must give false and the write
        // must store the require key.
        PutIni(std::string("[DataFlowControl]\n") + h.switchKey + "=1\n" + h.requireKey + "=0\n");
        vos::ReadSettings();
        ASSERT_FALSE(h.requireVar);
        // The flag now equals its switch, so the write removes the key. If the old "=0" line
        // stayed in the file, the next read would bring back false.
        h.requireVar = h.switchVar;  // what the settings dialog does
        vos::WriteSettings();
        vos::ReadSettings();
        EXPECT_TRUE(h.requireVar) << h.requireKey;
    }
}

TEST_F(SettingsTest, ModemTimesAreWrittenInWholeSeconds)
{
    // Milliseconds are written as seconds truncated toward zero: 1500 gives 1, 999 gives 0, -1500
    // gives -1. The largest int32 gives 2147483, the same as 2147483000.
    const std::pair<std::int32_t, const char*> cases[] = {
        {20000, "20"}, {1500, "1"}, {999, "0"}, {0, "0"}, {-1500, "-1"}, {2147483000, "2147483"}, {2147483647, "2147483"},
    };
    for (const auto& [ms, written] : cases) {
        vx::timBeforeDial = ms;
        vx::timSameCall = ms;
        vx::timTildeDelay = ms;
        vos::WriteSettings();
        const vos::IniFile ini(vx::IniFileName);
        EXPECT_EQ(ini.ReadRaw("Modem", "timBeforeDial"), written) << ms;
        EXPECT_EQ(ini.ReadRaw("Modem", "timSameCall"), written) << ms;
        // timTildeDelay is stored in milliseconds already and is written as it stands, negative
        // values included.
        EXPECT_EQ(ini.ReadRaw("Modem", "timTildeDelay"), std::to_string(ms)) << "held in ms already";
    }
}

// The first start without a file: registering writes CfgFileName, the exit adds every
// key the program writes, in its order.
TEST_F(SettingsTest, FirstStartWritesEveryKeyInOrder)
{
    // The read finds no file. SaveCfgFileName then creates it with nothing but the name key.
    vos::ReadSettings();
    vos::SaveCfgFileName();
    EXPECT_EQ(IniContent(), "[Main]\nCfgFileName=Bezejmena.cfg\n");
    vos::WriteSettings();
    // Sections come in the order Main, ConfigTree, ConfigList, Communication, DataFlowControl,
    // Modem. Keys that are only read (ComLogToFile, the OPC keys) are absent, as are the require
    // keys, which equal their switches. A blank line separates sections and none ends the file.
    EXPECT_EQ(IniContent(),
              "[Main]\n"
              "CfgFileName=Bezejmena.cfg\n"
              "LogEvents=1\n"
              "ShowMessages=0\n"
              "NumOfEventLines=200\n"
              "ComLogging=0\n"
              "NumOfComLines=100\n"
              "Language=0\n"
              "VarTypesSigning=0\n"
              "FlatListView=1\n"
              "IsRegistered=0\n"
              "VarUniqueness=0\n"
              "ArrWatchMaxLen=255\n"
              "ArrWatchOffset=0\n"
              "\n"
              "[ConfigTree]\n"
              "Col0Width=150\nCol1Width=70\nCol2Width=80\nCol3Width=100\nCol4Width=100\nCol5Width=150\n"
              "\n"
              "[ConfigList]\n"
              "Col0Width=150\nCol1Width=70\nCol2Width=80\nCol3Width=100\nCol4Width=100\nCol5Width=150\n"
              "\n"
              "[Communication]\n"
              "ServerAddress=126\n"
              "ConnectRate=30000\n"
              "CommDelay=20\n"
              "MaxBadCommCount=3\n"
              "MaxPacketLen=255\n"
              "MaxBadComToReset=0\n"
              "DifferentPacketLen=0\n"
              "CheckTimestamp=0\n"
              "\n"
              "[DataFlowControl]\n"
              "UseRTS=0\n"
              "UseDTR=0\n"
              "\n"
              "[Modem]\n"
              "timBeforeDial=20\n"
              "timSameCall=60\n"
              "timTildeDelay=25\n");
}

TEST_F(SettingsTest, KeysWrittenByHandSurviveEveryWrite)
{
    // CRLF endings, comments, unknown keys and a foreign section, a key spelled in lower case with
    // spaces, and a last line with no line ending together test what the writer must leave alone.
    const std::string handWritten =
        "; Vorn OPC Server, edited by hand\r\n"
        "[Main]\r\n"
        "OPCLogging=1\r\n"
        "OPCNumLogLines = 5000\r\n"
        "ComLogToFile=1\r\n"
        "OPCLogToFile=1\r\n"
        "Flags=0\r\n"
        "NormPos=10,20,800,600\r\n"
        "logevents = 0\r\n"
        "MyNote=keep me\r\n"
        "\r\n"
        "[Ports]\r\n"
        "COM3=/dev/ttyUSB0\r\n"
        "\r\n"
        "[Communication]\r\n"
        "; slower line\r\n"
        "CommDelay=50\r\n"
        "Unknown=x\r\n"
        "\r\n"
        "; not ours\r\n"
        "[Plugin]\r\n"
        "Path=/opt/plugin";
    // Only CommDelay is changed between read and write. LogEvents is read as 0 from "logevents =
    // 0" and written back unchanged.
    PutIni(handWritten);
    vos::ReadSettings();
    // The changed value replaces the value in its existing line, which keeps its place and the
    // comment above it.
    vx::CommDelay = 70;
    vos::WriteSettings();
    vos::SaveCfgFileName();
    // Each write is followed by SaveCfgFileName, which is why CfgFileName ends up after the keys
    // WriteSettings appends to [Main].
    const std::string once = IniContent();
    vos::WriteSettings();
    vos::SaveCfgFileName();
    // A second identical write leaves the bytes identical, so the writer neither duplicates keys
    // nor adds blank lines.
    EXPECT_EQ(IniContent(), once) << "writing again changes nothing";

    // New lines take the file's CRLF ending. Missing keys go at the end of their existing section,
    // and missing sections go after the last one, in the program's order. The unterminated last
    // line gains an ending. LogEvents is not added again, because the lower-case key matched it.
    const std::string expected =
        "; Vorn OPC Server, edited by hand\r\n"
        "[Main]\r\n"
        "OPCLogging=1\r\n"
        "OPCNumLogLines = 5000\r\n"
        "ComLogToFile=1\r\n"
        "OPCLogToFile=1\r\n"
        "Flags=0\r\n"
        "NormPos=10,20,800,600\r\n"
        "logevents = 0\r\n"
        "MyNote=keep me\r\n"
        "ShowMessages=0\r\nNumOfEventLines=200\r\nComLogging=0\r\nNumOfComLines=100\r\nLanguage=0\r\n"
        "VarTypesSigning=0\r\nFlatListView=1\r\nIsRegistered=0\r\nVarUniqueness=0\r\nArrWatchMaxLen=255\r\n"
        "ArrWatchOffset=0\r\nCfgFileName=Bezejmena.cfg\r\n"
        "\r\n"
        "[Ports]\r\n"
        "COM3=/dev/ttyUSB0\r\n"
        "\r\n"
        "[Communication]\r\n"
        "; slower line\r\n"
        "CommDelay=70\r\n"
        "Unknown=x\r\n"
        "ServerAddress=126\r\nConnectRate=30000\r\nMaxBadCommCount=3\r\nMaxPacketLen=255\r\nMaxBadComToReset=0\r\n"
        "DifferentPacketLen=0\r\nCheckTimestamp=0\r\n"
        "\r\n"
        "; not ours\r\n"
        "[Plugin]\r\n"
        "Path=/opt/plugin\r\n"
        "\r\n"
        "[ConfigTree]\r\n"
        "Col0Width=150\r\nCol1Width=70\r\nCol2Width=80\r\nCol3Width=100\r\nCol4Width=100\r\nCol5Width=150\r\n"
        "\r\n"
        "[ConfigList]\r\n"
        "Col0Width=150\r\nCol1Width=70\r\nCol2Width=80\r\nCol3Width=100\r\nCol4Width=100\r\nCol5Width=150\r\n"
        "\r\n"
        "[DataFlowControl]\r\n"
        "UseRTS=0\r\nUseDTR=0\r\n"
        "\r\n"
        "[Modem]\r\n"
        "timBeforeDial=20\r\ntimSameCall=60\r\ntimTildeDelay=25\r\n";
    EXPECT_EQ(once, expected);

    // Keys the program only reads survive in the file and still take effect at the next read.
    vos::ReadSettings();
    EXPECT_TRUE(vos::OPCLogging);
    EXPECT_EQ(vos::OPCNumLogLines, 5000);
    EXPECT_TRUE(vos::OPCLogToFile);
    EXPECT_TRUE(vx::ComLogToFile);
    EXPECT_FALSE(vx::LogEvents);
}

TEST_F(SettingsTest, ConfigurationFileThatIsGoneGivesTheUntitledNameOfTheLanguage)
{
    const auto existing = PathOf("plant.cfg");
    // A regular file under this name exists, so a stored name pointing here is kept.
    std::ofstream(existing) << "x";
    // A non-ASCII name, used below in its converted form to check that the stored bytes are turned
    // back into UTF-8.
    const auto czech = PathOf("Linka č. 2.cfg");
    std::ofstream(czech) << "x";
    // A folder with a .cfg name must not count as an existing configuration file.
    fs::create_directory(PathOf("folder.cfg"));

    struct Case {
        int language;
        std::optional<std::string> stored;  // nullopt: no CfgFileName key
        std::string expected;
    };
    // A stored name that is missing, empty or a folder gives the untitled name of the language
    // read: 1 gives Untitled.cfg, 0 gives Bezejmena.cfg. "sub/../plant.cfg" resolves to the
    // existing file although no sub folder exists, so the path is normalized by its text, against
    // the settings file's folder.
    const Case cases[] = {
        {1, existing, existing},
        {1, PathOf("deleted.cfg"), "Untitled.cfg"},
        {0, PathOf("deleted.cfg"), "Bezejmena.cfg"},
        {1, std::nullopt, "Untitled.cfg"},
        {0, std::nullopt, "Bezejmena.cfg"},
        {1, "", "Untitled.cfg"},
        {1, PathOf("folder.cfg"), "Untitled.cfg"},
        {1, plat::utf8ToCp1250(czech), czech},  // stored in Windows-1250 by the Windows program
        // Relative names are taken from the settings file's folder, not the working directory.
        {1, "plant.cfg", existing},
        {1, "sub/../plant.cfg", existing},
        {1, "deleted.cfg", "Untitled.cfg"},
    };
    for (const auto& c : cases) {
        // Cleared per case, so each case checks exactly one caption update carrying the final
        // name.
        captions.clear();
        std::string ini = "[Main]\nLanguage=" + std::to_string(c.language) + "\n";
        if (c.stored)
            ini += "CfgFileName=" + *c.stored + "\n";
        PutIni(ini);
        vos::ReadSettings();
        EXPECT_EQ(vx::CfgFileName, c.expected) << ini;
        EXPECT_EQ(captions, std::vector<std::string>{c.expected}) << "the caption shows the name";
    }
}

TEST_F(SettingsTest, UntitledIsTheNamePartInEitherLanguageCaseSensitive)
{
    const std::pair<const char*, bool> cases[] = {
        {"Untitled.cfg", true},
        {"Bezejmena.cfg", true},
        {"/home/op/plants/Untitled.cfg", true},
        {"relative/dir/Bezejmena.cfg", true},
        {"C:\\Vorn\\Untitled.cfg", true},
        {"C:Untitled.cfg", true},
        {"/home/op/untitled.cfg", false},
        {"/home/op/Untitled.CFG", false},
        {"/home/op/BEZEJMENA.cfg", false},
        {"/home/op/MyUntitled.cfg", false},
        {"/home/op/Untitled.cfg/plant.cfg", false},
        {"/home/op/Untitled.cfg.bak", false},
        {"", false},
    };
    for (const auto& [name, untitled] : cases) {
        vx::CfgFileName = name;
        EXPECT_EQ(vos::IsUntitledConfig(), untitled) << name;
    }
    // Whatever text GetLangText gives for 108 in each language must also count as untitled, so the
    // check agrees with the catalogue.
    for (const int language : {0, 1}) {
        vx::Language = language;
        vx::CfgFileName = "/any/where/" + vx::GetLangText(108);
        EXPECT_TRUE(vos::IsUntitledConfig()) << "the catalogue's name in language " << language;
    }
}

TEST_F(SettingsTest, SaveCfgFileNameWritesOnlyThatKey)
{
    // Other keys surround the old name to show they keep their order and values.
    PutIni("[Main]\nLanguage=1\nCfgFileName=/old.cfg\nOther=1\n");
    vx::CfgFileName = "/home/op/Příliš.cfg";
    vos::SaveCfgFileName();
    // The new name replaces the old one in its line. The non-ASCII letters are not written as
    // UTF-8: each takes one byte here.
    EXPECT_EQ(IniContent(), "[Main]\nLanguage=1\nCfgFileName=/home/op/P\xF8\xEDli\x9A.cfg\nOther=1\n");
    EXPECT_TRUE(Errors().empty());
}

TEST_F(SettingsTest, FailingSaveCfgFileNameReportsAndKeepsTheName)
{
    // A regular file, so a settings path beneath it cannot be created and the save must fail.
    const auto blocker = PathOf("plain");
    std::ofstream(blocker) << "a file, not a directory";
    // The English message names the configuration file, the Czech one does not. Each is reported
    // as the only Error note.
    const std::pair<int, std::string> cases[] = {
        {1, "Cannot save configuration to file /home/op/plant.cfg!"},
        {0, "Konfiguraci se nepodařilo uložit!"},
    };
    for (const auto& [language, message] : cases) {
        notes.clear();
        vx::Language = language;
        vx::IniFileName = blocker + "/VornOPCServer.ini";
        vx::CfgFileName = "/home/op/plant.cfg";
        // The failure is reported through the notifier instead of thrown, and CfgFileName keeps
        // the value the caller set.
        EXPECT_NO_THROW(vos::SaveCfgFileName());
        EXPECT_EQ(Errors(), std::vector<std::string>{message});
        EXPECT_EQ(vx::CfgFileName, "/home/op/plant.cfg");
    }
}

TEST_F(SettingsTest, FileErrorsOfReadAndWriteGoToTheCaller)
{
    // A folder in place of the settings file makes both reading and writing fail.
    vx::IniFileName = PathOf("a-directory");
    fs::create_directory(vx::IniFileName);
    EXPECT_THROW(vos::ReadSettings(), std::runtime_error);
    // 0 rather than the default 255 shows the read stopped before applying any value or default.
    EXPECT_EQ(vx::MaxPacketLen, 0) << "nothing read from a file that could not be read";
    // Unlike SaveCfgFileName, the full write lets its error reach the caller.
    EXPECT_THROW(vos::WriteSettings(), std::runtime_error);
}

TEST_F(SettingsTest, ColumnWidthsGoToTheEditorAndBack)
{
    // The unparsable Col2Width falls back to its default 80; every width not given keeps its
    // default.
    PutIni("[ConfigTree]\nCol0Width=70\nCol2Width=abc\n[ConfigList]\nCol5Width=102\n");
    vos::ReadSettings();

    // No editor: the widths read are written back unchanged.
    vos::WriteSettings();
    // With no editor attached, the widths read are kept and written back as they were read.
    const vos::IniFile written(vx::IniFileName);
    EXPECT_EQ(written.ReadRaw("ConfigTree", "Col0Width"), "70");
    EXPECT_EQ(written.ReadRaw("ConfigTree", "Col2Width"), "80");
    EXPECT_EQ(written.ReadRaw("ConfigList", "Col5Width"), "102");

    // An editor attached later gets the widths read.
    FakeColumns editor;
    // Attaching pushes the stored widths into the editor at once, with no further read.
    vos::AttachConfigColumns(&editor);
    EXPECT_EQ(editor.widths[0], (std::array<std::int32_t, 6>{70, 70, 80, 100, 100, 150}));
    EXPECT_EQ(editor.widths[1], (std::array<std::int32_t, 6>{150, 70, 80, 100, 100, 102}));

    // Once attached, the editor is the source of the widths, so these edits must reach the file at
    // the next write.
    editor.widths[0][3] = 123;
    editor.widths[1][0] = 45;
    vos::WriteSettings();
    const vos::IniFile after(vx::IniFileName);
    EXPECT_EQ(after.ReadRaw("ConfigTree", "Col3Width"), "123");
    EXPECT_EQ(after.ReadRaw("ConfigList", "Col0Width"), "45");
}

TEST_F(SettingsTest, PortsSectionMapsComNumbersToDevices)
{
    // The set mixes a key in lower case with spaces, COM0, a non-number, a signed number, an empty
    // device and a repeated COM3.
    PutIni("[Ports]\nCOM3=/dev/ttyUSB0\ncom4 = /dev/ttyACM0\nCOM0=/dev/zero\nCOMx=/dev/x\nCOM+6=/dev/y\n"
           "COM5=\nCOM3=/dev/second\n");
    vos::ReadSettings();
    // Mapped numbers give their device, and the first COM3 wins. Unmapped numbers from 1 upward
    // give /dev/ttyS(n-1). Zero and negative numbers give an empty string.
    const std::pair<int, const char*> cases[] = {
        {3, "/dev/ttyUSB0"}, {4, "/dev/ttyACM0"}, {1, "/dev/ttyS0"}, {5, "/dev/ttyS4"},
        {6, "/dev/ttyS5"},   {0, ""},             {-1, ""},
    };
    for (const auto& [n, device] : cases)
        EXPECT_EQ(plat::comPortDevice(n), device) << "COM" << n;
    // Notes of any kind mentioning a [Ports] entry are counted; the repeated COM3 is not among the
    // four, so a duplicate is ignored without a report.
    int ignored = 0;
    for (const auto& [kind, text] : notes)
        ignored += text.find("[Ports] entry") != std::string::npos;
    EXPECT_EQ(ignored, 4) << "COM0, COMx, COM+6 and the empty COM5";

    // A file with no [Ports] section must clear the map built by the earlier read.
    PutIni("[Main]\n");
    vos::ReadSettings();
    EXPECT_EQ(plat::comPortDevice(3), "/dev/ttyS2") << "a second reading forgets the old map";
}

// Each value not taken as it stands is reported once: the key, the text read, the value used.
TEST_F(SettingsTest, CorrectedValuesAreLoggedOnceWithTheTextReadAndTheValueUsed)
{
    // Lines come in the order the program reads keys, not the file's: LogEvents before
    // NumOfEventLines, CommDelay before MaxPacketLen. The text is echoed as read, empty included.
    // Modem ranges are given in seconds. The last case holds only edge values and accepted forms,
    // such as ArrWatchMaxLen=65536 and ComLogging=0x1, and must log nothing.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"[Communication]\nServerAddress=99999",
         {"Settings: [Communication] ServerAddress=99999 is out of range 0..255; using 126"}},
        {"[Main]\nNumOfEventLines=abc\nLogEvents=yes",
         {"Settings: [Main] LogEvents=yes is not a number; using 1",
          "Settings: [Main] NumOfEventLines=abc is not a number; using 200"}},
        {"[Communication]\nMaxPacketLen=7\nCommDelay=-5",
         {"Settings: [Communication] CommDelay=-5 is out of range 0..2147483647; using 0",
          "Settings: [Communication] MaxPacketLen=7 is out of range 10..255; using 10"}},
        {"[Communication]\nMaxPacketLen=x", {"Settings: [Communication] MaxPacketLen=x is not a number; using 255"}},
        {"[Communication]\nMaxBadCommCount=3\nMaxBadComToReset=2",
         {"Settings: [Communication] MaxBadComToReset=2 is below MaxBadCommCount; using 4"}},
        {"[Modem]\ntimBeforeDial=3000000",
         {"Settings: [Modem] timBeforeDial=3000000 is out of range -2147483..2147483; using 2147483"}},
        {"[ConfigTree]\nCol2Width=", {"Settings: [ConfigTree] Col2Width= is not a number; using 80"}},
        {"[Communication]\nServerAddress=0x7E\nMaxPacketLen=255\nCommDelay=0\nMaxBadComToReset=0\n"
         "[Main]\nNumOfEventLines=0\nLanguage=1\nComLogging=0x1\nArrWatchMaxLen=65536\n[Modem]\ntimSameCall=0",
         {}},
    };
    for (const auto& [ini, expected] : cases) {
        vx::ResetSettings();
        vos::ResetAppSettings();
        vx::IniFileName = PathOf("VornOPCServer.ini");
        PutIni(ini);
        // Made after PutIni and destroyed at the end of each round, so only this read's warnings
        // are collected and the old handler is restored every time.
        SettingsLog log;
        vos::ReadSettings();
        EXPECT_EQ(SettingsLog::lines(), expected) << ini;
    }
}

// Values the program cannot use are replaced and said with the value used; values it keeps
// although they make no sense are said as well, each once, so that the log explains what the
// program does with them.
TEST_F(SettingsTest, UnusableAndDoubtfulValuesAreReportedOnce)
{
    struct Case {
        const char* ini;
        Var var;
        std::int64_t used;
        const char* line;
    };
    // Language outside 0 and 1 becomes 0. Any other nonzero flag becomes 1, 0x10 included. Values
    // that are doubtful but usable are kept and explained. timSameCall=-2 is kept as -2000,
    // because the seconds are scaled before storage while the message echoes the text read.
    const Case cases[] = {
        {"[Main]\nLanguage=7", V("Language", vx::Language), 0,
         "Settings: [Main] Language=7 is neither 0 (Czech) nor 1 (English); using 0"},
        {"[Main]\nLanguage=-1", V("Language", vx::Language), 0,
         "Settings: [Main] Language=-1 is neither 0 (Czech) nor 1 (English); using 0"},
        {"[Main]\nComLogging=2", V("ComLogging", vx::ComLogging), 1,
         "Settings: [Main] ComLogging=2 is not 0 or 1; using 1"},
        {"[Main]\nShowMessages=-1", V("ShowMessages", vx::ShowMessages), 1,
         "Settings: [Main] ShowMessages=-1 is not 0 or 1; using 1"},
        {"[DataFlowControl]\nUseRTS=7", V("UseRTS", vx::UseRTS), 1,
         "Settings: [DataFlowControl] UseRTS=7 is not 0 or 1; using 1"},
        {"[DataFlowControl]\nRequireDSR=0x10", V("RequireDSR", vx::RequireDSR), 1,
         "Settings: [DataFlowControl] RequireDSR=0x10 is not 0 or 1; using 1"},
        {"[Communication]\nConnectRate=0", V("ConnectRate", vx::ConnectRate), 0,
         "Settings: [Communication] ConnectRate=0 is not above 0: a station without a connection is called again at "
         "every poll; kept"},
        {"[Communication]\nConnectRate=-5000", V("ConnectRate", vx::ConnectRate), -5000,
         "Settings: [Communication] ConnectRate=-5000 is not above 0: a station without a connection is called again "
         "at every poll; kept"},
        {"[Communication]\nMaxBadCommCount=0", V("MaxBadCommCount", vx::MaxBadCommCount), 0,
         "Settings: [Communication] MaxBadCommCount=0 is not above 0: a request is never tried again and its station "
         "fails at the first bad answer; kept"},
        {"[Communication]\nMaxBadComToReset=-1", V("MaxBadComToReset", vx::MaxBadComToReset), -1,
         "Settings: [Communication] MaxBadComToReset=-1 is below 0: it counts as 0, channels are never restarted; kept"},
        {"[Modem]\ntimBeforeDial=0", V("timBeforeDial", vx::timBeforeDial), 0,
         "Settings: [Modem] timBeforeDial=0 is not above 0: a modem dials again at once after hanging up; kept"},
        {"[Modem]\ntimSameCall=-2", V("timSameCall", vx::timSameCall), -2000,
         "Settings: [Modem] timSameCall=-2 is below 0, which no delay can be; kept"},
        {"[Modem]\ntimTildeDelay=-1", V("timTildeDelay", vx::timTildeDelay), -1,
         "Settings: [Modem] timTildeDelay=-1 is below 0, which no delay can be; kept"},
        {"[Main]\nNumOfEventLines=-3", V("NumOfEventLines", vx::NumOfEventLines), -3,
         "Settings: [Main] NumOfEventLines=-3 is below 0, which no line count can be; kept"},
        {"[Main]\nNumOfComLines=-1", V("NumOfComLines", vx::NumOfComLines), -1,
         "Settings: [Main] NumOfComLines=-1 is below 0, which no line count can be; kept"},
        {"[Main]\nOPCNumLogLines=-10", V("OPCNumLogLines", vos::OPCNumLogLines), -10,
         "Settings: [Main] OPCNumLogLines=-10 is below 0, which no line count can be; kept"},
        {"[Main]\nArrWatchMaxLen=2000000000", V("ArrWatchMaxLen", vx::ArrWatchMaxLen), 2000000000,
         "Settings: [Main] ArrWatchMaxLen=2000000000 is above 65536: the runtime view draws up to that many array "
         "elements in one cell; kept"},
        {"[Main]\nArrWatchMaxLen=0", V("ArrWatchMaxLen", vx::ArrWatchMaxLen), 0,
         "Settings: [Main] ArrWatchMaxLen=0 is below 1: the runtime view shows no array elements; kept"},
        {"[Main]\nArrWatchOffset=-4", V("ArrWatchOffset", vx::ArrWatchOffset), -4,
         "Settings: [Main] ArrWatchOffset=-4 is below 0, which no array element can be; kept"},
        {"[Main]\nVarTypesSigning=2", V("VarTypesSigning", vx::VarTypesSigning), 2,
         "Settings: [Main] VarTypesSigning=2 is neither 0 nor 1: data types are shown without names; kept"},
        {"[Main]\nVarUniqueness=3", V("VarUniqueness", vos::VarUniqueness), 3,
         "Settings: [Main] VarUniqueness=3 is neither 0 nor 1: it counts as 1, names unique within the whole station; "
         "kept"},
    };
    for (const auto& c : cases) {
        vx::ResetSettings();
        vos::ResetAppSettings();
        vx::IniFileName = PathOf("VornOPCServer.ini");
        PutIni(c.ini);
        SettingsLog log;
        vos::ReadSettings();
        EXPECT_EQ(c.var.get(), c.used) << c.ini;
        // Exactly one line per case: a value is neither reported twice nor reported alongside an
        // unrelated key.
        EXPECT_EQ(SettingsLog::lines(), std::vector<std::string>{c.line}) << c.ini;
    }
}

// A language the catalogue does not have would blank every caption and message; the one used
// instead is what the file holds from the next write on.
TEST_F(SettingsTest, UnknownLanguageIsReplacedByCzechAndWrittenBack)
{
    // Both values are ones the read replaces: Language with 0, ComLogging with 1.
    PutIni("[Main]\nLanguage=7\nComLogging=2\n");
    vos::ReadSettings();
    // With Language replaced by 0, the catalogue returns Czech text instead of blanks, and the
    // untitled name is the Czech one.
    EXPECT_EQ(vx::GetLangText(12), "Jméno");
    EXPECT_EQ(vx::CfgFileName, "Bezejmena.cfg");
    // The replacements are written back, so the file no longer holds the unusable values.
    vos::WriteSettings();
    const vos::IniFile written(vx::IniFileName);
    EXPECT_EQ(written.ReadRaw("Main", "Language"), "0");
    EXPECT_EQ(written.ReadRaw("Main", "ComLogging"), "1");

    SettingsLog log;
    vos::ReadSettings();
    // Nothing is logged on the second read, because the file was corrected. gtest evaluates the
    // streamed message only on failure, so front() runs only when lines is not empty.
    EXPECT_TRUE(SettingsLog::lines().empty()) << SettingsLog::lines().front();
}

// A file that is no text is reported once and left as it is by every later write.
TEST_F(SettingsTest, SettingsFileThatIsNotTextIsReportedAndLeftAlone)
{
    // The literal holds NUL bytes. Building the string with sizeof minus one keeps all of them,
    // where a char* constructor would stop at the first.
    static constexpr char kBinary[] = "\x7F" "ELF\x02\x01\x01\0\0\0[Main]\nLogEvents=0\n";
    const std::string bytes(kBinary, sizeof kBinary - 1);
    PutIni(bytes);
    SettingsLog log;
    vos::ReadSettings();
    // The read reports the file once and does not throw, but the unit then refuses to change the
    // file.
    EXPECT_EQ(SettingsLog::lines(),
              std::vector<std::string>{"Settings file " + vx::IniFileName +
                                       " is not a text file; it is left as it is and settings changed in this run "
                                       "are not saved"});

    // A changed value, a full write, a name save and a second write all leave the bytes untouched,
    // with no Error notes and no further warning.
    vx::ServerAddress = 5;
    vos::WriteSettings();
    vx::CfgFileName = "/home/op/plant.cfg";
    vos::SaveCfgFileName();
    vos::WriteSettings();
    EXPECT_EQ(IniContent(), bytes);
    EXPECT_TRUE(Errors().empty());
    EXPECT_EQ(SettingsLog::Count("is not a text file; it is left as it is"), 1);
}

// Replacing goes through a new file in the folder, which the folder allows; the file's own
// missing write permission keeps it, for root as well (the mode bits count).
TEST_F(SettingsTest, WriteProtectedSettingsFileIsNotReplaced)
{
    // The file is made read-only below while its folder stays writable.
    const std::string before = "[Communication]\nServerAddress=1\n";
    PutIni(before);
    ASSERT_EQ(::chmod(vx::IniFileName.c_str(), 0444), 0);
    SettingsLog log;
    vos::ReadSettings();
    // A read-only file is still read normally.
    EXPECT_EQ(vx::ServerAddress, 1);

    vx::ServerAddress = 2;
    vos::WriteSettings();
    vx::CfgFileName = "/home/op/plant.cfg";
    vos::SaveCfgFileName();
    vos::WriteSettings();
    // The window placement's writer asks the same.
    EXPECT_TRUE(vos::LeaveSettingsFileAlone(vos::IniFile(vx::IniFileName)));
    // The changed ServerAddress and the new name are both withheld, and no error is reported for
    // either.
    EXPECT_EQ(IniContent(), before);
    EXPECT_TRUE(Errors().empty());
    // The protection is logged once, not at every write.
    EXPECT_EQ(SettingsLog::Count("is write-protected"), 1);

    // Once writable again, the next run writes it.
    ASSERT_EQ(::chmod(vx::IniFileName.c_str(), 0644), 0);
    // The read clears the remembered protection, so this run's write goes through and logs no
    // second warning.
    vos::ReadSettings();
    vx::ServerAddress = 2;
    vos::WriteSettings();
    EXPECT_EQ(vos::IniFile(vx::IniFileName).ReadInteger("Communication", "ServerAddress", 0), 2);
    EXPECT_EQ(SettingsLog::Count("is write-protected"), 1);
}

TEST_F(SettingsTest, ReadingLogsTheFileRead)
{
    PutIni("[Main]\n");
    vos::ReadSettings();
    ASSERT_FALSE(notes.empty());
    // After a successful read the last note is a Log note naming the file read.
    EXPECT_EQ(notes.back(), std::make_pair(Note::Log, "Settings read from " + vx::IniFileName));
}

TEST(SettingsPath, BesideTheProgramWhenWritableElseTheUserConfigDirectory)
{
    struct Case {
        const char* programDir;
        bool writable;
        const char* xdg;
        const char* home;
        const char* expected;
    };
    // A writable program folder is used directly. Otherwise an absolute XDG value is used, then
    // the home folder's .config, each with a VornOPCServer subfolder. An empty or relative XDG
    // value is ignored. With neither XDG nor home, the program folder is used even though it is
    // not writable.
    const Case cases[] = {
        {"/opt/vorn/bin", true, "/home/op/.xdg", "/home/op", "/opt/vorn/bin/VornOPCServer.ini"},
        {"/usr/bin", false, "/home/op/.xdg", "/home/op", "/home/op/.xdg/VornOPCServer/VornOPCServer.ini"},
        {"/usr/bin", false, "", "/home/op", "/home/op/.config/VornOPCServer/VornOPCServer.ini"},
        {"/usr/bin", false, "relative/xdg", "/home/op", "/home/op/.config/VornOPCServer/VornOPCServer.ini"},
        {"/usr/bin", false, "", "", "/usr/bin/VornOPCServer.ini"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vos::DefaultSettingsPath(c.programDir, c.writable, c.xdg, c.home), c.expected)
            << c.programDir << " " << c.writable << " '" << c.xdg << "' '" << c.home << "'";
}

TEST(SettingsPath, CommandLineOptionOverrides)
{
    const auto cwd = fs::current_path();
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    // Both the separate and the = form work. A relative path is made absolute against the current
    // folder, and ".." is folded by text. The last --settings wins, and other arguments are
    // skipped along with their values.
    const Case cases[] = {
        {{"VornOPCServer", "--settings", "/etc/vorn/a.ini"}, "/etc/vorn/a.ini"},
        {{"VornOPCServer", "--settings=/etc/vorn/b.ini"}, "/etc/vorn/b.ini"},
        {{"VornOPCServer", "--settings", "rel/c.ini"}, (cwd / "rel/c.ini").string()},
        {{"VornOPCServer", "--settings", "/a.ini", "-Embedding", "--settings=/b.ini"}, "/b.ini"},
        {{"VornOPCServer", "--quit-after", "100", "--settings", "/x/../d.ini"}, "/d.ini"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vos::SettingsFilePath(c.args), c.expected) << c.args.back();

    // A missing or empty value is a usage error, not a fall back to the default path.
    const std::vector<std::string> bad[] = {
        {"VornOPCServer", "--settings"},
        {"VornOPCServer", "--settings="},
        {"VornOPCServer", "--settings", ""},
    };
    for (const auto& args : bad)
        EXPECT_THROW(vos::SettingsFilePath(args), std::invalid_argument) << args.back();

    // An option that only begins with --settings is not taken for it, so the default path is used.
    const auto fallback = vos::SettingsFilePath({"VornOPCServer", "--settingsfile", "/x.ini"});
    EXPECT_TRUE(fallback.ends_with("/VornOPCServer.ini")) << fallback;
}

// A mistyped --settings must not start a server on the defaults; the default file may be
// missing (a first start creates it).
TEST(SettingsPath, NamedSettingsFileMustExist)
{
    QTemporaryDir dir;
    const std::string there = dir.filePath("there.ini").toStdString();
    // Creates the file empty; an empty file is enough to pass the check.
    std::ofstream(there).flush();
    const std::string gone = dir.filePath("gone.ini").toStdString();

    // Without --settings nothing is checked, since the default file may be created at the first
    // start.
    EXPECT_NO_THROW(vos::RequireNamedSettingsFile({"VornOPCServer"}));
    EXPECT_NO_THROW(vos::RequireNamedSettingsFile({"VornOPCServer", "--settings", there}));
    try {
        // The = form with a missing file fails even when other arguments follow it.
        vos::RequireNamedSettingsFile({"VornOPCServer", "--settings=" + gone, "-Embedding"});
        ADD_FAILURE() << "a missing settings file was accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "Settings file " + gone +
                                             " named by --settings does not exist. Correct the path, or create the "
                                             "file (it may be empty) to start on the default settings");
    }
    // The last one given counts, as for the path itself.
    EXPECT_THROW(vos::RequireNamedSettingsFile({"VornOPCServer", "--settings", there, "--settings", gone}),
                 std::invalid_argument);
    // The last option names an existing file, so the missing one before it is not checked.
    EXPECT_NO_THROW(vos::RequireNamedSettingsFile({"VornOPCServer", "--settings", gone, "--settings", there}));
    // The check only looks for the file and never creates it.
    EXPECT_FALSE(fs::exists(gone));
}

}  // namespace
