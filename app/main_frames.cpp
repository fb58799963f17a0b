/*
 * Implements what the main window wraps around its frames. An event filter is parented to an item
 * view and eats its copy key presses. The editor's status label is rebuilt from the rows the list
 * model currently holds. TMonitorTrace is a decorator: each TRuntimeMonitor call is appended to
 * calls_ first and then forwarded to inner_ when one was given. TConfigColumnsAdapter turns the
 * settings' ConfigView value into the frame's bool list flag.
 */
#include "main_frames.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QStatusBar>

#include "editor/config_list_model.h"
#include "editor/config_view_text.h"
#include "editor/frm_config.h"

namespace vos {

namespace {

// Swallows the copy keys before the view copies its current cell's text.
class TTextCopyBlocker final : public QObject {
public:
    using QObject::QObject;

protected:
    // Returning true consumes a key press that matches the platform's copy sequence, so the view
    // never handles it. Every other event goes through the base filter and reaches the view
    // unchanged.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy))
            return true;
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

// The filter's parent is the view, so Qt deletes it with the view. Calling this twice on one view
// installs two filters, with the same effect.
void SwitchOffTextCopy(QAbstractItemView& view) { view.installEventFilter(new TTextCopyBlocker(&view)); }

void RetranslateStatusText(TFrm_Config& frame)
{
    TConfigListModel* list = frame.ListModel();
    auto* label = frame.SB_ConfigTree() ? frame.SB_ConfigTree()->findChild<QLabel*>(
                                              QStringLiteral("SB_ConfigTree_Panel0"))
                                        : nullptr;
    // Without a list model, the panel label or a shown list, nothing is recomputed and the label
    // keeps its old text.
    if (!list || !label || !list->Shown())
        return;
    // The counts the list made when it was filled, taken from its rows: folders are rows only
    // when the list is not flat, just as they are counted only then.
    TListCounts counts;
    // Rows without a node are skipped. For example, 2 folder rows and 5 other rows give Folders 2
    // and Items 5, and StatusBarText formats those counts for the shown list.
    for (int row = 0; row < list->rowCount(); ++row) {
        const TConfigNode* node = list->NodeOf(list->index(row, 0));
        if (node && node->Rec().Kind == nkFolder)
            ++counts.Folders;
        else if (node)
            ++counts.Items;
    }
    label->setText(QString::fromStdString(StatusBarText(*list->Shown(), counts)));
}


const void* MonitorObjectAddress(const opc::TMonitorObject& object)
{
    // The visit returns whichever pointer the variant holds, as an untyped address. TMonitorCall
    // entries can then be compared with operator== whatever the object's kind.
    return std::visit([](auto* o) -> const void* { return o; }, object);
}

void TMonitorTrace::Init()
{
    // Each call is recorded before it is forwarded, so the trace keeps the order of the calls even
    // if the inner monitor fails.
    calls_.push_back({TMonitorCall::Init});
    if (inner_)
        inner_->Init();
}

void TMonitorTrace::AddNode(TRuntimeNodeKind kind, opc::TMonitorObject object)
{
    calls_.push_back({TMonitorCall::AddNode, kind, MonitorObjectAddress(object)});
    if (inner_)
        inner_->AddNode(kind, object);
}

void TMonitorTrace::RemoveNode(TRuntimeNodeKind kind, opc::TMonitorObject object)
{
    calls_.push_back({TMonitorCall::RemoveNode, kind, MonitorObjectAddress(object)});
    if (inner_)
        inner_->RemoveNode(kind, object);
}

void TMonitorTrace::RenameNode(opc::TDA2* server)
{
    // A rename carries no node kind, so kind stays -1. The server pointer goes into the object
    // field.
    calls_.push_back({TMonitorCall::RenameNode, -1, server});
    if (inner_)
        inner_->RenameNode(server);
}

void TMonitorTrace::InvalidateNode(void* node)
{
    // Only the node field is filled here. Kind and object keep their defaults, so two
    // invalidations compare equal exactly when they name the same node.
    calls_.push_back({TMonitorCall::InvalidateNode, -1, nullptr, node});
    if (inner_)
        inner_->InvalidateNode(node);
}

void TMonitorTrace::FullCollapse()
{
    calls_.push_back({TMonitorCall::FullCollapse});
    if (inner_)
        inner_->FullCollapse();
}

void TMonitorTrace::FillComList()
{
    calls_.push_back({TMonitorCall::FillComList});
    if (inner_)
        inner_->FillComList();
}

std::int32_t TConfigColumnsAdapter::ColumnWidth(ConfigView view, int column) const
{
    // The frame takes a bool, true for the list view. Every other ConfigView value selects the
    // other view.
    return frame_.ColumnWidth(view == ConfigView::List, column);
}

void TConfigColumnsAdapter::SetColumnWidth(ConfigView view, int column, std::int32_t width)
{
    frame_.SetColumnWidth(view == ConfigView::List, column, width);
}

}  // namespace vos
