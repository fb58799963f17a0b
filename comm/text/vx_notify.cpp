/*
 * Routes user messages to the notifier set by SetMessageNotifier; without one they go to the Qt
 * log, information as info and warnings and errors as warnings.
 */
#include "comm/text/vx_notify.h"

#include <QtGlobal>

namespace vx {

namespace {
TMessageNotifier notifier;
}  // namespace

void SetMessageNotifier(TMessageNotifier n) { notifier = std::move(n); }

void NotifyMessage(TMessageKind kind, const std::string& text)
{
    if (notifier) {
        notifier(kind, text);
        return;
    }
    if (kind == TMessageKind::Information)
        qInfo("%s", text.c_str());
    else
        qWarning("%s", text.c_str());
}

}  // namespace vx
