/*
 * Marks edited form controls by painting them a mark colour, and can put their earlier colour
 * back. The global ControlPropsList holds one entry per control, plus a map from control to entry
 * for lookup. An entry is removed when its control's destroyed signal fires. MarkChanged saves a
 * control's colour and paints it only once per control, and RestoreColors repaints the saved
 * colours. The free functions work on that global list and give false when it is absent.
 * ShowControlError brings the control's pages forward and focuses it before showing the error box.
 */
#include "control_props.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTextEdit>
#include <QWidget>
#include <stdexcept>

#include "comm/text/vx_msgdlg.h"

namespace vos {

// While set, MarkChanged ignores every call, so colours set by code are not taken as edits.
bool FillingControls = false;
std::unique_ptr<TControlPropsList> ControlPropsList;

namespace {

// An editable combo box does not count, since it has a line edit for a field.
bool IsListCombo(const QWidget* control)
{
    const auto* combo = qobject_cast<const QComboBox*>(control);
    return combo && !combo->isEditable();
}

// Whether the control, or the widget it hands its focus to, can take the focus now.
bool CanFocus(const QWidget* control)
{
    // Follows the chain of focus proxies to its end; that last widget must accept focus, while
    // visibility is checked on the control itself.
    const QWidget* target = control;
    while (target->focusProxy())
        target = target->focusProxy();
    return control->isVisible() && control->isEnabled() && target->isEnabled() &&
           target->focusPolicy() != Qt::NoFocus;
}

// Brings to the front the page of every stacked widget and tab widget that holds control.
void ShowPagesOf(QWidget* control)
{
    // Walks from the control up to its window, so every nested stack or tab page on the way is
    // brought forward.
    for (QWidget* child = control; child && !child->isWindow(); child = child->parentWidget()) {
        auto* stack = qobject_cast<QStackedWidget*>(child->parentWidget());
        if (!stack)
            continue;
        // A tab widget keeps its pages in a stack of its own; only the tab widget keeps its
        // tab bar in step.
        if (auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget()); tabs && tabs->indexOf(child) >= 0)
            tabs->setCurrentWidget(child);
        else
            stack->setCurrentWidget(child);
    }
}

}  // namespace

bool IsEditLike(const QWidget* control)
{
    // These controls paint their field with the Base role; all others use Window.
    return qobject_cast<const QLineEdit*>(control) || qobject_cast<const QAbstractSpinBox*>(control) ||
           qobject_cast<const QComboBox*>(control) || qobject_cast<const QTextEdit*>(control) ||
           qobject_cast<const QPlainTextEdit*>(control) || qobject_cast<const QAbstractItemView*>(control);
}

QColor ControlColor(const QWidget* control)
{
    if (!control)
        throw std::invalid_argument("ControlColor: no control");
    // Reads the same role that SetControlColor writes, so a saved colour can be restored exactly.
    return control->palette().color(IsEditLike(control) ? QPalette::Base : QPalette::Window);
}

void SetControlColor(QWidget* control, const QColor& color)
{
    if (!control)
        throw std::invalid_argument("SetControlColor: no control");
    QPalette palette = control->palette();
    if (IsEditLike(control)) {
        palette.setColor(QPalette::Base, color);
        // A drop-down list draws its field with the Button role; the default field colour
        // leaves the style's own face.
        if (IsListCombo(control)) {
            const QPalette standard = QApplication::palette(control);
            // When the colour is the application's default Base, as on a restore, Button goes back
            // to the default Button colour rather than a flat Base fill.
            palette.setColor(QPalette::Button,
                             color == standard.color(QPalette::Base) ? standard.color(QPalette::Button) : color);
        }
    } else {
        // Buttons fill with the Button role unless told otherwise.
        palette.setColor(QPalette::Window, color);
        control->setBackgroundRole(QPalette::Window);
        control->setAutoFillBackground(true);
    }
    control->setPalette(palette);
}

TControlPropsList::~TControlPropsList()
{
    // Entries go last to first; the connections to the controls end with this object.
    while (!items_.empty())
        items_.pop_back();
}

int TControlPropsList::AddControl(QWidget* control)
{
    if (!control)
        throw std::invalid_argument("TControlPropsList::AddControl: no control");
    // A control added twice keeps its first index and gets no second entry or connection.
    if (TControlProps* known = Find(control)) {
        for (std::size_t i = 0; i < items_.size(); ++i)
            if (items_[i].get() == known)
                return static_cast<int>(i);
    }
    auto props = std::make_unique<TControlProps>();
    props->Control = control;
    props->SavedColor = ControlColor(control);
    byControl_[control] = props.get();
    items_.push_back(std::move(props));
    // Once an entry is removed this way, the indexes of all later entries move down by one.
    connect(control, &QObject::destroyed, this, [this](QObject* gone) { Forget(gone); });
    return static_cast<int>(items_.size()) - 1;
}

void TControlPropsList::Forget(const QObject* control)
{
    const auto found = byControl_.find(control);
    if (found == byControl_.end())
        return;
    const TControlProps* props = found->second;
    byControl_.erase(found);
    std::erase_if(items_, [props](const std::unique_ptr<TControlProps>& p) { return p.get() == props; });
}

void TControlPropsList::RestoreColors()
{
    TFillingControlsGuard filling;
    for (const std::unique_ptr<TControlProps>& props : items_) {
        if (!props->Changed)
            continue;
        // The flag is cleared first, so every changed entry is repainted only once per call.
        props->Changed = false;
        SetControlColor(props->Control, props->SavedColor);
    }
}

TControlProps* TControlPropsList::Find(const QWidget* control) const
{
    const auto found = byControl_.find(control);
    return found == byControl_.end() ? nullptr : found->second;
}

bool TControlPropsList::MarkChanged(QWidget* control)
{
    if (FillingControls)
        return false;
    TControlProps* props = Find(control);
    // A second mark returns false, so the saved colour stays the one from before the first mark
    // rather than the mark colour.
    if (!props || props->Changed)
        return false;
    props->Changed = true;
    props->SavedColor = ControlColor(control);
    SetControlColor(control, QColor::fromRgb(kMarkColor));
    return true;
}

bool IsControlChanged(const QWidget* control)
{
    if (!ControlPropsList)
        return false;
    const TControlProps* props = ControlPropsList->Find(control);
    return props && props->Changed;
}

bool MarkControlChanged(QWidget* control)
{
    return ControlPropsList && ControlPropsList->MarkChanged(control);
}

void SetControlEnabled(QWidget* control, bool enabled)
{
    if (!control)
        throw std::invalid_argument("SetControlEnabled: no control");
    control->setEnabled(enabled);
}

int ShowControlError(QWidget* control, const std::string& text)
{
    if (control) {
        // Pages are shown first because a control on a hidden page is not visible, and CanFocus
        // would refuse it.
        ShowPagesOf(control);
        if (CanFocus(control))
            control->setFocus(Qt::OtherFocusReason);
    }
    // The error box is shown even when there is no control; the result is the dialog's own.
    return vx::ShowMessageDlg(text, vx::mtError, vx::mbOKOnly);
}

}  // namespace vos
