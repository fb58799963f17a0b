// The main window's menus, actions and captions: the menu tree in both languages, each item's
// command, the enabling of the two views, the two keys, and a change of language that renames
// every caption without counting as an edit.
#include "app/main_menu.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/dlg_about.h"
#include "app/dlg_settings.h"
#include "editor/config_model.h"
#include "editor/frm_config.h"
#include "editor/frm_config_pages.h"
#include "editor/frm_runtime.h"
#include "editor/widgets/control_props.h"
#include "tests/app/main_fixture.h"

namespace {

using vos::TConfigNode;

// A station with a folder, two variables (one simulated), and a titled file.
constexpr char kPlant[] =
    "server\n"
    "  station Name=PLC1 ConnectionType=0 ComPort=1 Parity=1 BusAddress=1\n"
    "    folder Name=Inputs\n"
    "      variable Name=Level VarType=5 Zone=3 Address=10\n"
    "    variable Name=Speed VarType=5 Zone=3 Address=12 Simulated=1 SimulationType=1\n";

class MainMenu : public apptest::MainFixture {
protected:
    // The fixture's answer object is detached before the base teardown runs, so the server's file
    // commands hold no pointer to it while the server goes away. The check matters because the
    // save test resets the server itself at the end of each case, and the server is then null
    // here.
    void TearDown() override
    {
        if (server)
            server->FileCommands().SetUi(nullptr);
        apptest::MainFixture::TearDown();
    }

    // Started on the plant in English, the file dialogs answered by files.
    void Start(const std::string& extraSettings = "")
    {
        // Any extra settings text, such as "FlatListView=0\n", is passed on with the plant. The
        // file dialogs are then routed to the fixture's answer object, which records each request
        // and answers Save as with its saveAs path.
        StartOnConfig(kPlant, extraSettings);
        server->FileCommands().SetUi(&files);
        // An ASSERT in a helper only leaves this helper, so a test whose window has no menu goes
        // on and fails at its first use of Menu().
        ASSERT_NE(window->MainMenu(), nullptr);
    }

    // Dereferenced without a check, so it is only usable after Start on a window that is not
    // headless.
    vos::TMainMenu& Menu() const { return *vos::MainMenuOf(*window); }
    // EXPECT rather than ASSERT lets the helper return a value. A missing item is reported by its
    // name and comes back as null.
    QAction* Item(const char* name) const
    {
        QAction* item = Menu().Item(name);
        EXPECT_NE(item, nullptr) << name;
        return item;
    }
    vos::TFrm_Config& Editor() const { return *window->Frm_Config(); }
    TConfigNode* Node(const std::string& name) const
    {
        // The kind nkAny lets a station, folder or variable match alike, so one helper finds
        // "PLC1", "Inputs" and "Speed".
        TConfigNode* node = server->Editor().FindNodeByName(name, true, nullptr, vos::nkAny);
        EXPECT_NE(node, nullptr) << name;
        return node;
    }
    void Select(const std::string& name) { Editor().SelectTreeNode(Node(name)); }
    int NodeCount() const { return server->Editor().Tree().NodeCount(); }
    bool ConfigInFront() const { return window->ConfigInFront(); }

    // The items of the Edit and View menus that the view commands switch, with their state.
    std::map<std::string, bool> SwitchedItems() const
    {
        // The fourteen Edit, View and File items that the view switch turns on or off. A map keyed
        // by name lets whole states be compared at once, whatever their order.
        std::map<std::string, bool> state;
        for (const char* name : {"mnu_NewDevice", "mnu_NewModem", "mnu_NewItem", "mnu_NewBranch", "mnu_Import",
                                 "mnu_Cut", "mnu_Copy", "mnu_Paste", "mnu_Duplicate", "mnu_Delete", "mnu_ViewConfig",
                                 "mnu_ViewRuntime", "mnu_FileSave", "mnu_FileSaveAs"})
            state[name] = Item(name)->isEnabled();
        return state;
    }
    std::map<std::string, bool> KeyActions() const
    {
        std::map<std::string, bool> state;
        // The five actions behind the keys and the new-object items, read from the action list
        // rather than from the menu items.
        for (const char* name : {"Ac_NewObject", "Ac_SaveConfig", "Ac_Duplicate", "Ac_Delete", "Ac_Import"})
            state[name] = Menu().Action(name)->isEnabled();
        return state;
    }

    // The window active, as the user's keys need it.
    void Activate()
    {
        // The window's shortcuts only fire while the window is active. Focus on the editor tree
        // gives the simulated key presses a target inside it.
        window->activateWindow();
        QApplication::setActiveWindow(window.get());
        window->Frm_Config()->VST_Tree()->setFocus();
    }

    // Shared by every test of the fixture. Its requests list grows with each Save as dialog, so
    // tests clear it or count from empty.
    apptest::FileDialogAnswer files;
};

// --- The menu tree ---

struct ItemRow {
    // A "-" row is matched against a separator, and its captions and tag are not checked.
    const char* name;  // "-": a separator
    const char* english;
    const char* czech;
    // The value expected in the action's data(). It is 0 for every item except the four New items
    // of Edit, whose tags pick the kind that the create test checks.
    int tag;
};
// One pull-down menu: the name of its title action, the name of the toolbar button that opens it,
// its two captions and its items in menu order.
struct SubMenuRow {
    const char* name;
    const char* button;
    const char* english;
    const char* czech;
    std::vector<ItemRow> items;
};

// Five menus in the order of the top menu's actions. Each item list is in the exact order of that
// menu's actions, separators included.
const std::vector<SubMenuRow> kTree = {
    {"mnu_File", "TBtn_File", "File", "Soubor",
     {{"mnu_FileNew", "New", "Nový", 0},
      {"mnu_FileOpen", "Open...", "Otevřít...", 0},
      {"mnu_FileSave", "Save (F2)", "Uložit (F2)", 0},
      {"mnu_FileSaveAs", "Save as...", "Uložit jako ...", 0},
      {"-", "", "", 0},
      {"mnu_FileHide", "Hide", "Skrýt", 0},
      {"mnu_FileShutdown", "Shutdown", "Ukončit", 0}}},
    {"mnu_Register", "TBtn_Register", "Registration", "Registrace",
     {{"mnu_RegisterConfig", "Register configuration", "Registrovat konfiguraci", 0},
      {"-", "", "", 0},
      {"mnu_RegisterServer", "Register server", "Registrovat server", 0},
      {"mnu_UnregisterServer", "Unregister server", "Odregistrovat server", 0}}},
    {"mnu_Edit", "TBtn_Edit", "Edit", "Editace",
     {{"mnu_NewDevice", "New device", "Nová stanice", 10},
      {"mnu_NewModem", "New modem", "Nový modem", 40},
      {"mnu_NewItem", "New item", "Nová proměnná", 20},
      {"mnu_NewBranch", "New branch", "Nová složka", 30},
      {"mnu_Import", "Import", "Importovat", 0},
      {"-", "", "", 0},
      {"mnu_Cut", "Cut", "Vyjmout", 0},
      {"mnu_Copy", "Copy", "Kopírovat", 0},
      {"mnu_Paste", "Paste", "Vložit", 0},
      {"mnu_Duplicate", "Duplicate (Ctrl+D)", "Duplikovat (Ctrl+D)", 0},
      {"mnu_Delete", "Delete (Del)", "Smazat (Del)", 0}}},
    {"mnu_View", "TBtn_View", "View", "Zobrazit",
     {{"mnu_ViewConfig", "Configuration", "Konfiguraci", 0},
      {"mnu_ViewRuntime", "Runtime", "Runtime", 0},
      {"-", "", "", 0},
      {"mnu_ViewSettings", "Settings...", "Nastavení...", 0}}},
    {"mnu_Help", "TBtn_Help", "Help", "Nápověda", {{"mnu_About", "About...", "O aplikaci...", 0}}},
};

TEST_F(MainMenu, TheTreeHasEveryItemInOrderWithItsCaptionInBothLanguages)
{
    Start();
    auto* bar = window->findChild<QToolBar*>("ToolBar_Main");
    ASSERT_NE(bar, nullptr);
    // The toolbar stands in for a menu bar, as the window's menu widget.
    EXPECT_EQ(window->menuWidget(), bar);
    EXPECT_FALSE(bar->isMovable());
    QMenu* top = Menu().PMnu_Main();
    ASSERT_EQ(top->objectName(), "PMnu_Main");
    // One top action per row of the tree, so the index s below addresses both alike.
    ASSERT_EQ(top->actions().size(), static_cast<qsizetype>(kTree.size()));

    for (const bool english : {true, false}) {
        // Language 1 is English and 0 is Czech. The loop leaves the language at Czech.
        vx::Language = english ? 1 : 0;
        window->ApplyLanguage();
        for (std::size_t s = 0; s < kTree.size(); ++s) {
            const SubMenuRow& row = kTree[s];
            SCOPED_TRACE(row.name);
            QAction* title = top->actions()[static_cast<qsizetype>(s)];
            EXPECT_EQ(title->objectName(), row.name);
            EXPECT_EQ(title->text(), QString::fromUtf8(english ? row.english : row.czech));
            QToolButton* button = Menu().Button(row.button);
            ASSERT_NE(button, nullptr);
            // Only the button caption carries the "&" mnemonic prefix; the title action's text has
            // none.
            EXPECT_EQ(button->text(), "&" + QString::fromUtf8(english ? row.english : row.czech));
            EXPECT_EQ(button->menu(), title->menu());
            EXPECT_EQ(button->popupMode(), QToolButton::InstantPopup);
            EXPECT_EQ(button->height(), 21);
            // The toolbar holds exactly one action per menu button.
            EXPECT_EQ(bar->actions().size(), static_cast<qsizetype>(kTree.size()));

            const QList<QAction*> items = title->menu()->actions();
            ASSERT_EQ(items.size(), static_cast<qsizetype>(row.items.size()));
            for (std::size_t i = 0; i < row.items.size(); ++i) {
                const ItemRow& item = row.items[i];
                QAction* action = items[static_cast<qsizetype>(i)];
                if (std::string(item.name) == "-") {
                    EXPECT_TRUE(action->isSeparator()) << i;
                    continue;
                }
                EXPECT_EQ(action->objectName(), item.name);
                EXPECT_EQ(action->text(), QString::fromUtf8(english ? item.english : item.czech)) << item.name;
                EXPECT_EQ(action->data().toInt(), item.tag) << item.name;
                // The keys are the actions'; an item only names its key.
                EXPECT_TRUE(action->shortcut().isEmpty()) << item.name;
                EXPECT_FALSE(action->icon().isNull()) << item.name;
            }
        }
    }
}

TEST_F(MainMenu, TheActionListHasEighteenActionsAndOnlyTwoKeysReachTheWindow)
{
    Start();
    const std::vector<std::string> expected = {
        "Ac_ShutDownServer", "Ac_RegisterServer", "Ac_UnregisterServer", "Ac_HideServer", "Ac_LoadConfig",
        "Ac_SaveConfig",     "Ac_ViewConfig",     "Ac_ViewRuntime",      "Ac_ViewSettings", "Ac_About",
        "Ac_NewObject",      "Ac_Import",         "Ac_Duplicate",        "Ac_Delete",       "Ac_Cut",
        "Ac_Copy",           "Ac_Paste",          "Ac_NewConfig"};
    std::vector<std::string> names;
    // Children are listed in the order they were created, so the comparison checks the action
    // list's order as well as its content.
    for (const QObject* child : Menu().ActionList1()->children())
        names.push_back(child->objectName().toStdString());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(Menu().ActionList1()->objectName(), "ActionList1");

    std::map<std::string, QKeySequence> keys;
    // Every action of the window goes into the map, so equality also proves that no action other
    // than these two is attached to the window.
    for (const QAction* action : window->actions())
        keys[action->objectName().toStdString()] = action->shortcut();
    EXPECT_EQ(keys, (std::map<std::string, QKeySequence>{{"Ac_SaveConfig", QKeySequence(Qt::Key_F2)},
                                                         {"Ac_Duplicate", QKeySequence(Qt::CTRL | Qt::Key_D)}}));
}

TEST_F(MainMenu, HeadlessHasNoMenus)
{
    // Set before StartOnConfig so the window is built without menus and without a toolbar.
    headless = true;
    StartOnConfig(kPlant);
    EXPECT_EQ(window->MainMenu(), nullptr);
    EXPECT_EQ(window->findChild<QToolBar*>("ToolBar_Main"), nullptr);
    // The commands find no editor and do nothing.
    window->Ac_SaveConfigExecute();
    window->Ac_ViewRuntimeExecute();
    window->Ac_DuplicateExecute();
    EXPECT_EQ(server->Editor().Modified(), false);
}

// --- The commands ---

TEST_F(MainMenu, NewObjectItemsCreateTheKindTheirTagSays)
{
    struct Case {
        const char* item;
        const char* selected;
        vos::TConfigNodeKind kind;
    };
    // Each tag maps to a kind. A new variable is made with the folder "Inputs" selected; the other
    // three are made from the station.
    const Case cases[] = {
        {"mnu_NewDevice", "PLC1", vos::nkStation},
        {"mnu_NewModem", "PLC1", vos::nkModem},
        {"mnu_NewItem", "Inputs", vos::nkVariable},
        {"mnu_NewBranch", "PLC1", vos::nkFolder},
    };
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        Select(c.selected);
        const int before = NodeCount();
        Item(c.item)->trigger();
        // At least one new node, not exactly one, so a creation that adds more nodes still passes.
        ASSERT_GE(NodeCount(), before + 1);
        const auto selected = Editor().SelectedTreeNodes();
        // The fresh node becomes the editor's only selection, which is how its kind is read.
        ASSERT_EQ(selected.size(), 1u);
        EXPECT_EQ(selected.front()->Rec().Kind, c.kind);
    }
    // The action itself carries no tag and creates nothing.
    const int before = NodeCount();
    // Triggered directly, the action has no data, and so no kind to create.
    Menu().Action("Ac_NewObject")->trigger();
    EXPECT_EQ(NodeCount(), before);
}

TEST_F(MainMenu, SaveAsksForANameOnlyWhenUntitledWhileSaveAsAlwaysAsks)
{
    struct Case {
        bool titled;
        const char* item;
        bool asked;
    };
    const Case cases[] = {
        {true, "mnu_FileSave", false},
        {true, "mnu_FileSaveAs", true},
        {false, "mnu_FileSave", true},
        {false, "mnu_FileSaveAs", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.item) + (c.titled ? " titled" : " untitled"));
        // The titled case starts on the plant's file. The untitled case starts from an empty
        // configuration with no file name, so its save must ask for one.
        if (c.titled)
            Start();
        else {
            StartOnConfig("");
            server->FileCommands().SetUi(&files);
        }
        // The answer object outlives each case, so earlier requests are dropped first.
        files.requests.clear();
        // The path the Save as dialog answers with, which becomes the file name whenever a name is
        // asked for.
        files.saveAs = PathOf("Other.cfg");
        // An added station makes the configuration modified, giving the save something to write.
        Editor().NewObjectExecute(vos::ntStation);
        ASSERT_TRUE(server->Editor().Modified());
        Item(c.item)->trigger();
        EXPECT_EQ(files.requests.size(), c.asked ? 1u : 0u);
        // Either way the save clears the modified flag.
        EXPECT_FALSE(server->Editor().Modified());
        EXPECT_EQ(vx::CfgFileName, c.asked ? PathOf("Other.cfg") : PathOf("Plant.cfg"));
        // Each case tears down its own window and server so the next case can start fresh. The
        // file UI is detached first, and FormDestroy runs before the window is released.
        server->FileCommands().SetUi(nullptr);
        window->FormDestroy();
        window.reset();
        server.reset();
    }
}

TEST_F(MainMenu, RegistrationItemsRegisterTheConfigurationAndTheServer)
{
    Start();
    Editor().NewObjectExecute(vos::ntStation);
    // Adding the station leaves a registration pending, and that is what enables Register
    // configuration.
    ASSERT_TRUE(server->Editor().RegisterPending());
    EXPECT_TRUE(Item("mnu_RegisterConfig")->isEnabled());
    Item("mnu_RegisterConfig")->trigger();
    EXPECT_FALSE(server->Editor().RegisterPending());
    // Once nothing is pending, the item turns itself off.
    EXPECT_FALSE(Item("mnu_RegisterConfig")->isEnabled());

    // Only the two messages of the server commands are kept, in the order they are shown.
    dialogs.clear();
    Item("mnu_UnregisterServer")->trigger();
    EXPECT_FALSE(vos::IsRegistered);
    Item("mnu_RegisterServer")->trigger();
    EXPECT_TRUE(vos::IsRegistered);
    EXPECT_EQ(dialogs, (std::vector<std::string>{"Server was succesfully unregistered.",
                                                 "Server was succefully registered."}));
}

TEST_F(MainMenu, DialogsAreShownModallyWithTheirCaptions)
{
    Start();
    std::vector<std::pair<std::string, std::string>> shown;  // class, title
    // The started window is discarded and rebuilt with a dialog seam. The settings file name is
    // reset so the file written below is the one read.
    window.reset();
    server.reset();
    vx::IniFileName.clear();
    // A window whose dialogs are recorded, not run.
    auto seams = Seams();
    // Each dialog is recorded by its class and title instead of being run, so the test neither
    // blocks nor changes any setting.
    seams.RunDialog = [&](QDialog& dialog) {
        shown.emplace_back(dialog.metaObject()->className(), dialog.windowTitle().toStdString());
    };
    // Language=1 starts the window in English, and IsRegistered=1 marks the server as registered.
    apptest::Put(PathOf("VornOPCServer.ini"), "[Main]\nLanguage=1\nIsRegistered=1\n");
    vx::IniFileName = PathOf("VornOPCServer.ini");
    server = std::make_unique<vos::TServerStart>();
    window = std::make_unique<vos::TF_Main>(*server, false, seams);
    window->FormCreate();
    Item("mnu_ViewSettings")->trigger();
    Item("mnu_About")->trigger();
    // Set without ApplyLanguage. The About title still comes out in Czech, so the dialog takes its
    // caption from the language when it is opened.
    vx::Language = 0;
    Item("mnu_About")->trigger();
    EXPECT_EQ(shown, (std::vector<std::pair<std::string, std::string>>{
                         {"vos::TDlg_Settings", "Settings"},
                         {"vos::TDlg_About", "About Vorn OPC Server"},
                         {"vos::TDlg_About", "O aplikaci Vorn OPC Server"}}));
}

TEST_F(MainMenu, FileItemsOpenHideAndShutDown)
{
    Start();
    // Open asks for the file; cancelled, the configuration stays.
    struct OpenAnswer final : vos::TConfigFileUi {
        // Answering with no file is a cancelled Open, so the configuration must stay as it is.
        std::optional<std::string> OpenFileDialog(const vos::TFileDialogRequest& request) override
        {
            requests.push_back(request);
            return std::nullopt;
        }
        std::vector<vos::TFileDialogRequest> requests;
    } open;
    server->FileCommands().SetUi(&open);
    const int nodes = NodeCount();
    Item("mnu_FileOpen")->trigger();
    EXPECT_EQ(open.requests.size(), 1u);
    EXPECT_EQ(NodeCount(), nodes);
    // New empties the tree down to the server node.
    Item("mnu_FileNew")->trigger();
    EXPECT_EQ(NodeCount(), 1);
    // The fixture's answer object is restored for the rest of the test and for teardown.
    server->FileCommands().SetUi(&files);

    Item("mnu_FileHide")->trigger();
    // Hide only hides the window and does not end the server.
    EXPECT_FALSE(window->isVisible());
    Item("mnu_FileShutdown")->trigger();
    // ends is the fixture's count of shutdowns, and one Shutdown adds one.
    EXPECT_EQ(ends, 1);
}

// --- The two views ---

TEST_F(MainMenu, ViewSwitchesEnableByTheirListsAndBackByTheFocusedNode)
{
    Start();
    // At start: the editor in front, View > Configuration off.
    EXPECT_TRUE(ConfigInFront());
    EXPECT_FALSE(Item("mnu_ViewConfig")->isEnabled());
    EXPECT_TRUE(Item("mnu_ViewRuntime")->isEnabled());

    // The server takes no duplicate, a station no paste, a variable no child of its own.
    for (TConfigNode* focused : {Node("Speed"), Node("PLC1"), server->Editor().Tree().First()}) {
        SCOPED_TRACE(focused->Rec().Name);
        Editor().SelectTreeNode(focused);
        // The editor's state for this node, which must come back once the editor is in front
        // again.
        const std::map<std::string, bool> inEditor = SwitchedItems();
        // The items follow the editor's buttons.
        const std::pair<const char*, const char*> follow[] = {
            {"mnu_NewItem", "TBtn_NewVariable"}, {"mnu_NewBranch", "TBtn_NewFolder"}, {"mnu_Import", "TBtn_Import"},
            {"mnu_Cut", "TBtn_Cut"},             {"mnu_Copy", "TBtn_Copy"},           {"mnu_Paste", "TBtn_Paste"},
            {"mnu_Duplicate", "TBtn_Duplicate"}, {"mnu_Delete", "TBtn_Delete"}};
        // Each Edit item has the same state as the editor's matching toolbar button.
        for (const auto& [item, button] : follow)
            EXPECT_EQ(inEditor.at(item), Editor().findChild<QToolButton*>(button)->isEnabled()) << item;
        // New device stays on for all three nodes.
        EXPECT_TRUE(inEditor.at("mnu_NewDevice"));

        Item("mnu_ViewRuntime")->trigger();
        EXPECT_FALSE(ConfigInFront());
        std::map<std::string, bool> expected = inEditor;
        // In the runtime view these seven are forced off, and View > Configuration comes on. Cut,
        // Copy, Paste, Save and Save as keep the editor's state.
        for (const char* name : {"mnu_NewDevice", "mnu_NewItem", "mnu_NewBranch", "mnu_Import", "mnu_Duplicate",
                                 "mnu_Delete", "mnu_ViewRuntime"})
            expected[name] = false;
        expected["mnu_ViewConfig"] = true;
        EXPECT_EQ(SwitchedItems(), expected);
        // Every key action goes off too, so the keys cannot edit a hidden configuration.
        for (const auto& [name, enabled] : KeyActions())
            EXPECT_FALSE(enabled) << name;

        Item("mnu_ViewConfig")->trigger();
        EXPECT_TRUE(ConfigInFront());
        // Switching back restores exactly the state taken in the editor.
        EXPECT_EQ(SwitchedItems(), inEditor);
        for (const auto& [name, enabled] : KeyActions())
            EXPECT_TRUE(enabled) << name;
    }
    // The loop ends on the server node, which takes no duplicate. Selecting the variable then
    // turns Duplicate on.
    EXPECT_FALSE(Item("mnu_Duplicate")->isEnabled());
    Select("Speed");
    EXPECT_TRUE(Item("mnu_Duplicate")->isEnabled());

    // Back while the editor shows nothing anew (a command holds its update lock): the items
    // come back as the editor last set them.
    Item("mnu_ViewRuntime")->trigger();
    {
        // While the scope holds the editor's update lock, the editor refreshes nothing. The items
        // must therefore come back from the state the editor set last, when Speed was selected.
        vos::TUpdateLockScope lock(server->Editor());
        Item("mnu_ViewConfig")->trigger();
    }
    EXPECT_TRUE(Item("mnu_Duplicate")->isEnabled());
    EXPECT_TRUE(Item("mnu_NewDevice")->isEnabled());

    // The editor's own runtime button runs the same command.
    Editor().findChild<QToolButton*>("TBtn_ViewRuntime")->click();
    EXPECT_FALSE(ConfigInFront());
    EXPECT_FALSE(Item("mnu_Delete")->isEnabled());
    EXPECT_TRUE(Item("mnu_ViewConfig")->isEnabled());
}

TEST_F(MainMenu, AFileCommandInTheRuntimeViewKeepsTheEditItemsOff)
{
    Start();
    // The runtime view comes to the front before the file command runs.
    Item("mnu_ViewRuntime")->trigger();
    // New selects the fresh server node in the hidden editor, which enables New device there.
    Item("mnu_FileNew")->trigger();
    ASSERT_EQ(NodeCount(), 1);
    EXPECT_FALSE(ConfigInFront());
    // The hidden editor enabled New device for the server node, but the runtime view keeps the
    // item off.
    EXPECT_FALSE(Item("mnu_NewDevice")->isEnabled());
    EXPECT_FALSE(Item("mnu_Delete")->isEnabled());
    Item("mnu_ViewConfig")->trigger();
    // Once the editor is in front, its state for the server node applies.
    EXPECT_TRUE(Item("mnu_NewDevice")->isEnabled());
}

TEST_F(MainMenu, TheKeysWorkOnlyInTheEditorViewWhileTheSaveItemsAlwaysDo)
{
    Start();
    Activate();
    Select("Speed");
    auto* tree = Editor().VST_Tree();

    // In the editor: Ctrl+D duplicates the variable, F2 saves.
    const int nodes = NodeCount();
    // The keys go to the editor tree, whose window is active and which has Speed selected.
    QTest::keyClick(tree, Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(NodeCount(), nodes + 1);
    ASSERT_TRUE(server->Editor().Modified());
    QTest::keyClick(tree, Qt::Key_F2);
    EXPECT_FALSE(server->Editor().Modified());
    // The plant is titled, so F2 saves without a dialog.
    EXPECT_TRUE(files.requests.empty());

    // In the runtime view neither key does anything.
    Editor().NewObjectExecute(vos::ntStation);
    Item("mnu_ViewRuntime")->trigger();
    const int edited = NodeCount();
    // With the key actions off, neither key reaches any command from the runtime tree.
    QTest::keyClick(window->Frm_Runtime()->VST_RTree, Qt::Key_D, Qt::ControlModifier);
    QTest::keyClick(window->Frm_Runtime()->VST_RTree, Qt::Key_F2);
    EXPECT_EQ(NodeCount(), edited);
    EXPECT_TRUE(server->Editor().Modified());

    // File > Save and File > Save as still work there.
    Item("mnu_FileSave")->trigger();
    EXPECT_FALSE(server->Editor().Modified());
    EXPECT_TRUE(files.requests.empty());
    // Save as asks even though the file is titled, and it takes on the answered path.
    files.saveAs = PathOf("Copy.cfg");
    Item("mnu_FileSaveAs")->trigger();
    EXPECT_EQ(files.requests.size(), 1u);
    EXPECT_EQ(vx::CfgFileName, PathOf("Copy.cfg"));
}

TEST_F(MainMenu, TheViewsCopyNoCellTextOnTheCopyKeys)
{
    Start();
    Activate();
    Select("Speed");
    QClipboard* clipboard = QGuiApplication::clipboard();
    // A marker text that any copy by Ctrl+C would replace.
    clipboard->setText(QStringLiteral("left alone"));
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(Editor().VST_Tree()),
                                    static_cast<QAbstractItemView*>(Editor().VST_List()),
                                    static_cast<QAbstractItemView*>(window->Frm_Runtime()->VST_RTree)}) {
        // Each view gets a current cell, so a view that copied its cell text would have something
        // to copy.
        view->setCurrentIndex(view->model()->index(0, 0));
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(clipboard->text(), "left alone") << view->objectName().toStdString();
    }
}

// --- A change of language ---

// Every caption of the window: texts, hints, items, tab and column titles, by object.
std::map<std::string, std::string> Captions(const QWidget& window)
{
    // Keys are the object name and the kind of text, such as "mnu_FileSave/text" or
    // "CB_StParity/item1".
    std::map<std::string, std::string> texts;
    auto put = [&](const QObject* object, const std::string& what, const QString& text) {
        // Empty texts are left out. A caption that is empty in only one language therefore shows
        // up as a difference in the maps' sizes.
        if (!text.isEmpty())
            texts[object->objectName().toStdString() + "/" + what] = text.toStdString();
    };
    // Unnamed actions and widgets are skipped, since the key could not tell them apart.
    for (const QAction* action : window.findChildren<QAction*>())
        if (!action->objectName().isEmpty())
            put(action, "text", action->text());
    for (const QWidget* w : window.findChildren<QWidget*>()) {
        if (w->objectName().isEmpty())
            continue;
        put(w, "hint", w->toolTip());
        if (auto* label = qobject_cast<const QLabel*>(w))
            put(w, "text", label->text());
        if (auto* button = qobject_cast<const QAbstractButton*>(w))
            put(w, "text", button->text());
        if (auto* box = qobject_cast<const QGroupBox*>(w))
            put(w, "title", box->title());
        if (auto* combo = qobject_cast<const QComboBox*>(w))
            for (int i = 0; i < combo->count(); ++i)
                put(w, "item" + std::to_string(i), combo->itemText(i));
        if (auto* tabs = qobject_cast<const QTabWidget*>(w))
            for (int i = 0; i < tabs->count(); ++i)
                put(w, "tab" + std::to_string(i), tabs->tabText(i));
        // Only tree views with a model are read. Their horizontal header titles give the column
        // captions.
        if (auto* view = qobject_cast<const QTreeView*>(w); view && view->model())
            for (int c = 0; c < view->model()->columnCount(); ++c)
                put(w, "column" + std::to_string(c), view->model()->headerData(c, Qt::Horizontal).toString());
    }
    return texts;
}

TEST_F(MainMenu, TheSettingsDialogsLanguageRenamesEveryCaptionAndEditsNothing)
{
    Start();
    // Rebuilt with a seam that confirms the settings dialog, so the language can be changed the
    // way the user would change it.
    window.reset();
    server.reset();
    // The window again, its settings dialog confirmed with the language the test says.
    int language = 0;
    auto seams = Seams();
    // Each settings dialog gets its language combo set to the test's language and is confirmed
    // with OK, in place of being run.
    seams.RunDialog = [&](QDialog& dialog) {
        auto& settings = dynamic_cast<vos::TDlg_Settings&>(dialog);
        settings.CB_Language->setCurrentIndex(language);
        settings.Btn_OKClick();
    };
    server = std::make_unique<vos::TServerStart>();
    window = std::make_unique<vos::TF_Main>(*server, false, seams);
    window->FormCreate();
    window->ShowMainWindow();
    server->FileCommands().SetUi(&files);

    // The station's parity "odd" shows; the list shows the station's contents.
    Select("PLC1");
    auto* parity = Editor().findChild<QComboBox*>("CB_StParity");
    auto* simulation = Editor().findChild<QComboBox*>("CB_VarSimulationType");
    // The plant gives the station Parity=1, which is index 1 of the parity list.
    ASSERT_EQ(parity->currentIndex(), 1);
    const QString englishStatus = Editor().StatusText();
    // The station holds one folder and one variable, which makes two items.
    EXPECT_EQ(englishStatus, "Items count:2");
    // Then the simulated variable, its type "random" on its page; the station's page keeps its parity.
    Select("Speed");
    // Speed has SimulationType=1, so index 1 is shown on the variable's page.
    ASSERT_EQ(simulation->currentIndex(), 1);
    ASSERT_EQ(parity->currentIndex(), 1);
    // Taken with both the station's page and the variable's page filled, so their list items are
    // among the captions.
    const auto english = Captions(*window);

    language = 0;
    // Runs the settings command through the seam, which picks Czech and confirms.
    window->Ac_ViewSettingsExecute();
    ASSERT_EQ(vx::Language, 0);
    const auto czech = Captions(*window);

    // Spot checks of each kind of caption.
    const std::pair<const char*, const char*> spots[] = {
        {"mnu_FileSave/text", "Uložit (F2)"},
        {"TBtn_Edit/text", "&Editace"},
        {"TBtn_Save/hint", "Uložit"},
        {"CB_StParity/item1", "lichá"},
        {"CB_VarSimulationType/item1", "Náhodná hodnota"},
        {"VST_Tree/column0", "Jméno"},
        {"PMnu_EditItemValue/text", "Změnit hodnotu"},
        {"PMnTree_Duplicate/text", "Duplikovat"},
    };
    // Each spot must exist in both languages. The Czech text must match, and the English text must
    // differ from it.
    for (const auto& [key, text] : spots) {
        ASSERT_TRUE(czech.contains(key) && english.contains(key)) << key;
        EXPECT_EQ(czech.at(key), text) << key;
        EXPECT_NE(english.at(key), text) << key;
    }
    // Every other caption changed: what stays is fixed, or the same in both languages.
    const std::set<std::string> same = {
        "CB_StConType/item3", "L_Modem/text", "L_Server/text", "L_StTimeout/text", "L_StStandByTimeout/text",
        "PMnTree_Expand/text", "PMnTree_Colapse/text", "SB_ConfigTree_Panel0/text", "TBtn_ViewRuntime/hint",
        "TBtn_ViewRuntime/text", "mnu_ViewRuntime/text", "VST_RTree/column3"};
    // Names of types, zones, ports and speeds.
    const std::vector<std::string> sameLists = {"CB_StType/",    "CB_VarDataZone/", "CB_VarInstrType/", "CB_VarType/",
                                                "CB_StComNum/",  "CB_ModComNum/",   "CB_StComSpeed/",  "CB_StStandByComNum/",
                                                "CB_StStandByComSpeed/"};
    std::vector<std::string> unchanged;
    for (const auto& [key, text] : english) {
        const bool listed = std::any_of(sameLists.begin(), sameLists.end(), [&](const std::string& list) {
            return key.starts_with(list);
        });
        // Keys that the Czech map lacks are not reported here. The size check below is what
        // catches them.
        if (!same.contains(key) && !listed && czech.contains(key) && czech.at(key) == text)
            unchanged.push_back(key + "=" + text);
    }
    EXPECT_TRUE(unchanged.empty()) << ::testing::PrintToString(unchanged);
    EXPECT_EQ(czech.size(), english.size());

    // The selections stay; nothing counts as an edit.
    EXPECT_EQ(parity->currentIndex(), 1);
    EXPECT_EQ(simulation->currentIndex(), 1);
    EXPECT_EQ(Editor().SelectedTreeNodes(), std::vector<TConfigNode*>{Node("Speed")});
    EXPECT_FALSE(server->Editor().Modified());
    EXPECT_FALSE(server->Editor().RegisterPending());
    EXPECT_TRUE(server->Editor().ChangeList().empty());
    // No control's changed flag was set by the new captions.
    for (int i = 0; i < vos::ControlPropsList->Count(); ++i)
        EXPECT_FALSE(vos::ControlPropsList->Items(i).Changed)
            << vos::ControlPropsList->Items(i).Control->objectName().toStdString();

    // Back to English: every caption is as it was, with one "&" and one ":" each.
    language = 1;
    window->Ac_ViewSettingsExecute();
    EXPECT_EQ(Captions(*window), english);
    // The status text depends on the selection, so the station is selected again before the text
    // is compared with the one first shown for it.
    Select("PLC1");
    EXPECT_EQ(Editor().StatusText(), englishStatus);
}

TEST_F(MainMenu, TheStatusTextFollowsTheLanguageWithoutRefillingTheList)
{
    // With this setting the list shows the station's folder as a branch. The status then counts
    // one item and one branch, where the default list counts two items.
    Start("FlatListView=0\n");
    Select("PLC1");
    // A click in the list: its selection drives the page, and a refill would drop it.
    QTreeView* list = Editor().VST_List();
    const QModelIndex speed = Editor().FindListNode(Node("Speed"));
    ASSERT_TRUE(speed.isValid());
    // A real click on the row, so the list's own selection drives the page.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(speed).center());
    ASSERT_EQ(Editor().SelectedListNodes(), std::vector<TConfigNode*>{Node("Speed")});
    EXPECT_EQ(Editor().StatusText(), "Items count:1;Branches count:1");
    // ApplyLanguage is called directly, without the settings dialog.
    vx::Language = 0;
    window->ApplyLanguage();
    EXPECT_EQ(Editor().StatusText(), "Počet proměnných:1;Počet složek:1");
    // The list selection survives the change, which would not happen if the list were refilled.
    EXPECT_EQ(Editor().SelectedListNodes(), std::vector<TConfigNode*>{Node("Speed")});
    // The page chosen by the list selection stays in front.
    EXPECT_EQ(Editor().Pages()->currentWidget()->objectName(), "TS_Variable");
}

}  // namespace
