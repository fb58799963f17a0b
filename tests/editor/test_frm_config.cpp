// The editor's frame offscreen: the page and list shown for a selection, sorting by header
// clicks, the focus check, and the commands with their questions and file dialogs answered
// through the seams.
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>
#include <QTreeView>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "comm/settings/vx_def.h"
#include "comm/text/vx_lang.h"
#include "comm/text/vx_msgdlg.h"
#include "editor/config_file.h"
#include "editor/config_list_model.h"
#include "editor/config_model.h"
#include "editor/frm_config.h"
#include "editor/frm_config_pages.h"
#include "editor/widgets/control_props.h"
#include "editor/widgets/splash.h"
#include "frame_fixture.h"

namespace {

using vos::TConfigDetailPages;
using vos::TConfigNode;

// Fixture helpers that drive the frame through real mouse events on the views' viewports rather
// than by calling its selection methods, so the frame's own event handling runs, including the
// check that may refuse a move.
class FrmConfigTest : public editor_test::FrameFixture {
protected:
    QTreeView* List() const { return frame->VST_List(); }
    // Tests compare this object name, such as "TS_Server", alongside the page index. A wrong page
    // is caught even when indices and widgets fall out of step.
    QString PageName() const { return frame->Pages()->currentWidget()->objectName(); }

    // A user's click on a node's row (ctrl: add to the selection).
    void ClickTree(const TConfigNode* node, Qt::KeyboardModifiers mods = {})
    {
        // An invalid index means the tree model has no row for the node. ASSERT_TRUE then returns
        // from this helper only, and the calling test carries on marked as failed.
        const QModelIndex index = frame->TreeModel()->IndexOf(node);
        ASSERT_TRUE(index.isValid());
        // The row must be scrolled into view first. Otherwise visualRect could give a point
        // outside the viewport, and the click would land on nothing.
        Tree()->scrollTo(index);
        // The click goes to the centre of the row's rectangle. The modifiers pass straight
        // through, so Qt::ControlModifier adds to the selection instead of replacing it.
        QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, mods, Tree()->visualRect(index).center());
    }
    void ClickList(const TConfigNode* node, Qt::KeyboardModifiers mods = {})
    {
        // FindListNode only finds rows the list currently shows. Clicking a node that is not
        // listed fails here rather than clicking an empty spot.
        const QModelIndex index = frame->FindListNode(node);
        ASSERT_TRUE(index.isValid());
        // There is no scrollTo here, so the row must already be visible in the list's viewport.
        QTest::mouseClick(List()->viewport(), Qt::LeftButton, mods, List()->visualRect(index).center());
    }
    std::vector<std::string> ListNames() const
    {
        // The names are read row by row from column 0 through NodeOf, in display order. That order
        // lets sorting and the flat mode be checked as plain vectors.
        std::vector<std::string> names;
        auto* model = frame->ListModel();
        for (int row = 0; row < model->rowCount(); ++row)
            names.push_back(model->NodeOf(model->index(row, 0))->Rec().Name);
        return names;
    }
};

// A station "Alpha" with a folder "F" holding two variables, a bare variable beside the folder,
// and a modem: every kind once.
struct SmallTree {
    TConfigNode* station;
    TConfigNode* folder;
    TConfigNode* variable;
    // This is FV1. Its sibling FV2 is created in SetUp but not kept, so tests reach it only
    // through the list or by its name.
    TConfigNode* folderVariable;
    // The modem is a direct child of the server and a sibling of the station.
    TConfigNode* modem;
};

// Builds the small tree on top of the base fixture. Each test then starts with the station and
// folder expanded and the server selected and shown.
class FrmConfigTreeTest : public FrmConfigTest {
protected:
    void SetUp() override
    {
        // The base SetUp must run first, because it provides frame, server and Create.
        FrmConfigTest::SetUp();
        // Creation order fixes the child order the expectations rely on: F before V under the
        // station, and Alpha before Mod under the server.
        t.station = Create(vos::nkStation, server, "Alpha");
        t.folder = Create(vos::nkFolder, t.station, "F");
        t.folderVariable = Create(vos::nkVariable, t.folder, "FV1");
        Create(vos::nkVariable, t.folder, "FV2");
        t.variable = Create(vos::nkVariable, t.station, "V");
        t.modem = Create(vos::nkModem, server, "Mod");
        // Expanding the station and folder gives FV1, FV2 and V visual rows, which ClickTree needs
        // in order to click them.
        for (auto* node : {t.station, t.folder})
            Tree()->expand(frame->TreeModel()->IndexOf(node));
        // Selecting alone is not enough. ShowSelection brings the page and the list into line with
        // the server before any test runs.
        frame->SelectTreeNode(server);
        frame->ShowSelection();
    }
    // The pointers start as nulls and are filled by SetUp.
    SmallTree t{};
};

// --- Selection to page ---

TEST_F(FrmConfigTreeTest, SelectionShowsThePageOfEachKindAndListsTheNodesContents)
{
    // One row per kind: the page index and object name expected, the list's names in order, and
    // the status text. For a station the count is split into one item (V) and one branch (F). For
    // a variable the status is its dotted path through station and folder.
    struct Case {
        const char* what;
        TConfigNode* node;
        int page;
        const char* pageName;
        std::vector<std::string> list;
        const char* status;
    } cases[] = {
        {"server", server, TConfigDetailPages::pgServer, "TS_Server", {"Alpha", "Mod"}, "Devices count:2"},
        {"station", t.station, TConfigDetailPages::pgStation, "TS_Station", {"F", "V"},
         "Items count:1;Branches count:1"},
        {"folder", t.folder, TConfigDetailPages::pgFolder, "TS_Folder", {"FV1", "FV2"}, "Items count:2"},
        {"variable", t.folderVariable, TConfigDetailPages::pgVariable, "TS_Variable", {}, "Alpha.F.FV1"},
        {"modem", t.modem, TConfigDetailPages::pgModem, "TS_Modem", {}, ""},
    };
    // The cases run in turn on the same frame. Each plain click replaces the selection left by the
    // case before it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClickTree(c.node);
        EXPECT_EQ(frame->SelectedTreeNodes(), std::vector<TConfigNode*>{c.node});
        EXPECT_EQ(frame->Pages()->currentIndex(), c.page);
        EXPECT_EQ(PageName().toStdString(), c.pageName);
        EXPECT_EQ(ListNames(), c.list);
        EXPECT_EQ(frame->StatusText().toStdString(), c.status);
        // This only checks that the status bar widget keeps its object name whichever page is
        // shown.
        EXPECT_EQ(frame->SB_ConfigTree()->objectName(), "SB_ConfigTree");
    }
    // The page shows the record: the station's name edit holds its name.
    ClickTree(t.station);
    auto* name = Child<QLineEdit>("E_StName");
    EXPECT_EQ(name->text(), "Alpha");
    // Showing another node gives the marked controls their colours back.
    ASSERT_TRUE(vos::MarkControlChanged(name));
    ClickTree(t.folder);
    EXPECT_FALSE(vos::IsControlChanged(name));
}

TEST_F(FrmConfigTest, InitEditorRegistersTheDetailControls)
{
    const auto controls = frame->Pages()->DetailControls();
    // The detail pages hold 51 registered controls. The registry must match them in count and,
    // index by index, in order.
    EXPECT_EQ(controls.size(), 51u);
    ASSERT_EQ(vos::ControlPropsList->Count(), static_cast<int>(controls.size()));
    for (std::size_t i = 0; i < controls.size(); ++i)
        EXPECT_EQ(vos::ControlPropsList->Items(static_cast<int>(i)).Control, controls[i]);
    // The server is selected and shown.
    EXPECT_EQ(frame->SelectedTreeNodes(), std::vector<TConfigNode*>{server});
    EXPECT_EQ(PageName(), "TS_Server");
}

TEST_F(FrmConfigTest, TheProgressWindowShowsWhileThereIsWorkToCount)
{
    // The splash window is created lazily. It appears only once ProgressMaximum gives a range, and
    // ProgressClose destroys it, so Splash() returns nullptr both before opening and after
    // closing.
    vos::TFrmConfigFileUi ui(frame.get(), {}, nullptr);
    EXPECT_EQ(ui.Splash(), nullptr);
    ui.ProgressOpen("Saving configuration.");
    ASSERT_NE(ui.Splash(), nullptr);
    EXPECT_EQ(ui.Splash()->windowTitle(), "Saving configuration.");
    // Opening alone keeps the window hidden. Only a maximum, meaning there is work to count, shows
    // it.
    EXPECT_FALSE(ui.Splash()->isVisible());
    ui.ProgressMaximum(10);
    EXPECT_TRUE(ui.Splash()->isVisible());
    ui.ProgressPosition(4);
    EXPECT_EQ(ui.Splash()->Position(), 4);
    ui.ProgressClose();
    EXPECT_EQ(ui.Splash(), nullptr);
    // After close there is no splash left, so this call must return without touching one. The test
    // passes by not crashing.
    ui.ProgressPosition(5);  // no window: nothing happens
}

TEST_F(FrmConfigTreeTest, MixedKindsShowTheEmptyPageAndAnEmptyList)
{
    ClickTree(t.station);
    // Before the ctrl-click, the station alone lists its two children, F and V.
    ASSERT_EQ(ListNames().size(), 2u);
    // Ctrl adds V, the station's own child. The selection now mixes a station and a variable.
    ClickTree(t.variable, Qt::ControlModifier);
    // The station comes first because it sits above V in the tree.
    EXPECT_EQ(frame->SelectedTreeNodes(), (std::vector<TConfigNode*>{t.station, t.variable}));
    EXPECT_EQ(frame->Pages()->currentIndex(), TConfigDetailPages::pgEmpty);
    EXPECT_EQ(PageName(), "TS_Empty");
    // With kinds mixed, the list is emptied rather than showing either node's contents.
    EXPECT_EQ(frame->ListModel()->rowCount(), 0);
    // The commands follow the first node of another kind: a variable takes new items.
    EXPECT_TRUE(Child<QToolButton>("TBtn_NewVariable")->isEnabled());

    // Two of one kind show the first one's page, in tree order whatever the click order.
    ClickTree(t.variable);
    // FV1 lies inside the expanded folder F, which precedes V, so it sits above V in the tree even
    // though it is clicked second.
    ClickTree(t.folderVariable, Qt::ControlModifier);
    EXPECT_EQ(frame->SelectedTreeNodes(), (std::vector<TConfigNode*>{t.folderVariable, t.variable}));
    EXPECT_EQ(frame->Pages()->currentIndex(), TConfigDetailPages::pgVariable);
    EXPECT_EQ(Child<QLineEdit>("E_VarName")->text(), "FV1");
    // With two variables selected, the page shows the first one's record but locks its name edit,
    // since a single name cannot apply to both.
    EXPECT_FALSE(Child<QLineEdit>("E_VarName")->isEnabled());  // several selected
}

TEST_F(FrmConfigTreeTest, ListClicksDriveThePageAndTreeClicksTakeItBack)
{
    ClickTree(t.station);
    // Clicking a row in the list hands control to the list: ListActive becomes true and the page
    // follows the clicked row.
    ClickList(t.variable);
    EXPECT_TRUE(editor.ListActive());
    EXPECT_EQ(frame->Pages()->currentIndex(), TConfigDetailPages::pgVariable);
    // The tree mirrors the list's selection.
    EXPECT_EQ(frame->SelectedTreeNodes(), std::vector<TConfigNode*>{t.variable});
    // Selecting the folder through the list shows the folder's page. The list keeps the station's
    // contents instead of refilling with the folder's.
    ClickList(t.folder);
    EXPECT_EQ(frame->Pages()->currentIndex(), TConfigDetailPages::pgFolder);
    EXPECT_EQ(ListNames(), (std::vector<std::string>{"F", "V"}));  // the list stays

    // Mixed kinds in the list: the empty page, but the list being selected in stays.
    ClickList(t.variable, Qt::ControlModifier);
    EXPECT_EQ(frame->SelectedTreeNodes(), (std::vector<TConfigNode*>{t.folder, t.variable}));
    EXPECT_EQ(PageName(), "TS_Empty");
    EXPECT_EQ(ListNames(), (std::vector<std::string>{"F", "V"}));
    EXPECT_EQ(frame->SelectedListNodes(), (std::vector<TConfigNode*>{t.folder, t.variable}));

    // A plain click in the tree takes control back from the list, and the modem's page is shown.
    ClickTree(t.modem);
    EXPECT_FALSE(editor.ListActive());
    EXPECT_EQ(frame->Pages()->currentIndex(), TConfigDetailPages::pgModem);
}

// --- The list ---

TEST_F(FrmConfigTreeTest, FlatListShowsFolderContentsInsteadOfFolders)
{
    ClickTree(t.station);
    auto* showFlat = Child<QAction>("PMnList_ShowFlat");
    // The action's caption names what it would do next: "Hide branches" while folder rows are
    // shown, and "Show branches" once they are hidden.
    EXPECT_EQ(showFlat->text(), "Hide branches");
    EXPECT_EQ(ListNames(), (std::vector<std::string>{"F", "V"}));

    // The toggle flips the global vx::FlatListView. Since that state outlives the test, it is
    // flipped back at the end.
    frame->PMnList_ShowFlatClick();
    EXPECT_TRUE(vx::FlatListView);
    EXPECT_EQ(showFlat->text(), "Show branches");
    // Folder F's row is replaced by its contents, FV1 and FV2, ahead of V. The count then covers
    // three items and no branches.
    EXPECT_EQ(ListNames(), (std::vector<std::string>{"FV1", "FV2", "V"}));
    EXPECT_EQ(frame->StatusText(), "Items count:3");

    // The server's flat list holds every variable and the modem's, with no folder row.
    ClickTree(server);
    // At the server level the flat mode changes nothing visible: the same two devices, Alpha and
    // Mod, are listed.
    EXPECT_EQ(frame->StatusText(), "Devices count:2");
    EXPECT_EQ(ListNames(), (std::vector<std::string>{"Alpha", "Mod"}));

    ClickTree(t.station);
    // The second toggle restores folder rows and resets the global for later tests.
    frame->PMnList_ShowFlatClick();
    EXPECT_FALSE(vx::FlatListView);
    EXPECT_EQ(showFlat->text(), "Hide branches");
    EXPECT_EQ(ListNames(), (std::vector<std::string>{"F", "V"}));
}

TEST_F(FrmConfigTreeTest, DeletingANodeShownInTheListTakesItsRowAtOnce)
{
    ClickTree(t.station);
    // The flat mode puts the folder's children FV1 and FV2 in the list as rows of their own,
    // beside V.
    frame->PMnList_ShowFlatClick();
    ASSERT_EQ(ListNames().size(), 3u);
    // Deleted behind the frame's back: no row may outlive its node.
    editor.Tree().DeleteNode(t.folder);
    // Deleting F takes FV1 and FV2 with it, leaving V as the only row.
    EXPECT_EQ(ListNames(), std::vector<std::string>{"V"});
    // The remaining row must still be found after the removal.
    EXPECT_TRUE(frame->FindListNode(t.variable).isValid());
    // A synchronous repaint draws every remaining row now. A row left pointing at a deleted node
    // would be read here rather than at some later event.
    List()->viewport()->repaint();
}

TEST_F(FrmConfigTreeTest, ExpandAndCollapseTheSelectedNodesOnly)
{
    // Collapsing everything undoes the expansion done in SetUp, so the expand step starts from a
    // known state.
    Tree()->collapseAll();
    frame->SelectTreeNode(t.station);
    // Expanding acts on the selected station only. Its folder F stays collapsed, so the expansion
    // goes down one level.
    frame->PMnTree_ExpandClick();
    EXPECT_TRUE(Tree()->isExpanded(frame->TreeModel()->IndexOf(t.station)));
    EXPECT_FALSE(Tree()->isExpanded(frame->TreeModel()->IndexOf(t.folder)));
    frame->PMnTree_ColapseClick();
    EXPECT_FALSE(Tree()->isExpanded(frame->TreeModel()->IndexOf(t.station)));
}

// --- Sorting ---

TEST_F(FrmConfigTest, TreeHeaderClicksFlipTheSameColumnAndKeepTheDirectionForAnother)
{
    // Name order (Alpha, Beta, Gamma) and bus-address order (Gamma 1, Beta 2, Alpha 3) differ.
    // Each sort can then be told apart by the resulting order.
    auto* a = Create(vos::nkStation, server, "Beta");
    auto* b = Create(vos::nkStation, server, "Alpha");
    auto* c = Create(vos::nkStation, server, "Gamma");
    a->Rec().BusAddress = 2;
    b->Rec().BusAddress = 3;
    c->Rec().BusAddress = 1;
    // With the server selected, the list shows the server's children and must follow every
    // re-sort.
    frame->SelectTreeNode(server);
    auto* header = Tree()->header();
    // Clicks on the header itself: Qt's own choice of direction must not show through.
    const auto clickHeader = [header](int column) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
    };
    // Trace: a first click on column 0 gives ascending. Clicking it again flips to descending.
    // Column 1 keeps descending, ordering addresses 3, 2, 1 as Alpha, Beta, Gamma. Clicking column
    // 1 again flips to ascending, and column 0 then keeps ascending.
    struct Step {
        int column;
        bool descending;
        std::vector<std::string> order;
    } steps[] = {
        {0, false, {"Alpha", "Beta", "Gamma"}},  // a new column keeps ascending
        {0, true, {"Gamma", "Beta", "Alpha"}},   // the same column flips
        {1, true, {"Alpha", "Beta", "Gamma"}},   // another column keeps descending: 3, 2, 1
        {1, false, {"Gamma", "Beta", "Alpha"}},
        {0, false, {"Alpha", "Beta", "Gamma"}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.column);
        clickHeader(s.column);
        // The frame's own sort state and the header's indicator must agree after every click.
        EXPECT_EQ(frame->TreeSortColumn(), s.column);
        EXPECT_EQ(frame->TreeSortDescending(), s.descending);
        EXPECT_EQ(header->sortIndicatorSection(), s.column);
        EXPECT_EQ(header->sortIndicatorOrder(), s.descending ? Qt::DescendingOrder : Qt::AscendingOrder);
        // ChildNames reads the server's real children. Sorting reorders the tree data, not just
        // the view.
        EXPECT_EQ(ChildNames(server), s.order);
        // The list, refilled for the selected server, follows.
        EXPECT_EQ(ListNames(), s.order);
    }
}

TEST_F(FrmConfigTreeTest, ListHeaderSortsTheShownNodesChildrenAndTheList)
{
    // W is created after V, giving the station F, V, W. Zones are set so that V (2) and W (1) sort
    // differently by column 1.
    auto* w = Create(vos::nkVariable, t.station, "W");
    w->Rec().Zone = 1;
    t.variable->Rec().Zone = 2;
    ClickTree(t.station);
    ASSERT_EQ(ListNames(), (std::vector<std::string>{"F", "V", "W"}));
    // The two clicks on the name column end in descending order, W, V, F, and the station's
    // children are reordered to match.
    frame->VST_ListHeaderClick(0);
    frame->VST_ListHeaderClick(0);
    EXPECT_TRUE(frame->ListSortDescending());
    EXPECT_EQ(ListNames(), (std::vector<std::string>{"W", "V", "F"}));
    EXPECT_EQ(ChildNames(t.station), (std::vector<std::string>{"W", "V", "F"}));
    // By address, descending kept: kinds that meet are ordered by kind, reversed.
    frame->VST_ListHeaderClick(1);
    EXPECT_EQ(ListNames(), (std::vector<std::string>{"V", "W", "F"}));
    EXPECT_EQ(ChildNames(t.station), ListNames());

    // With the list active, its rows' parent is sorted.
    ClickList(t.variable);
    // A second click on the same column flips to ascending: F first, then W (1) and V (2).
    frame->VST_ListHeaderClick(1);
    EXPECT_FALSE(frame->ListSortDescending());
    EXPECT_EQ(ChildNames(t.station), (std::vector<std::string>{"F", "W", "V"}));
    EXPECT_EQ(ListNames(), ChildNames(t.station));
}

// --- The focus check ---

TEST_F(FrmConfigTreeTest, ConflictingEditsRefuseTheMoveWithOneBox)
{
    auto* other = Create(vos::nkStation, server, "Other");
    // The station Other is selected, so its page is shown before the edit is made.
    ClickTree(other);
    ASSERT_TRUE(boxes.empty());
    // The user renamed it to a name in use.
    other->Rec().Name = "Alpha";
    editor.AddToChangeList(other);

    // Press on another node, drag over a third with the button held, release: one box.
    const auto point = [this](const TConfigNode* node) {
        return Tree()->visualRect(frame->TreeModel()->IndexOf(node)).center();
    };
    // Press on the server row to start a gesture away from the edited node.
    QTest::mousePress(Tree()->viewport(), Qt::LeftButton, {}, point(server));
    // The move event's buttons field holds the left button, so the view sees a drag with the
    // button pressed towards the modem row.
    QMouseEvent move(QEvent::MouseMove, point(t.modem), Tree()->viewport()->mapToGlobal(point(t.modem)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(Tree()->viewport(), &move);
    QTest::mouseRelease(Tree()->viewport(), Qt::LeftButton, {}, point(t.modem));
    // Press, drag and release together count as one gesture. The refusal shows a single box rather
    // than one per step.
    ASSERT_EQ(boxes.size(), 1u);
    // The message must name the clashing value in quotes. The full text is printed on failure.
    EXPECT_NE(boxes[0].Text.find("'Alpha' already exists"), std::string::npos) << boxes[0].Text;
    // Refused, the current index, the selection, the station page and the name edit's changed mark
    // all stay on Other.
    EXPECT_EQ(frame->TreeModel()->NodeOf(Tree()->currentIndex()), other);
    EXPECT_EQ(frame->SelectedTreeNodes(), std::vector<TConfigNode*>{other});
    EXPECT_EQ(PageName(), "TS_Station");
    EXPECT_TRUE(vos::IsControlChanged(Child("E_StName")));

    // A key is a new gesture: asked again, refused again.
    QTest::keyClick(Tree(), Qt::Key_Up);
    // A key press is a separate gesture, so the check runs and refuses again: a second box, and
    // the current index is unchanged.
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_EQ(frame->TreeModel()->NodeOf(Tree()->currentIndex()), other);

    // The frame's own moves pass without asking.
    frame->SelectTreeNode(t.station);
    EXPECT_EQ(boxes.size(), 2u);
    // Selection returns to Other so the next click starts from the edited node.
    frame->SelectTreeNode(other);

    // Mended, the move goes through and the list of edits is empty.
    other->Rec().Name = "Omega";
    // With the name no longer clashing, the click moves the selection. The change list is emptied
    // as part of passing the check.
    ClickTree(server);
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_EQ(frame->SelectedTreeNodes(), std::vector<TConfigNode*>{server});
    EXPECT_TRUE(editor.ChangeList().empty());
}

// --- Commands ---

TEST_F(FrmConfigTreeTest, DeleteOnlyOnYes)
{
    struct Case {
        int answer;
        bool deleted;
    } cases[] = {{vx::mrNo, false}, {vx::mrCancel, false}, {vx::mrNone, false}, {vx::mrYes, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // The boxes are cleared per case, so each case counts only its own question.
        boxes.clear();
        // This is the answer the fixture's message-box seam returns for the next question.
        answer = c.answer;
        ClickTree(t.variable);
        frame->DeleteExecute();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].Text, "Do you really want to delete selected objects ?");
        // V is searched for across the whole tree with any kind allowed. It is gone only after the
        // yes case, which runs last.
        EXPECT_EQ(editor.FindNodeByName("V", true, nullptr, vos::nkAny) == nullptr, c.deleted);
    }
    // The previous sibling is selected and shown, and the configuration is changed.
    EXPECT_EQ(frame->SelectedTreeNodes(), std::vector<TConfigNode*>{t.folder});
    EXPECT_EQ(PageName(), "TS_Folder");
    // A deletion marks the configuration modified, which enables the Save button.
    EXPECT_TRUE(editor.Modified());
    EXPECT_TRUE(Child<QToolButton>("TBtn_Save")->isEnabled());
}

TEST_F(FrmConfigTreeTest, DeleteKeyInBothViews)
{
    ClickTree(t.modem);
    // The Delete key asks first. Answered with the fixture's value, as left here, the modem goes
    // and the selection moves to its previous sibling, the station.
    QTest::keyClick(Tree(), Qt::Key_Delete);
    EXPECT_EQ(editor.FindNodeByName("Mod", true, nullptr, vos::nkAny), nullptr);
    EXPECT_EQ(frame->SelectedTreeNodes(), std::vector<TConfigNode*>{t.station});

    // In the list: the row goes, the list keeps showing the station, a neighbour is selected.
    ClickTree(t.station);
    ClickList(t.variable);
    // Deleting from the list keeps the list on the station. Its remaining row F is selected in
    // both views, and its page is shown.
    QTest::keyClick(List(), Qt::Key_Delete);
    EXPECT_EQ(editor.FindNodeByName("V", true, nullptr, vos::nkAny), nullptr);
    EXPECT_EQ(ListNames(), std::vector<std::string>{"F"});
    EXPECT_EQ(frame->SelectedListNodes(), std::vector<TConfigNode*>{t.folder});
    EXPECT_EQ(frame->SelectedTreeNodes(), std::vector<TConfigNode*>{t.folder});
    EXPECT_EQ(PageName(), "TS_Folder");
    // One question was asked per delete, one from each view.
    EXPECT_EQ(boxes.size(), 2u);
}

TEST_F(FrmConfigTest, NewObjectsAreSelectedShownAndListedWhenTheListIsActive)
{
    frame->SelectTreeNode(server);
    // Clicking the New Station button with the server selected creates a station under it.
    QTest::mouseClick(Child<QToolButton>("TBtn_NewStation"), Qt::LeftButton);
    // The new station is looked up by the name Device1 among the server's direct children only.
    auto* station = editor.FindNodeByName("Device1", false, server, vos::nkStation);
    ASSERT_NE(station, nullptr);
    EXPECT_EQ(station->ChildCount(), 1);  // the service folder
    EXPECT_EQ(frame->SelectedTreeNodes(), std::vector<TConfigNode*>{station});
    EXPECT_EQ(PageName(), "TS_Station");
    // The server is expanded so the new station's row is visible.
    EXPECT_TRUE(Tree()->isExpanded(frame->TreeModel()->IndexOf(server)));

    // A new item with the list driving: it is listed and selected there.
    ClickTree(station);
    // The tree popup's New Branch action adds a folder to the selected station and selects it.
    Child<QAction>("PMnTree_NewBranch")->trigger();
    auto* folder = frame->FirstSelectedTreeNode();
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->Rec().Kind, vos::nkFolder);
    EXPECT_EQ(folder->Parent(), station);
    EXPECT_EQ(PageName(), "TS_Folder");
    ClickTree(station);
    // Selecting the folder through the list makes the list active. NewObjectExecute then returns
    // the created node, or nullptr if nothing was made.
    ClickList(folder);
    auto* item = frame->NewObjectExecute(vos::ntVariable);
    ASSERT_NE(item, nullptr);
    // The folder selected through the list takes it, and the list shows the folder now.
    EXPECT_EQ(item->Parent(), folder);
    EXPECT_EQ(ListNames(), std::vector<std::string>{item->Rec().Name});
    EXPECT_EQ(frame->SelectedListNodes(), std::vector<TConfigNode*>{item});
    EXPECT_EQ(frame->SelectedTreeNodes(), std::vector<TConfigNode*>{item});
    EXPECT_EQ(PageName(), "TS_Variable");
    EXPECT_TRUE(editor.Modified());
}

TEST_F(FrmConfigTest, AConflictReportMarksTheControlAndSelectsTheNode)
{
    // Two stations, A and B. B is then renamed to A and put on the change list, so the next
    // command's check fails.
    auto* a = Create(vos::nkStation, server, "A");
    auto* b = Create(vos::nkStation, server, "B");
    frame->SelectTreeNode(a);
    b->Rec().Name = "A";
    editor.AddToChangeList(b);
    // The command is refused and returns nullptr. No station is added, so the server keeps its two
    // children.
    EXPECT_EQ(frame->NewObjectExecute(vos::ntStation), nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    // The refusal moves the selection to B, the offending node, and marks its name edit.
    EXPECT_EQ(frame->SelectedTreeNodes(), std::vector<TConfigNode*>{b});
    EXPECT_EQ(PageName(), "TS_Station");
    EXPECT_TRUE(vos::IsControlChanged(Child("E_StName")));
    EXPECT_EQ(server->ChildCount(), 2);

    // With the list driving, the node's row is selected there.
    b->Rec().Name = "B";
    frame->SelectTreeNode(server);
    // Clicking A in the server's list makes the list active before the conflict is recreated.
    ClickList(a);
    ASSERT_TRUE(editor.ListActive());
    b->Rec().Name = "A";
    editor.AddToChangeList(b);
    EXPECT_EQ(frame->NewObjectExecute(vos::ntStation), nullptr);
    EXPECT_EQ(boxes.size(), 2u);
    // With the list driving, B's row is selected there, and the tree mirrors it.
    EXPECT_EQ(frame->SelectedListNodes(), std::vector<TConfigNode*>{b});
    EXPECT_EQ(frame->SelectedTreeNodes(), std::vector<TConfigNode*>{b});
    EXPECT_TRUE(vos::IsControlChanged(Child("E_StName")));

    // A node the list does not show is selected in the tree, which then drives the page.
    b->Rec().Name = "B";
    // The list shows the server's stations, so the variables added under A below are not rows in
    // it.
    ClickTree(server);
    ClickList(a);
    auto* v = Create(vos::nkVariable, a, "V");
    auto* w = Create(vos::nkVariable, a, "W");
    // W is renamed to V, so its name clashes with its sibling V.
    w->Rec().Name = "V";
    editor.AddToChangeList(w);
    EXPECT_EQ(frame->NewObjectExecute(vos::ntStation), nullptr);
    EXPECT_EQ(boxes.size(), 3u);
    // W has no row in the list, so control passes to the tree and W's variable page is shown.
    EXPECT_FALSE(editor.ListActive());
    EXPECT_EQ(frame->SelectedTreeNodes(), std::vector<TConfigNode*>{w});
    EXPECT_EQ(PageName(), "TS_Variable");
    // V is kept only to make W's name clash. This check just uses the pointer.
    EXPECT_NE(v, nullptr);
}

TEST_F(FrmConfigTreeTest, CommandsFollowTheNodeOntoButtonsPopupsAndTheMainWindow)
{
    const auto enabled = [this](const char* name) { return Child<QToolButton>(name)->isEnabled(); };
    const auto itemEnabled = [this](const char* name) { return Child<QAction>(name)->isEnabled(); };
    // The editor's own NewObjectExecute adds a station together with its service folder.
    editor.NewObjectExecute(vos::ntStation, server);  // with its service folder
    auto* service = editor.FindNodeByName("Service", true, nullptr, vos::nkFolder);
    ASSERT_NE(service, nullptr);
    // Expanding everything gives the service folder a visible row to click.
    Tree()->expandAll();
    // newItem covers new items, branches and import, and del covers delete, cut, copy and
    // duplicate. A station allows both, the server neither, the service folder only new items, and
    // the modem only deletion.
    struct Case {
        const char* what;
        TConfigNode* node;
        bool newItem;
        bool del;
    } cases[] = {
        {"station", t.station, true, true},
        {"server", server, false, false},
        {"service folder", service, true, false},
        {"modem", t.modem, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The recorded commands are cleared, so back() holds the state sent for this click.
        link.editCommands.clear();
        ClickTree(c.node);
        EXPECT_EQ(enabled("TBtn_NewVariable"), c.newItem);
        EXPECT_EQ(enabled("TBtn_NewFolder"), c.newItem);
        EXPECT_EQ(enabled("TBtn_Delete"), c.del);
        EXPECT_EQ(enabled("TBtn_Cut"), c.del);
        EXPECT_EQ(enabled("TBtn_Copy"), c.del);
        EXPECT_EQ(enabled("TBtn_Duplicate"), c.del);
        // Paste stays off because nothing has been cut or copied.
        EXPECT_FALSE(enabled("TBtn_Paste"));
        EXPECT_EQ(enabled("TBtn_Import"), c.newItem);
        EXPECT_TRUE(enabled("TBtn_NewStation"));
        // Both popups follow the same rules as the tool buttons. New Device is always enabled.
        for (const char* prefix : {"PMnTree_", "PMnList_"}) {
            EXPECT_EQ(itemEnabled((std::string(prefix) + "NewItem").c_str()), c.newItem);
            EXPECT_EQ(itemEnabled((std::string(prefix) + "NewBranch").c_str()), c.newItem);
            EXPECT_EQ(itemEnabled((std::string(prefix) + "Delete").c_str()), c.del);
            EXPECT_EQ(itemEnabled((std::string(prefix) + "Duplicate").c_str()), c.del);
            EXPECT_TRUE(itemEnabled((std::string(prefix) + "NewDevice").c_str()));
        }
        // The main window's link receives the same command state on each selection.
        ASSERT_FALSE(link.editCommands.empty());
        EXPECT_EQ(link.editCommands.back().NewVariable, c.newItem);
        EXPECT_EQ(link.editCommands.back().Delete, c.del);
        EXPECT_EQ(link.editCommands.back().Import, c.newItem);
    }
}

TEST_F(FrmConfigTest, StateHooksAndMainWindowButtons)
{
    EXPECT_FALSE(Child<QToolButton>("TBtn_Save")->isEnabled());
    EXPECT_FALSE(Child<QToolButton>("TBtn_RegisterConfig")->isEnabled());
    // SetChanged(true) enables both Save and Register and reports true to the link.
    editor.SetChanged(true);
    EXPECT_TRUE(Child<QToolButton>("TBtn_Save")->isEnabled());
    EXPECT_TRUE(Child<QToolButton>("TBtn_RegisterConfig")->isEnabled());
    ASSERT_FALSE(link.registerEnabled.empty());
    EXPECT_TRUE(link.registerEnabled.back());
    // Turning Register off leaves Save as it was. Clearing Modified then turns Save off.
    editor.SetRegisterEnabled(false);
    EXPECT_FALSE(Child<QToolButton>("TBtn_RegisterConfig")->isEnabled());
    EXPECT_FALSE(link.registerEnabled.back());
    editor.SetModified(false);
    EXPECT_FALSE(Child<QToolButton>("TBtn_Save")->isEnabled());

    // Exit and View Runtime are passed to the main window's link, each counted once.
    QTest::mouseClick(Child<QToolButton>("TBtn_Exit"), Qt::LeftButton);
    QTest::mouseClick(Child<QToolButton>("TBtn_ViewRuntime"), Qt::LeftButton);
    EXPECT_EQ(link.shutDowns, 1);
    EXPECT_EQ(link.runtimeViews, 1);
}

// --- File commands ---

TEST_F(FrmConfigTreeTest, SaveAsksOnlyWhenUntitledSaveAsAlways)
{
    // Untitled: the dialog asks; cancelled, nothing is written.
    editor.SetChanged(true);
    // No answer stands for a cancelled save dialog. Nothing is written and Modified stays set.
    saveAnswer = std::nullopt;
    EXPECT_FALSE(frame->SaveConfiguration());
    ASSERT_EQ(saveRequests.size(), 1u);
    EXPECT_EQ(saveRequests[0].Title, vx::GetLangText(vos::kTextSaveConfigTitle));
    EXPECT_EQ(saveRequests[0].DefaultExt, "cfg");
    EXPECT_TRUE(editor.Modified());

    // With a file name given, the save clears Modified, disables Save and stores the path in the
    // global CfgFileName.
    saveAnswer = Path("plant.cfg");
    EXPECT_TRUE(frame->SaveConfiguration());
    EXPECT_FALSE(editor.Modified());
    EXPECT_FALSE(Child<QToolButton>("TBtn_Save")->isEnabled());
    EXPECT_EQ(vx::CfgFileName, Path("plant.cfg"));

    // Named: Save writes without asking, Save as asks and may be cancelled.
    editor.SetChanged(true);
    // Already named, Save writes without a dialog, so the request count stays at two.
    EXPECT_TRUE(frame->SaveConfiguration());
    EXPECT_EQ(saveRequests.size(), 2u);
    saveAnswer = std::nullopt;
    EXPECT_FALSE(frame->SaveConfiguration(true));
    EXPECT_EQ(saveRequests.size(), 3u);
    // The Save As dialog opens on the current file name.
    EXPECT_EQ(saveRequests.back().FileName, Path("plant.cfg"));
    saveAnswer = Path("copy.cfg");
    EXPECT_TRUE(frame->SaveConfiguration(true));
    EXPECT_EQ(vx::CfgFileName, Path("copy.cfg"));

    // A failed write: message 102, still modified.
    editor.SetChanged(true);
    // The path goes through a folder that does not exist, so the write fails and a note reports
    // it.
    saveAnswer = Path("no such folder/x.cfg");
    EXPECT_FALSE(frame->SaveConfiguration(true));
    ASSERT_EQ(notes.size(), 1u);
    // The note names the path that could not be written.
    EXPECT_NE(notes[0].find("no such folder"), std::string::npos);
    EXPECT_TRUE(editor.Modified());
    EXPECT_TRUE(Child<QToolButton>("TBtn_Save")->isEnabled());
}

TEST_F(FrmConfigTreeTest, LoadAndNewShowTheFreshTreeWithTheServerSelected)
{
    // Saving first leaves a file to load later in the test.
    saveAnswer = Path("plant.cfg");
    ASSERT_TRUE(frame->SaveConfiguration());
    // V is selected so that New must visibly move the selection to the fresh server.
    ClickTree(t.variable);

    // New leaves only the server node, selected and shown, with an empty list.
    ASSERT_TRUE(frame->NewConfiguration());
    EXPECT_EQ(editor.Tree().NodeCount(), 1u);
    EXPECT_EQ(frame->SelectedTreeNodes(), std::vector<TConfigNode*>{editor.Tree().First()});
    EXPECT_EQ(PageName(), "TS_Server");
    EXPECT_EQ(ListNames(), std::vector<std::string>{});

    openAnswer = Path("plant.cfg");
    EXPECT_EQ(frame->LoadConfiguration(), vos::TLoadResult::Loaded);
    ASSERT_EQ(openRequests.size(), 1u);
    // The open dialog's filter comes from the language text, not a literal.
    EXPECT_EQ(openRequests[0].Filter, vx::GetLangText(vos::kTextConfigFileFilter));
    auto* loaded = editor.Tree().First();
    EXPECT_EQ(frame->SelectedTreeNodes(), std::vector<TConfigNode*>{loaded});
    EXPECT_EQ(PageName(), "TS_Server");
    EXPECT_EQ(ListNames(), (std::vector<std::string>{"Alpha", "Mod"}));
    // The loaded server is expanded, and the station that was expanded when saved comes back
    // expanded.
    EXPECT_TRUE(Tree()->isExpanded(frame->TreeModel()->IndexOf(loaded)));
    // The expanded station and folder come back expanded.
    auto* alpha = editor.FindNodeByName("Alpha", false, loaded, vos::nkStation);
    ASSERT_NE(alpha, nullptr);
    EXPECT_TRUE(Tree()->isExpanded(frame->TreeModel()->IndexOf(alpha)));
    // Register is enabled after a successful load.
    EXPECT_TRUE(Child<QToolButton>("TBtn_RegisterConfig")->isEnabled());

    // A damaged file: message 101 and a fresh server, shown.
    openAnswer = Path("damaged.cfg");
    {
        // The file is written in its own scope, so QFile closes and flushes it before the load
        // reads it.
        QFile f(QString::fromStdString(*openAnswer));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a configuration");
    }
    // The load fails with one note. The tree is reset to a single server, whose page is shown.
    EXPECT_EQ(frame->LoadConfiguration(), vos::TLoadResult::Failed);
    EXPECT_EQ(notes.size(), 1u);
    EXPECT_EQ(editor.Tree().NodeCount(), 1u);
    EXPECT_EQ(PageName(), "TS_Server");
}

TEST_F(FrmConfigTreeTest, AnUnsavedConfigurationStopsLoadAndNewWhenItsSaveDoesNotHappen)
{
    // Yes to "Save changes?", then the save is cancelled or fails: the command stops (fault 5).
    struct Case {
        const char* what;
        std::optional<std::string> saveTo;
        std::size_t notes;
    } cases[] = {
        {"save cancelled", std::nullopt, 0},
        {"save failed", "/nonexistent folder/plant.cfg", 1},
    };
    for (const auto& c : cases) {
        // Each save outcome is checked for both commands, Load and New.
        for (bool load : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (load ? " load" : " new"));
            // The recorders are cleared so each pass counts only its own boxes, notes and open
            // requests.
            notes.clear();
            boxes.clear();
            openRequests.clear();
            editor.SetChanged(true);
            saveAnswer = c.saveTo;
            // An open path is supplied so that a request reaching the dialog would be recorded.
            // None may be.
            openAnswer = Path("other.cfg");
            // The node count is taken before the command, so the check after it shows the tree was
            // left untouched.
            const std::size_t nodes = editor.Tree().NodeCount();
            ClickTree(t.station);
            if (load)
                EXPECT_EQ(frame->LoadConfiguration(), vos::TLoadResult::Stopped);
            else
                EXPECT_FALSE(frame->NewConfiguration());
            // Only the "Save changes?" question is asked. The tree, the Modified flag and the
            // station's selection all stay as they were.
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].Text, "Save changes?");
            EXPECT_TRUE(openRequests.empty());
            EXPECT_EQ(notes.size(), c.notes);
            EXPECT_EQ(editor.Tree().NodeCount(), nodes);
            EXPECT_TRUE(editor.Modified());
            EXPECT_EQ(frame->SelectedTreeNodes(), std::vector<TConfigNode*>{t.station});
        }
    }
    // No: the edits are dropped and the new configuration shows.
    answer = vx::mrNo;
    EXPECT_TRUE(frame->NewConfiguration());
    EXPECT_EQ(editor.Tree().NodeCount(), 1u);
}

// --- Captions, widths, filters ---

TEST_F(FrmConfigTest, CaptionsFollowTheLanguage)
{
    // The default language gives English captions on buttons, actions and both views' headers.
    auto* button = Child<QToolButton>("TBtn_NewStation");
    EXPECT_EQ(button->toolTip(), "New device");
    EXPECT_EQ(Child<QAction>("PMnTree_Delete")->text(), "Delete");
    EXPECT_EQ(Tree()->model()->headerData(0, Qt::Horizontal).toString(), "Name");
    EXPECT_EQ(List()->model()->headerData(5, Qt::Horizontal).toString(), "Comment");
    // Switching the global language is checked against GetLangText rather than literals. It is set
    // back to 1 afterwards because the global outlives the test.
    vx::Language = 0;
    frame->ApplyCaptions();
    EXPECT_EQ(button->toolTip().toStdString(), vx::GetLangText(109));
    EXPECT_EQ(Child<QAction>("PMnList_NewDevice")->text().toStdString(), vx::GetLangText(109));
    EXPECT_EQ(Child<QAction>("PMnList_ShowFlat")->text().toStdString(), vx::GetLangText(54));
    EXPECT_EQ(Tree()->model()->headerData(0, Qt::Horizontal).toString().toStdString(), vx::GetLangText(12));
    EXPECT_EQ(Child<QAction>("PMnTree_Cut")->text().toStdString(), vx::GetLangText(142));
    vx::Language = 1;
    frame->ApplyCaptions();

    // Every tool button and pop-up item the menus name exists.
    for (const char* name :
         {"TBtn_New", "TBtn_Load", "TBtn_Save", "TBtn_NewStation", "TBtn_NewModem", "TBtn_NewVariable",
          "TBtn_NewFolder", "TBtn_Cut", "TBtn_Copy", "TBtn_Paste", "TBtn_Duplicate", "TBtn_Delete", "TBtn_Import",
          "TBtn_RegisterConfig", "TBtn_Exit", "TBtn_ViewRuntime"})
        EXPECT_FALSE(Child<QToolButton>(name)->toolTip().isEmpty()) << name;
    // These popup items are only checked to exist under their object names.
    for (const char* name : {"PMnTree_Expand", "PMnTree_Colapse", "PMnList_ShowFlat", "PMnTree_Paste",
                             "PMnList_Copy", "PMnList_Duplicate"})
        EXPECT_NE(Child<QAction>(name), nullptr);
}

TEST_F(FrmConfigTest, ColumnWidthsStartAsTheFormsAndCanBeSet)
{
    // The first argument picks the view. The widths start at the values laid out in the form.
    EXPECT_EQ(frame->ColumnWidth(false, 0), 70);
    EXPECT_EQ(frame->ColumnWidth(false, 5), 132);
    EXPECT_EQ(frame->ColumnWidth(true, 0), 100);
    EXPECT_EQ(frame->ColumnWidth(true, 5), 102);
    frame->SetColumnWidth(true, 2, 55);
    EXPECT_EQ(frame->ColumnWidth(true, 2), 55);
    // For the true view a column past its six, such as 9, is ignored, and the model keeps six
    // columns.
    frame->SetColumnWidth(true, 9, 55);  // no such column: ignored
    EXPECT_EQ(Tree()->model()->columnCount(), 6);
}

// A catalogue filter alternates description and pattern fields separated by '|'. Each pair becomes
// one Qt entry, and entries are joined with ";;". Patterns split on ';' are written
// space-separated in parentheses after the description. A description that already ends in
// parentheses gets none added, an empty pattern becomes (*), and an empty string stays empty.
TEST(FrmConfigFilter, CatalogueFiltersBecomeQtEntries)
{
    struct Case {
        const char* catalogue;
        const char* qt;
    } cases[] = {
        {"Vorn OPC server configuration files (*.cfg)|*.cfg|All files (*.*)|*.*",
         "Vorn OPC server configuration files (*.cfg);;All files (*.*)"},
        {"Declarations|*.tdr;*.pub", "Declarations (*.tdr *.pub)"},
        {"Odd|", "Odd (*)"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vos::QtFileFilter(c.catalogue).toStdString(), c.qt) << c.catalogue;
}

}  // namespace
