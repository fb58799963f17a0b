/*
 * Builds the main window's menu from constexpr tables. Each sub-menu item and each action is bound
 * to a TF_Main handler through template trampolines, so plain function pointers fit in the tables.
 * The constructor turns the tables into a tool bar whose buttons drop down the sub-menus, plus a
 * separate list of actions that carry the window shortcuts. Icons are painted at 16×16 by
 * MenuImage, and captions come from language text ids in ApplyCaptions, which can run again later.
 * Items and actions are looked up afterwards by object name. runtimeShown_ keeps SetEditCommands
 * from re-enabling what the runtime view switched off.
 */
#include "main_menu.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

#include "app/app_exception.h"
#include "comm/text/vx_lang.h"
#include "editor/config_editor.h"
#include "editor/config_view_text.h"

namespace vos {

namespace {

// Looks up the text for a language id and converts it to a QString for the widgets.
QString Lang(std::int32_t id) { return QString::fromStdString(vx::GetLangText(id)); }

// --- MenuImageList ---

constexpr int kImageSize = 16;

void DrawPage(QPainter& p, const QRectF& r)
{
    // A sheet with its top right corner folded.
    const double fold = 4;
    // The outline cuts the top right corner diagonally. For QRectF(3.5, 1.5, 9, 13) the top edge
    // stops at x 8.5 and the right edge starts at y 5.5. The two lines after the path draw the
    // fold's crease.
    QPainterPath path;
    path.moveTo(r.left(), r.top());
    path.lineTo(r.right() - fold, r.top());
    path.lineTo(r.right(), r.top() + fold);
    path.lineTo(r.right(), r.bottom());
    path.lineTo(r.left(), r.bottom());
    path.closeSubpath();
    p.setPen(QColor(90, 90, 90));
    p.setBrush(Qt::white);
    p.drawPath(path);
    p.drawLine(QPointF(r.right() - fold, r.top()), QPointF(r.right() - fold, r.top() + fold));
    p.drawLine(QPointF(r.right() - fold, r.top() + fold), QPointF(r.right(), r.top() + fold));
}

// Draws a blue body, then a white label across the top 40% inset by 2 on each side, then a grey
// shutter over the bottom 35% inset by 3.
void DrawDisk(QPainter& p, const QRectF& r)
{
    p.setPen(QColor(20, 50, 110));
    p.setBrush(QColor(50, 100, 190));
    p.drawRect(r);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(r.left() + 2, r.top(), r.width() - 4, r.height() * 0.4));
    p.setBrush(QColor(170, 170, 170));
    p.drawRect(QRectF(r.left() + 3, r.bottom() - r.height() * 0.35, r.width() - 6, r.height() * 0.35));
}

void DrawCross(QPainter& p, QColor colour, const QRectF& r)
{
    p.setPen(QPen(colour, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(r.topLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomLeft());
}

// Draws two strokes of length 2·half crossing at centre. Flat caps keep the ends exactly at ±half.
void DrawPlus(QPainter& p, QColor colour, QPointF centre, double half)
{
    p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(centre - QPointF(half, 0), centre + QPointF(half, 0));
    p.drawLine(centre - QPointF(0, half), centre + QPointF(0, half));
}

// The shaft stops 2 above bottom, and the pen is then switched off so the 7-wide head is only
// filled. For top 4 and bottom 15 the shaft runs from 4 to 13, and the head spans y 11 to 15.5.
void DrawArrowDown(QPainter& p, QColor colour, double x, double top, double bottom)
{
    p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(QPointF(x, top), QPointF(x, bottom - 2));
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPolygon(QPolygonF({QPointF(x - 3.5, bottom - 4), QPointF(x + 3.5, bottom - 4), QPointF(x, bottom + 0.5)}));
}

void DrawWindow(QPainter& p, const QRectF& r)
{
    p.setPen(QColor(60, 70, 90));
    p.setBrush(Qt::white);
    p.drawRect(r);
    p.setBrush(QColor(60, 110, 200));
    p.drawRect(QRectF(r.left(), r.top(), r.width(), 3));
}

// Coordinates at .5 put 1-pixel pen lines on pixel centres, so they stay sharp with antialiasing.
// An index with no case draws nothing and leaves the pixmap transparent.
void DrawMenuImage(QPainter& p, int index)
{
    switch (index) {
    case miNew:
        DrawPage(p, QRectF(3.5, 1.5, 9, 13));
        break;
    case miOpen:
        p.setPen(QColor(150, 110, 20));
        p.setBrush(QColor(240, 200, 60));
        p.drawRect(QRectF(1.5, 3.5, 11, 10));
        p.setBrush(QColor(250, 225, 120));
        p.drawPolygon(QPolygonF({QPointF(3.5, 7.5), QPointF(15.5, 7.5), QPointF(12.5, 13.5), QPointF(1.5, 13.5)}));
        break;
    case miSave:
        DrawDisk(p, QRectF(2.5, 2.5, 11, 11));
        break;
    case miSaveAs:
        DrawDisk(p, QRectF(1.5, 1.5, 10, 10));
        // A pen over the disk: a new name.
        p.setPen(QPen(QColor(200, 120, 20), 2.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(9, 14), QPointF(14.5, 8.5));
        break;
    case miHide:
        DrawWindow(p, QRectF(1.5, 1.5, 13, 10));
        DrawArrowDown(p, QColor(40, 40, 40), 8, 4, 15);
        break;
    case miShutdown:
        p.setPen(QPen(QColor(200, 30, 30), 2, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        // Arc angles are in sixteenths of a degree. Starting at 120° with a 300° span leaves a 60°
        // gap centred on the top, and the vertical stroke goes through that gap.
        p.drawArc(QRectF(2.5, 3, 11, 11), 120 * 16, 300 * 16);
        p.drawLine(QPointF(8, 1.5), QPointF(8, 7.5));
        break;
    case miRegisterConfig:
        p.setPen(QPen(QColor(30, 140, 60), 2, Qt::SolidLine, Qt::FlatCap));
        p.setBrush(Qt::NoBrush);
        // The arc starts at 30° and runs 280°, leaving a gap on the right side. The filled
        // triangle sits beside the arc's start as its arrowhead.
        p.drawArc(QRectF(2.5, 2.5, 11, 11), 30 * 16, 280 * 16);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(30, 140, 60));
        p.drawPolygon(QPolygonF({QPointF(10, 1), QPointF(15.5, 4.5), QPointF(10.5, 8)}));
        break;
    case miRegisterServer:
        // The server images reuse a configuration image as their base and paint a small mark over
        // its lower right corner.
        p.drawPixmap(0, 0, ConfigImage(0).pixmap(kImageSize, kImageSize));
        DrawPlus(p, QColor(30, 150, 60), QPointF(11.5, 11.5), 4);
        break;
    case miUnregisterServer:
        p.drawPixmap(0, 0, ConfigImage(0).pixmap(kImageSize, kImageSize));
        DrawCross(p, QColor(200, 30, 30), QRectF(8.5, 8.5, 6, 6));
        break;
    // The new-object items show the configuration tree's own image unchanged.
    case miNewDevice:
        p.drawPixmap(0, 0, ConfigImage(3).pixmap(kImageSize, kImageSize));
        break;
    case miNewModem:
        p.drawPixmap(0, 0, ConfigImage(8).pixmap(kImageSize, kImageSize));
        break;
    case miNewItem:
        p.drawPixmap(0, 0, ConfigImage(11).pixmap(kImageSize, kImageSize));
        break;
    case miNewBranch:
        p.drawPixmap(0, 0, ConfigImage(1).pixmap(kImageSize, kImageSize));
        break;
    case miImport:
        DrawPage(p, QRectF(4.5, 4.5, 10, 11));
        DrawArrowDown(p, QColor(30, 100, 200), 5, 0.5, 11);
        break;
    case miCut:
        // Scissors: two blades crossing above two rings.
        p.setPen(QPen(QColor(80, 80, 80), 1.5));
        p.drawLine(QPointF(5, 1.5), QPointF(10.5, 10));
        p.drawLine(QPointF(11, 1.5), QPointF(5.5, 10));
        p.setPen(QPen(QColor(190, 40, 40), 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(2, 10, 4.5, 4.5));
        p.drawEllipse(QRectF(9.5, 10, 4.5, 4.5));
        break;
    case miCopy:
        DrawPage(p, QRectF(1.5, 1.5, 8, 10));
        DrawPage(p, QRectF(6.5, 4.5, 8, 10));
        break;
    case miPaste:
        p.setPen(QColor(110, 70, 30));
        p.setBrush(QColor(190, 140, 70));
        p.drawRect(QRectF(1.5, 2.5, 10, 12));
        p.setBrush(QColor(200, 200, 200));
        p.drawRect(QRectF(4.5, 1.5, 4, 2));
        DrawPage(p, QRectF(6.5, 6.5, 8, 8));
        break;
    case miDuplicate:
        DrawPage(p, QRectF(1.5, 1.5, 8, 10));
        DrawPage(p, QRectF(6.5, 4.5, 8, 10));
        DrawPlus(p, QColor(30, 150, 60), QPointF(10.5, 10.5), 2.5);
        break;
    case miDelete:
        DrawCross(p, QColor(200, 30, 30), QRectF(3.5, 3.5, 9, 9));
        break;
    case miViewConfig:
        // A small tree: a root and two children hanging from one line.
        p.setPen(QColor(90, 90, 90));
        p.drawLine(QPointF(4, 5), QPointF(4, 12.5));
        p.drawLine(QPointF(4, 8.5), QPointF(9, 8.5));
        p.drawLine(QPointF(4, 12.5), QPointF(9, 12.5));
        p.setBrush(QColor(240, 200, 60));
        p.drawRect(QRectF(1.5, 1.5, 5, 4));
        p.setBrush(QColor(70, 140, 70));
        p.drawRect(QRectF(9.5, 6.5, 5, 4));
        p.drawRect(QRectF(9.5, 10.5, 5, 4));
        break;
    case miViewRuntime: {
        DrawWindow(p, QRectF(1.5, 1.5, 13, 12));
        // A live value: a trend line.
        p.setPen(QPen(QColor(30, 150, 60), 1.5));
        const QPointF trend[] = {{3, 11}, {6, 7}, {8, 9}, {11, 5}, {13.5, 6}};
        p.drawPolyline(trend, static_cast<int>(std::size(trend)));
        break;
    }
    case miSettings: {
        // A gear: eight teeth around a ring.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(100, 110, 125));
        // The origin moves to the centre (8, 8). Each tooth is drawn at the top and the painter
        // then turns 45°, so eight turns make a full circle. resetTransform undoes the move and
        // the turns.
        p.translate(8, 8);
        for (int i = 0; i < 8; ++i) {
            p.drawRect(QRectF(-1.5, -7.5, 3, 4));
            p.rotate(45);
        }
        p.drawEllipse(QPointF(0, 0), 5, 5);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(0, 0), 2, 2);
        p.resetTransform();
        break;
    }
    case miAbout: {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(40, 100, 200));
        p.drawEllipse(QRectF(1, 1, 14, 14));
        p.setBrush(Qt::white);
        p.drawEllipse(QRectF(7, 3.5, 2, 2));
        p.drawRect(QRectF(7, 6.5, 2, 6));
        break;
    }
    default:
        break;
    }
}

// --- The menu tree and the action list ---

using TRun = void (*)(TF_Main& form, QObject* sender);

// The handler is a template argument, so each instantiation is an ordinary function matching TRun
// and can sit in the constexpr tables. RunWithoutSender does the same for handlers that take no
// sender and drops it.
template <void (TF_Main::*Handler)(QObject*)>
void Run(TF_Main& form, QObject* sender)
{
    (form.*Handler)(sender);
}

template <void (TF_Main::*Handler)()>
void RunWithoutSender(TF_Main& form, QObject*)
{
    (form.*Handler)();
}

// An item of a sub-menu; no name: a separator.
struct TMenuItemDef {
    // The object name given to the QAction. Item() finds it by this name later, so names must be
    // unique across all sub-menus.
    const char* Name;
    std::int32_t TextId;
    const char* Suffix;  // the key the item names, after the caption
    int Image;
    // A nonzero tag is stored as the action's data. Ac_NewObjectExecute reads it back to choose
    // the node type, and an item without a tag reads as 0, which it ignores.
    int Tag;
    TRun Handler;
};

// The null Name is what makes the constructor add a separator. The other fields are never read.
constexpr TMenuItemDef kSeparator{nullptr, 0, "", miNone, 0, nullptr};

// Save and Save As share one handler. IsSaveAs tells them apart by the sender, since Connect
// passes the triggering action. The " (F2)" suffix only shows the key; the key itself is bound in
// kActions.
constexpr TMenuItemDef kFileItems[] = {
    {"mnu_FileNew", 499, "", miNew, 0, &Run<&TF_Main::Ac_NewConfigExecute>},
    {"mnu_FileOpen", 501, "", miOpen, 0, &Run<&TF_Main::Ac_LoadConfigExecute>},
    {"mnu_FileSave", 502, " (F2)", miSave, 0, &Run<&TF_Main::Ac_SaveConfigExecute>},
    {"mnu_FileSaveAs", 503, "", miSaveAs, 0, &Run<&TF_Main::Ac_SaveConfigExecute>},
    kSeparator,
    {"mnu_FileHide", 504, "", miHide, 0, &RunWithoutSender<&TF_Main::Ac_HideServerExecute>},
    {"mnu_FileShutdown", 505, "", miShutdown, 0, &RunWithoutSender<&TF_Main::Ac_ShutDownServerExecute>},
};

constexpr TMenuItemDef kRegisterItems[] = {
    {"mnu_RegisterConfig", 120, "", miRegisterConfig, 0, &Run<&TF_Main::mnu_RegisterConfigClick>},
    kSeparator,
    {"mnu_RegisterServer", 507, "", miRegisterServer, 0, &Run<&TF_Main::Ac_RegisterServerExecute>},
    {"mnu_UnregisterServer", 508, "", miUnregisterServer, 0, &Run<&TF_Main::Ac_UnregisterServerExecute>},
};

// The node-type tags send each New item's kind through one handler.
constexpr TMenuItemDef kEditItems[] = {
    {"mnu_NewDevice", 109, "", miNewDevice, ntStation, &Run<&TF_Main::Ac_NewObjectExecute>},
    {"mnu_NewModem", 141, "", miNewModem, ntModem, &Run<&TF_Main::Ac_NewObjectExecute>},
    {"mnu_NewItem", 110, "", miNewItem, ntVariable, &Run<&TF_Main::Ac_NewObjectExecute>},
    {"mnu_NewBranch", 111, "", miNewBranch, ntFolder, &Run<&TF_Main::Ac_NewObjectExecute>},
    {"mnu_Import", 119, "", miImport, 0, &Run<&TF_Main::Ac_ImportExecute>},
    kSeparator,
    {"mnu_Cut", 142, "", miCut, 0, &Run<&TF_Main::Ac_CutExecute>},
    {"mnu_Copy", 143, "", miCopy, 0, &Run<&TF_Main::Ac_CopyExecute>},
    {"mnu_Paste", 144, "", miPaste, 0, &Run<&TF_Main::Ac_PasteExecute>},
    {"mnu_Duplicate", 112, " (Ctrl+D)", miDuplicate, 0, &Run<&TF_Main::Ac_DuplicateExecute>},
    {"mnu_Delete", 113, " (Del)", miDelete, 0, &Run<&TF_Main::Ac_DeleteExecute>},
};

constexpr TMenuItemDef kViewItems[] = {
    {"mnu_ViewConfig", 510, "", miViewConfig, 0, &Run<&TF_Main::Ac_ViewConfigExecute>},
    {"mnu_ViewRuntime", 511, "", miViewRuntime, 0, &Run<&TF_Main::Ac_ViewRuntimeExecute>},
    kSeparator,
    {"mnu_ViewSettings", 512, "", miSettings, 0, &Run<&TF_Main::Ac_ViewSettingsExecute>},
};

constexpr TMenuItemDef kHelpItems[] = {
    {"mnu_About", 514, "", miAbout, 0, &Run<&TF_Main::Ac_AboutExecute>},
};

// A top-level item of PMnu_Main and the tool-bar button that drops it down.
struct TSubMenuDef {
    const char* Name;
    const char* Button;
    std::int32_t TextId;
    std::span<const TMenuItemDef> Items;
};

// The order of this table sets the order of the tool-bar buttons and the sub-menus. Name is given
// both to the sub-menu and to its menu action, so Item(Name) finds the top-level entry.
constexpr TSubMenuDef kSubMenus[] = {
    {"mnu_File", "TBtn_File", 500, kFileItems},
    {"mnu_Register", "TBtn_Register", 506, kRegisterItems},
    {"mnu_Edit", "TBtn_Edit", 515, kEditItems},
    {"mnu_View", "TBtn_View", 509, kViewItems},
    {"mnu_Help", "TBtn_Help", 513, kHelpItems},
};

struct TActionDef {
    const char* Name;
    int Image;
    QKeyCombination Shortcut;  // none: no key
    TRun Handler;
};

// A default-constructed combination marks "no key". The constructor compares against it to skip
// shortcut setup.
constexpr QKeyCombination kNoKey{};

// These actions are separate from the menu items and are parented to actionList_. Only the F2 and
// Ctrl+D entries get added to the window, where their keys work. The rest can only be reached by
// name through Action().
const TActionDef kActions[] = {
    {"Ac_ShutDownServer", miShutdown, kNoKey, &RunWithoutSender<&TF_Main::Ac_ShutDownServerExecute>},
    {"Ac_RegisterServer", miRegisterServer, kNoKey, &Run<&TF_Main::Ac_RegisterServerExecute>},
    {"Ac_UnregisterServer", miUnregisterServer, kNoKey, &Run<&TF_Main::Ac_UnregisterServerExecute>},
    {"Ac_HideServer", miHide, kNoKey, &RunWithoutSender<&TF_Main::Ac_HideServerExecute>},
    {"Ac_LoadConfig", miOpen, kNoKey, &Run<&TF_Main::Ac_LoadConfigExecute>},
    {"Ac_SaveConfig", miSave, QKeyCombination(Qt::Key_F2), &Run<&TF_Main::Ac_SaveConfigExecute>},
    {"Ac_ViewConfig", miViewConfig, kNoKey, &Run<&TF_Main::Ac_ViewConfigExecute>},
    {"Ac_ViewRuntime", miViewRuntime, kNoKey, &Run<&TF_Main::Ac_ViewRuntimeExecute>},
    {"Ac_ViewSettings", miSettings, kNoKey, &Run<&TF_Main::Ac_ViewSettingsExecute>},
    {"Ac_About", miAbout, kNoKey, &Run<&TF_Main::Ac_AboutExecute>},
    {"Ac_NewObject", miNewDevice, kNoKey, &Run<&TF_Main::Ac_NewObjectExecute>},
    {"Ac_Import", miImport, kNoKey, &Run<&TF_Main::Ac_ImportExecute>},
    {"Ac_Duplicate", miDuplicate, QKeyCombination(Qt::CTRL | Qt::Key_D), &Run<&TF_Main::Ac_DuplicateExecute>},
    {"Ac_Delete", miDelete, kNoKey, &Run<&TF_Main::Ac_DeleteExecute>},
    {"Ac_Cut", miCut, kNoKey, &Run<&TF_Main::Ac_CutExecute>},
    {"Ac_Copy", miCopy, kNoKey, &Run<&TF_Main::Ac_CopyExecute>},
    {"Ac_Paste", miPaste, kNoKey, &Run<&TF_Main::Ac_PasteExecute>},
    {"Ac_NewConfig", miNew, kNoKey, &Run<&TF_Main::Ac_NewConfigExecute>},
};

// What the view commands switch: the actions whose keys work only in the editor's view.
constexpr const char* kEditorViewActions[] = {"Ac_NewObject", "Ac_SaveConfig", "Ac_Duplicate", "Ac_Delete",
                                              "Ac_Import"};
// The items the runtime view disables; the configuration view gives them back to the editor.
constexpr const char* kRuntimeDisabledItems[] = {"mnu_NewDevice", "mnu_NewItem",      "mnu_NewBranch", "mnu_Import",
                                                 "mnu_Duplicate", "mnu_Delete", "mnu_ViewRuntime"};

// Linear search by name. For example, "mnu_Cut" is not listed, so SetEditCommands still updates
// Cut while the runtime view is shown, whereas "mnu_Delete" is listed and stays disabled.
bool RuntimeViewDisables(std::string_view item)
{
    return std::find(std::begin(kRuntimeDisabledItems), std::end(kRuntimeDisabledItems), item) !=
           std::end(kRuntimeDisabledItems);
}

void Connect(TF_Main& form, QAction* action, TRun run)
{
    // The form is the connection's context, so the connection ends when the form is destroyed. The
    // triggering action is passed on as the sender, and the handler runs inside Guarded.
    QObject::connect(action, &QAction::triggered, &form, [&form, action, run] {
        Guarded([&] { run(form, action); });
    });
}

}  // namespace

QIcon MenuImage(int index)
{
    // An index outside 0..miCount-1 gives an empty icon instead of a blank image.
    if (index < 0 || index >= miCount)
        return {};
    QPixmap pm(kImageSize, kImageSize);
    pm.fill(Qt::transparent);
    {
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        DrawMenuImage(p, index);
    }
    return QIcon(pm);
}

// --- TMainMenu ---

TMainMenu::TMainMenu(TF_Main& form) : form_(form)
{
    // The tool bar is fixed in place and shows text-only buttons. It later replaces the window's
    // menu bar through setMenuWidget.
    toolBar_ = new QToolBar(&form);
    toolBar_->setObjectName(QStringLiteral("ToolBar_Main"));
    toolBar_->setMovable(false);
    toolBar_->setFloatable(false);
    toolBar_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Buttons that drop a menu down, as a menu bar's titles do: no arrow beside the caption.
    toolBar_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));

    menu_ = new QMenu(&form);
    menu_->setObjectName(QStringLiteral("PMnu_Main"));
    for (const TSubMenuDef& def : kSubMenus) {
        // Sub-menus and items are created without text. ApplyCaptions fills every caption at the
        // end of the constructor, once all objects exist.
        QMenu* sub = menu_->addMenu(QString());
        sub->setObjectName(QString::fromLatin1(def.Name));
        sub->menuAction()->setObjectName(QString::fromLatin1(def.Name));
        for (const TMenuItemDef& item : def.Items) {
            if (!item.Name) {
                sub->addSeparator();
                continue;
            }
            QAction* action = sub->addAction(MenuImage(item.Image), QString());
            action->setObjectName(QString::fromLatin1(item.Name));
            // Untagged items get no data, so their data converts to 0.
            if (item.Tag != 0)
                action->setData(item.Tag);
            Connect(form, action, item.Handler);
        }
        auto* button = new QToolButton(toolBar_);
        button->setObjectName(QString::fromLatin1(def.Button));
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        // InstantPopup opens the sub-menu on the first click rather than after a press-and-hold.
        button->setPopupMode(QToolButton::InstantPopup);
        button->setFixedHeight(kButtonHeight);
        button->setMenu(sub);
        toolBar_->addWidget(button);
    }
    // At start the editor is in front.
    Item("mnu_ViewConfig")->setEnabled(false);

    // A plain QObject holds the actions as direct children, so Action() searches only that level.
    actionList_ = new QObject(&form);
    actionList_->setObjectName(QStringLiteral("ActionList1"));
    for (const TActionDef& def : kActions) {
        auto* action = new QAction(MenuImage(def.Image), QString(), actionList_);
        action->setObjectName(QString::fromLatin1(def.Name));
        Connect(form, action, def.Handler);
        if (def.Shortcut == kNoKey)
            continue;
        // Only the shortcuts need the window: there the enabled action hears its key.
        action->setShortcut(QKeySequence(def.Shortcut));
        // With the window context, the key fires while the action is enabled and any widget in
        // this window has focus.
        action->setShortcutContext(Qt::WindowShortcut);
        form.addAction(action);
    }
    // The tool bar takes the menu-bar slot, so its buttons act as the menu titles.
    form.setMenuWidget(toolBar_);
    ApplyCaptions();
}

QAction* TMainMenu::Item(std::string_view name) const
{
    // The explicit size is passed because a string_view need not end in a null. A name that
    // matches nothing returns nullptr, so callers here must pass names that exist in the tables.
    return menu_->findChild<QAction*>(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
}

QToolButton* TMainMenu::Button(std::string_view name) const
{
    return toolBar_->findChild<QToolButton*>(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
}

QAction* TMainMenu::Action(std::string_view name) const
{
    // Only direct children of the action list are searched, so a menu item can never be matched
    // here.
    return actionList_->findChild<QAction*>(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())),
                                            Qt::FindDirectChildrenOnly);
}

void TMainMenu::ApplyCaptions()
{
    for (const TSubMenuDef& def : kSubMenus) {
        // Item(def.Name) finds the sub-menu's menu action. For example, the Save item gets
        // Lang(502) followed by " (F2)".
        Item(def.Name)->setText(Lang(def.TextId));
        // "&": the caption's first letter becomes the button's Alt key.
        Button(def.Button)->setText(QStringLiteral("&") + Lang(def.TextId));
        for (const TMenuItemDef& item : def.Items)
            if (item.Name)
                Item(item.Name)->setText(Lang(item.TextId) + QString::fromLatin1(item.Suffix));
    }
}

void TMainMenu::SetEditCommands(const TEditorCommands& commands)
{
    // mnu_NewModem and the File, Register and View items are not listed, so this never changes
    // them.
    const std::pair<const char*, bool> items[] = {
        {"mnu_NewDevice", commands.NewStation}, {"mnu_NewItem", commands.NewVariable},
        {"mnu_NewBranch", commands.NewFolder},  {"mnu_Import", commands.Import},
        {"mnu_Cut", commands.Cut},              {"mnu_Copy", commands.Copy},
        {"mnu_Paste", commands.Paste},          {"mnu_Duplicate", commands.Duplicate},
        {"mnu_Delete", commands.Delete},
    };
    // While the runtime view is shown, names in kRuntimeDisabledItems are skipped, so only Cut,
    // Copy and Paste follow the commands. In the configuration view every listed item follows
    // them.
    for (const auto& [name, enabled] : items)
        if (!runtimeShown_ || !RuntimeViewDisables(name))
            Item(name)->setEnabled(enabled);
}

// The name must exist in kRegisterItems, because the result of Item is used without a check.
void TMainMenu::SetRegisterConfigEnabled(bool enabled) { Item("mnu_RegisterConfig")->setEnabled(enabled); }

// A null sender, the Save item or the Ac_SaveConfig action all give false, which means a plain
// save.
bool TMainMenu::IsSaveAs(const QObject* sender) const { return sender && sender == Item("mnu_FileSaveAs"); }

// Only the view items and the editor-view actions are restored here. The edit items come back when
// Ac_ViewConfigExecute calls SetEditCommands right after this.
void TMainMenu::ConfigViewShown()
{
    runtimeShown_ = false;
    Item("mnu_ViewRuntime")->setEnabled(true);
    Item("mnu_ViewConfig")->setEnabled(false);
    for (const char* name : kEditorViewActions)
        Action(name)->setEnabled(true);
}

void TMainMenu::RuntimeViewShown()
{
    // The flag is set first so that any later SetEditCommands leaves these items disabled. Their
    // keyed actions are disabled too, so F2 and Ctrl+D do nothing in this view.
    runtimeShown_ = true;
    for (const char* name : kRuntimeDisabledItems)
        Item(name)->setEnabled(false);
    Item("mnu_ViewConfig")->setEnabled(true);
    for (const char* name : kEditorViewActions)
        Action(name)->setEnabled(false);
}

// The caller owns the menu through the base interface. Its widgets are parented to the form.
std::unique_ptr<TMainWindowMenu> BuildMainMenu(TF_Main& form) { return std::make_unique<TMainMenu>(form); }

// Gives nullptr when the form's menu is not a TMainMenu, or when the form has no menu.
TMainMenu* MainMenuOf(const TF_Main& form) { return dynamic_cast<TMainMenu*>(form.MainMenu()); }

}  // namespace vos
