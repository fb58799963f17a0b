/*
 * Checks that TConfigModel shows a TConfigEditor's tree as a Qt item model: the rows, the columns,
 * each node's name, the node pointer carried by NodeRole, and the signals that follow edits to the
 * tree. Each fixture test builds the model over editor.Tree() and wraps it in a
 * QAbstractItemModelTester in warning mode. The test then fails in TearDown if the
 * ModelTestCapture holds any report. Settings and the collation locale are reset before and after
 * each test, so names and sort order do not depend on earlier tests. Two standalone tests check
 * that the harness notices a broken model and that the model copes with its tree being destroyed
 * first.
 */
#include "editor/config_model.h"

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "comm/settings/vx_def.h"
#include "comm/text/vx_msgdlg.h"
#include "editor/config_editor.h"
#include "editor/config_settings.h"
#include "model_test_capture.h"
#include "platform/text.h"

namespace {

using editor_test::ModelTestCapture;

using vos::TConfigModel;
using vos::TConfigNode;

class ConfigModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        vx::ResetSettings();
        vos::ResetConfigSettings();
        // Language 1 and the en_US collation fix the default names ("Server", "Device1") and the
        // order that the sort test expects.
        vx::Language = 1;
        plat::setCollationLocale("en_US");
        // The model is built before the tester so the tester checks it from its first state
        // onward.
        model = std::make_unique<TConfigModel>(editor.Tree());
        tester = std::make_unique<QAbstractItemModelTester>(model.get(),
                                                            QAbstractItemModelTester::FailureReportingMode::Warning);
    }
    void TearDown() override
    {
        // The tester goes first so it never watches a destroyed model. The capture is checked only
        // after both are gone, so reports raised while they are torn down still count.
        tester.reset();
        model.reset();
        EXPECT_TRUE(capture.reports.empty()) << capture.Text();
        plat::setCollationLocale("");
        vx::ResetSettings();
        vos::ResetConfigSettings();
    }

    // Reads the display text of whatever column the index names.
    std::string NameAt(const QModelIndex& index) const { return model->data(index).toString().toStdString(); }
    static TConfigNode* NodeAt(const QModelIndex& index)
    {
        // NodeRole carries the raw node pointer inside the QVariant.
        return index.data(TConfigModel::NodeRole).value<TConfigNode*>();
    }

    // Members are destroyed in reverse order, so the editor, whose tree the model reads, outlives
    // the model, and the capture outlives both.
    ModelTestCapture capture;
    vos::TConfigEditor editor;
    std::unique_ptr<TConfigModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

// A model whose top-level rows name a parent: the tester must say so.
class BrokenModel : public QAbstractItemModel {
public:
    // Gives exactly two top-level rows in column 0, each with an invalid parent.
    QModelIndex index(int row, int column, const QModelIndex& parent) const override
    {
        return parent.isValid() || row < 0 || row > 1 || column != 0 ? QModelIndex() : createIndex(row, column);
    }
    QModelIndex parent(const QModelIndex& child) const override
    {
        // This contradicts index(): every valid child claims row 0 as its parent. The tester must
        // report that mismatch.
        return child.isValid() ? createIndex(0, 0) : QModelIndex();
    }
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 2; }
    int columnCount(const QModelIndex&) const override { return 1; }
    QVariant data(const QModelIndex&, int) const override { return {}; }
};

TEST(ConfigModelHarness, TesterReportsABrokenModel)
{
    ModelTestCapture capture;
    BrokenModel broken;
    QAbstractItemModelTester tester(&broken, QAbstractItemModelTester::FailureReportingMode::Warning);
    // In warning mode the tester reports through the capture instead of aborting, so a non-empty
    // list shows that detection works.
    EXPECT_FALSE(capture.reports.empty());
}

TEST_F(ConfigModelTest, ShowsNamesAndNodesInColumnZero)
{
    auto* server = editor.CreateNode(vos::nkServer, nullptr);
    auto* station = editor.NewObjectExecute(vos::ntStation, server);
    // The station is created with a "Service" folder of 16 items beneath it, which the row counts
    // further down rely on.
    ASSERT_NE(station, nullptr);

    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->columnCount(), 6);
    const auto top = model->index(0, 0);
    EXPECT_EQ(NameAt(top), "Server");
    EXPECT_EQ(NodeAt(top), server);
    EXPECT_FALSE(model->parent(top).isValid());
    // Every one of the six columns maps back to the same node, not only column 0.
    EXPECT_EQ(NodeAt(model->index(0, 5)), server);
    // Column 6 and row 1 are past the ends, so they give invalid indexes.
    EXPECT_FALSE(model->index(0, 6).isValid());
    EXPECT_FALSE(model->index(1, 0).isValid());

    const auto st = model->IndexOf(station);
    EXPECT_EQ(model->parent(st), top);
    EXPECT_EQ(NameAt(st), "Device1");
    EXPECT_EQ(model->NodeOf(st), station);
    EXPECT_EQ(model->rowCount(st), 1);                          // the "Service" folder
    EXPECT_EQ(model->rowCount(model->index(0, 0, st)), 16);     // its items
    // The tree's root is not shown. Its index is invalid, and an invalid index maps back to no
    // node.
    EXPECT_FALSE(model->IndexOf(editor.Tree().Root()).isValid());
    EXPECT_EQ(model->NodeOf(QModelIndex()), nullptr);

    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    // Changing the record alone signals nothing. NotifyChanged makes the model emit a single
    // dataChanged whose first index is the station's.
    station->Rec().Name = "PLC1";
    editor.Tree().NotifyChanged(station);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>(), st);
    EXPECT_EQ(NameAt(st), "PLC1");
}

TEST_F(ConfigModelTest, FollowsCreateDeleteMoveSortAndClear)
{
    auto& tree = editor.Tree();
    QSignalSpy moved(model.get(), &QAbstractItemModel::rowsMoved);
    QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);

    auto* server = editor.CreateNode(vos::nkServer, nullptr);
    auto* st1 = editor.NewObjectExecute(vos::ntStation, server);
    auto* st2 = editor.NewObjectExecute(vos::ntStation, server);
    auto* modem = editor.NewObjectExecute(vos::ntModem, server);
    auto* folder = editor.NewObjectExecute(vos::ntFolder, st1);
    std::vector<TConfigNode*> vars;
    for (int i = 0; i < 4; ++i)
        vars.push_back(editor.NewObjectExecute(vos::ntVariable, i % 2 ? folder : st2));
    ASSERT_NE(modem, nullptr);
    // The server holds st1, st2 and the modem. The folder sits one level lower, under st1.
    EXPECT_EQ(model->rowCount(model->IndexOf(server)), 3);

    // Move within a level both ways, and across levels. Qt moves the persistent indexes by
    // its own count, so they show whether both agree on where the node went.
    const auto move = [&](TConfigNode* node, TConfigNode* to, int position) {
        // The persistent index is taken before the move. Qt then moves it from the model's
        // begin-move arguments, so it must land at the node's own new row and parent.
        const QPersistentModelIndex held(model->IndexOf(node));
        ASSERT_TRUE(tree.MoveNode(node, to, position));
        EXPECT_EQ(held.row(), node->Index()) << NameAt(held);
        EXPECT_EQ(held.parent(), model->IndexOf(to)) << NameAt(held);
        EXPECT_EQ(NodeAt(held), node);
    };
    // Positions 0 and then -1 move vars[0] within st2. The next two calls move vars[1] and then
    // the whole folder from under st1 into st2.
    move(vars[0], st2, 0);
    move(vars[0], st2, -1);
    move(vars[1], st2, 1);
    move(folder, st2, -1);
    // Four moves give four rowsMoved signals, so each move is reported as one move rather than as
    // a removal and an insertion.
    EXPECT_EQ(moved.count(), 4);
    // vars[3] moved with its folder and still hangs under it.
    EXPECT_EQ(model->parent(model->IndexOf(vars[3])), model->IndexOf(folder));
    EXPECT_EQ(model->parent(model->IndexOf(folder)), model->IndexOf(st2));

    // A persistent index follows its node through a sort.
    st1->Rec().Name = "Zeta";
    tree.NotifyChanged(st1);
    const QPersistentModelIndex held(model->IndexOf(st1));
    const QPersistentModelIndex heldChild(model->IndexOf(vars[3]));
    editor.SortTreeByName();
    EXPECT_EQ(NodeAt(held), st1);
    // Under en_US collation, "Zeta" sorts after st2 and the modem under the server, ending at row
    // 2.
    EXPECT_EQ(held.row(), 2);  // Device2, Modem1, Zeta
    EXPECT_EQ(NodeAt(heldChild), vars[3]);
    EXPECT_EQ(heldChild.row(), vars[3]->Index());

    // mrYes answers the confirmation. Deleting st1 removes its row, which invalidates the
    // persistent index that pointed at it.
    const auto result = editor.DeleteExecute({vars[2], st1}, vx::mrYes);
    EXPECT_EQ(result.Deleted, 2);
    EXPECT_FALSE(held.isValid());
    EXPECT_EQ(model->rowCount(model->IndexOf(server)), 2);

    editor.ClearConfiguration();
    EXPECT_EQ(model->rowCount(), 0);
    {
        // The shape of a load: a reset around the whole build.
        vos::TConfigTreeReset reset(tree);
        auto* s = tree.AddChild(tree.Root(), vos::TConfigNodeRec::WithDefaults(vos::nkServer));
        tree.AddChild(s, vos::TConfigNodeRec::WithDefaults(vos::nkStation));
    }
    // The spy counts every reset since it was made, through ClearConfiguration and the scoped
    // block. Rows added inside the block are seen after it as one server holding one station.
    EXPECT_EQ(resets.count(), 2);
    EXPECT_EQ(model->rowCount(model->index(0, 0)), 1);
}

TEST(ConfigModel, OutlivesItsTree)
{
    ModelTestCapture capture;
    auto tree = std::make_unique<vos::TConfigTree>();
    tree->AddChild(tree->Root(), vos::TConfigNodeRec::WithDefaults(vos::nkServer));
    // The tree is owned apart from the model and is destroyed while the model and its tester still
    // exist.
    TConfigModel model(*tree);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    EXPECT_EQ(model.rowCount(), 1);
    tree.reset();
    // With the tree gone, the model reports no rows and hands out no valid index, and the tester
    // raises nothing.
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_FALSE(model.index(0, 0).isValid());
    EXPECT_TRUE(capture.reports.empty()) << capture.Text();
}

}  // namespace
