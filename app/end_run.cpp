#include "end_run.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QMetaObject>

#include "comm/text/vx_msgdlg.h"

namespace vos {
namespace {

// While the run ends: a modal dialog that shows is rejected as soon as its loop runs.
class TBoxCloser final : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* dialog = qobject_cast<QDialog*>(watched); dialog && dialog->isModal())
                QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
        return false;
    }
};

bool ending = false;
TBoxCloser* boxCloser = nullptr;

}  // namespace

void EndRun(const std::function<void()>& endLoop)
{
    ending = true;
    vx::SetMessageDialogsClosed(true);
    if (qApp && !boxCloser) {
        boxCloser = new TBoxCloser;
        boxCloser->setParent(qApp);
        qApp->installEventFilter(boxCloser);
    }
    // The toolkit's boxes, the file dialogs, the settings dialog: rejecting is their Cancel.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible() && dialog->isModal())
            dialog->reject();
    if (endLoop)
        endLoop();
}

bool RunEnding() { return ending; }

void ResetRunEnding()
{
    ending = false;
    vx::SetMessageDialogsClosed(false);
    delete boxCloser;
    boxCloser = nullptr;
}

}  // namespace vos
