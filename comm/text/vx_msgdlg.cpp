/*
 * Builds and runs the program's modal message box. CreateMessageDialog takes the dialog font's
 * average character size and sizes the box around the word-wrapped text, an optional standard icon
 * and a centred row of equal-width buttons. Each button is wired to close the dialog with its
 * result, or to call the help hook. ShowMessageDlg first offers the question to the answer hook
 * and logs every message. It shows the box only when dialogs are not closed and a display exists;
 * otherwise it returns the set's cancel result. While a box is in its modal loop it is listed in
 * openForms, so SetMessageDialogsClosed can end it as its cancel button would.
 */
#include "comm/text/vx_msgdlg.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "comm/text/vx_lang.h"
#include "comm/text/vx_msgdlg_form.h"
#include "platform/clock.h"

namespace vx {

namespace {

// Category for every log line written here: the message texts with how they were answered, and
// help requests that no hook took.
Q_LOGGING_CATEGORY(lcMsgDlg, "vx.msgdlg")

TMessageDlgAnswer& answerHook()
{
    // A function-local static is built on first use, so the hook exists whenever a setter or
    // ShowMessageDlg first reaches it, whatever the order of static initialisation.
    static TMessageDlgAnswer answer;
    return answer;
}

// Same pattern as the answer hook; it stays empty until SetMessageDlgHelp stores a function, and
// while empty the Help button only logs.
TMessageDlgHelp& helpHook()
{
    static TMessageDlgHelp help;
    return help;
}

// Measured caption width + 8 per button kind, 0 until first measured. Kept for the whole run,
// also when the language changes: the captions of the sets in use fit the minimum width anyway.
int ButtonWidths[kMsgDlgButtonKinds] = {};

// Per-kind data, indexed by TMsgDlgBtn value: the object name given to the button, the catalogue
// id of its caption, and the modal result its click returns.
struct ButtonKindInfo {
    const char* name;  // control name
    std::int32_t captionId;
    int result;
};

// Row n must describe button kind n, because both passes of the builder index it by kind. Help's
// result is mrNone because its click goes to the help hook and never closes the dialog.
constexpr ButtonKindInfo kButtonKinds[kMsgDlgButtonKinds] = {
    {"Yes", 204, mrYes},         {"No", 205, mrNo},           {"OK", 206, mrOk},
    {"Cancel", 207, mrCancel},   {"Abort", 208, mrAbort},     {"Retry", 209, mrRetry},
    {"Ignore", 210, mrIgnore},   {"All", 211, mrAll},         {"NoToAll", 212, mrNoToAll},
    {"YesToAll", 213, mrYesToAll}, {"Help", 214, mrNone},
};

constexpr std::int32_t kFirstTitleId = 200;  // warning, error, information, confirmation

// Bit n of the set stands for kind n, as msgDlgButton builds it; e.g. mbYesNoCancel (11 = 1 + 2 +
// 8) holds kinds 0, 1 and 3.
bool inSet(TMsgDlgButtons buttons, TMsgDlgBtn kind) { return (buttons & msgDlgButton(kind)) != 0; }

// Relies on the enum order: warning, error, information and confirmation get an icon and a
// catalogue title, mtCustom (4) gets neither.
bool hasIcon(TMsgDlgType type) { return type <= mtConfirmation; }

// Enter presses OK, else Yes, else Retry; -1 when the set has none of them.
int defaultKind(TMsgDlgButtons buttons)
{
    // For mbYesNoCancel the loop finds no OK and then Yes, so Yes becomes the default button.
    for (TMsgDlgBtn kind : {mbOK, mbYes, mbRetry})
        if (inSet(buttons, kind))
            return kind;
    return -1;
}

// Esc presses Cancel, else No, else OK; -1 when the set has none of them.
int cancelKind(TMsgDlgButtons buttons)
{
    // Cancel wins for mbYesNoCancel, No for mbYesNo and OK for mbOKOnly, so each of the three sets
    // in use has an Esc button.
    for (TMsgDlgBtn kind : {mbCancel, mbNo, mbOK})
        if (inSet(buttons, kind))
            return kind;
    return -1;
}

// What Esc gives: the cancel button's result, mrCancel (as the close box) without one.
int cancelResult(TMsgDlgButtons buttons)
{
    const int kind = cancelKind(buttons);
    // The kind indexes kButtonKinds; e.g. mbYesNo gives kind 1 and so mrNo (7).
    return kind < 0 ? mrCancel : kButtonKinds[kind].result;
}

// a·b/c rounded to the nearest integer, halves away from zero, without overflow; -1 when c is
// 0 or the result does not fit.
int MulDiv(int a, int b, int c)
{
    if (c == 0)
        return -1;
    // The product of two ints fits in 64 bits, so nothing overflows before the division.
    const std::int64_t p = static_cast<std::int64_t>(a) * b;
    const std::int64_t d = std::llabs(static_cast<std::int64_t>(c));
    // Rounds the magnitude and then reapplies the sign, so halves go away from zero: MulDiv(10, 7,
    // 4) is (70 + 2) / 4 = 18 for 17.5, and MulDiv(-10, 7, 4) is -18.
    std::int64_t q = (std::llabs(p) + d / 2) / d;
    if ((p < 0) != (c < 0))
        q = -q;
    // Only the quotient can exceed int, e.g. a large product with c of 1; this is reported as -1,
    // like a zero divisor.
    if (q > std::numeric_limits<int>::max() || q < std::numeric_limits<int>::min())
        return -1;
    return static_cast<int>(q);
}

// Catalogue texts and callers' messages arrive as std::string and are read as UTF-8 by
// QString::fromStdString.
QString qText(const std::string& text) { return QString::fromStdString(text); }

QString dialogTitle(TMsgDlgType type)
{
    // Title ids follow the type order from kFirstTitleId, so mtError (1) asks for text 201.
    if (hasIcon(type))
        return qText(GetLangText(kFirstTitleId + type));
    return QString::fromUtf8(kApplicationTitle);
}

QStyle::StandardPixmap iconOf(TMsgDlgType type)
{
    switch (type) {
    case mtWarning:
        return QStyle::SP_MessageBoxWarning;
    case mtError:
        return QStyle::SP_MessageBoxCritical;
    case mtInformation:
        return QStyle::SP_MessageBoxInformation;
    // mtConfirmation lands here. mtCustom would as well, but the builder asks for an icon only
    // when hasIcon holds.
    default:
        return QStyle::SP_MessageBoxQuestion;
    }
}

QRect screenGeometry()
{
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        return screen->geometry();
    // With no screen known, this fixed rectangle still gives the text a width to wrap against and
    // the box a centre.
    return QRect(0, 0, 1024, 768);
}

std::string timeStamp()
{
    // Hours, minutes and seconds only, two digits each; the 16-byte buffer holds the 8 characters
    // and the terminator, and snprintf truncates anything longer.
    const plat::DateTimeFields f = plat::decodeDateTime(plat::clock().now());
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", f.hour, f.minute, f.second);
    return text;
}

// Set for the end of the program: no dialog is shown any more.
bool dialogsClosed = false;
// The dialogs in their modal loops, the innermost last.
std::vector<TMessageForm*> openForms;

// A modal dialog would wait for ever where nobody can see it.
bool headless()
{
    // Without a QApplication no widget can be shown, which includes the case of no application
    // instance at all.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return true;
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

}  // namespace

// The flags ask for a fixed-size dialog frame with a title, a system menu and a close box;
// setFixedSize in the builder holds the size.
TMessageForm::TMessageForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("TMessageForm"));
    // The platform theme's message-box font; the application font where it has none.
    setFont(QApplication::font("QMessageBoxLabel"));
}

// The close box, and any other reject path, ends with mrCancel even when the set has no Cancel
// button. Esc is different: keyPressEvent routes it to the set's cancel button.
void TMessageForm::reject() { done(mrCancel); }

void TMessageForm::keyPressEvent(QKeyEvent* event)
{
    // Handled here so that QDialog's own Esc handling, which calls reject and gives mrCancel,
    // never runs.
    if (event->matches(QKeySequence::Cancel)) {
        // Esc is the cancel button's key only; a set without one ignores it.
        if (cancelButton_ && cancelButton_->isEnabled())
            cancelButton_->click();
        // Accepting the event even without a cancel button keeps it from reaching the base
        // handler, which would close the box.
        event->accept();
        return;
    }
    // Other keys, Enter included, go to QDialog, which presses the default button the builder
    // marked.
    QDialog::keyPressEvent(event);
}

std::unique_ptr<TMessageForm> CreateMessageDialog(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons)
{
    auto form = std::make_unique<TMessageForm>();
    TMessageForm* f = form.get();
    const QFontMetrics fm(f->font());

    // Average character size of the dialog font.
    const int X = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) / 52;
    const int Y = fm.height();
    // Margins, spacings and the minimum button size are given in quarter character widths and
    // eighth line heights: with X = 7 and Y = 16, horzMargin is 14, buttonWidth starts at 88 and
    // buttonHeight is 28.
    const int horzMargin = MulDiv(8, X, 4);
    const int vertMargin = MulDiv(8, Y, 8);
    const int horzSpacing = MulDiv(10, X, 4);
    const int vertSpacing = MulDiv(10, Y, 8);
    int buttonWidth = MulDiv(50, X, 4);
    const int buttonHeight = MulDiv(14, Y, 8);
    const int buttonSpacing = MulDiv(4, X, 4);

    int buttonCount = 0;
    // First pass: counts the buttons and widens buttonWidth to the widest cached caption, so every
    // button in the row gets the same width.
    for (int kind = 0; kind < kMsgDlgButtonKinds; ++kind) {
        if (!inSet(buttons, static_cast<TMsgDlgBtn>(kind)))
            continue;
        ++buttonCount;
        if (ButtonWidths[kind] == 0)
            ButtonWidths[kind] = fm.horizontalAdvance(qText(GetLangText(kButtonKinds[kind].captionId))) + 8;
        buttonWidth = std::max(buttonWidth, ButtonWidths[kind]);
    }

    const QRect screen = screenGeometry();
    const QString message = qText(text);
    // The text wraps at half the screen width, and the size of the returned rectangle becomes the
    // label's size.
    const QRect textRect = fm.boundingRect(QRect(0, 0, screen.width() / 2, 0),
                                           Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | Qt::TextExpandTabs, message);
    const int textWidth = textRect.width();
    const int textHeight = textRect.height();

    int blockWidth = textWidth;
    int blockHeight = textHeight;
    // The 32-pixel icon sits to the left of the text with horzSpacing between them, and the block
    // is at least as tall as the icon.
    if (hasIcon(type)) {
        blockWidth += 32 + horzSpacing;
        blockHeight = std::max(blockHeight, 32);
    }
    // E.g. three buttons of 88 with spacing 7 take 3·88 + 2·7 = 278; an empty set takes 0 instead
    // of a negative spacing.
    const int groupWidth = buttonCount == 0 ? 0 : buttonWidth * buttonCount + buttonSpacing * (buttonCount - 1);
    const int clientWidth = std::max(blockWidth, groupWidth) + horzMargin * 2;
    // One row of buttons under the block, with vertSpacing between them and a margin above and
    // below.
    const int clientHeight = blockHeight + buttonHeight + vertSpacing + vertMargin * 2;
    f->setFixedSize(clientWidth, clientHeight);
    // Centred on the primary screen, or on the fallback rectangle.
    f->move(screen.x() + screen.width() / 2 - clientWidth / 2, screen.y() + screen.height() / 2 - clientHeight / 2);
    f->setWindowTitle(dialogTitle(type));

    if (hasIcon(type)) {
        auto* image = new QLabel(f);
        image->setObjectName(QStringLiteral("Image"));
        image->setGeometry(horzMargin, vertMargin, 32, 32);
        image->setPixmap(f->style()->standardIcon(iconOf(type), nullptr, f).pixmap(32, 32));
    }

    auto* label = new QLabel(f);
    label->setObjectName(QStringLiteral("Message"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setText(message);
    // The label starts after the margin, plus the icon and its spacing when there is an icon. In a
    // right-to-left layout it is mirrored: clientWidth 300, labelLeft 60 and textWidth 200 give
    // 40.
    int labelLeft = blockWidth - textWidth + horzMargin;
    if (f->layoutDirection() == Qt::RightToLeft)
        labelLeft = clientWidth - labelLeft - textWidth;
    label->setGeometry(labelLeft, vertMargin, textWidth, textHeight);

    const int defKind = defaultKind(buttons);
    const int escKind = cancelKind(buttons);
    // The button row is centred in the box; its top lies below the taller of icon and text, plus
    // the spacing.
    int x = (clientWidth - groupWidth) / 2;
    const int top = blockHeight + vertMargin + vertSpacing;
    // Second pass in kind order, so the buttons appear left to right in TMsgDlgBtn order, e.g.
    // Yes, No, Cancel.
    for (int kind = 0; kind < kMsgDlgButtonKinds; ++kind) {
        if (!inSet(buttons, static_cast<TMsgDlgBtn>(kind)))
            continue;
        const ButtonKindInfo& info = kButtonKinds[kind];
        auto* button = new QPushButton(qText(GetLangText(info.captionId)), f);
        button->setObjectName(QString::fromLatin1(info.name));
        button->setGeometry(x, top, buttonWidth, buttonHeight);
        x += buttonWidth + buttonSpacing;
        // Stored per kind, so Button() answers nullptr for kinds not in the set.
        f->buttons_[kind] = button;
        if (kind == mbHelp) {
            // Help leaves the dialog open. It reads HelpContext at click time, so the value
            // ShowMessageDlg sets after building is the one passed.
            QObject::connect(button, &QPushButton::clicked, f, [f] {
                if (helpHook())
                    helpHook()(f->HelpContext);
                else
                    qCInfo(lcMsgDlg, "%s no help for context %d", timeStamp().c_str(), f->HelpContext);
            });
        } else {
            const int result = info.result;
            // The result is captured by value, and done() ends exec() with it.
            QObject::connect(button, &QPushButton::clicked, f, [f, result] { f->done(result); });
        }
        if (kind == defKind) {
            button->setDefault(true);
            // Focus on the default button lets the keyboard act on it as soon as the box appears.
            button->setFocus();
            f->defaultButton_ = button;
        }
        if (kind == escKind)
            f->cancelButton_ = button;
    }
    // Kept for CloseAsCancel, so ending the program gives the same answer as Esc.
    f->cancelResult_ = cancelResult(buttons);
    return form;
}

int ShowMessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons, int helpContext)
{
    // The hook replaces both the log line and the box, but only while dialogs are not closed;
    // after that the cancel result applies.
    if (!dialogsClosed && answerHook())
        return answerHook()(text, type, buttons);
    const bool shown = !dialogsClosed && !headless();
    // The cancel result is both the answer when no box is shown and the number the log line
    // reports.
    const int result = cancelResult(buttons);
    const std::string title = dialogTitle(type).toStdString();
    const std::string how = shown           ? std::string("shown in a box")
                            : dialogsClosed ? "the program ends: answered " + std::to_string(result)
                                            : "no display: answered " + std::to_string(result);
    // Warnings and errors are logged at warning level, every other type at info level.
    if (type == mtWarning || type == mtError)
        qCWarning(lcMsgDlg, "%s %s: %s (%s)", timeStamp().c_str(), title.c_str(), text.c_str(), how.c_str());
    else
        qCInfo(lcMsgDlg, "%s %s: %s (%s)", timeStamp().c_str(), title.c_str(), text.c_str(), how.c_str());
    if (!shown)
        return result;
    std::unique_ptr<TMessageForm> form = CreateMessageDialog(text, type, buttons);
    form->HelpContext = helpContext;
    // Listed for the time of exec(), so SetMessageDialogsClosed can reach it; the innermost dialog
    // is pushed last.
    openForms.push_back(form.get());
    const int answer = form->exec();
    // Removed once exec() returns; the form and its child widgets are then deleted when the
    // unique_ptr goes out of scope.
    std::erase(openForms, form.get());
    return answer;
}

void SetMessageDialogsClosed(bool closed)
{
    // The flag is set before the open forms are closed, so a dialog requested while they unwind is
    // answered at once without being shown.
    dialogsClosed = closed;
    if (!closed)
        return;
    // Each leaves its modal loop once the loop runs again; the callers then go on with the answer.
    for (TMessageForm* form : openForms)
        form->CloseAsCancel();
}

// Storing an empty function restores the box, because ShowMessageDlg tests the hook before calling
// it.
void SetMessageDlgAnswer(TMessageDlgAnswer answer) { answerHook() = std::move(answer); }

void SetMessageDlgHelp(TMessageDlgHelp help) { helpHook() = std::move(help); }

}  // namespace vx
