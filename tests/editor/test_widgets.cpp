// The shared small widgets under the offscreen platform and the Fusion style, which draws
// the palette colours the marks and the group boxes set.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "comm/settings/vx_def.h"
#include "comm/text/vx_lang.h"
#include "comm/text/vx_msgdlg.h"
#include "editor/widgets/check_group_box.h"
#include "editor/widgets/control_props.h"
#include "editor/widgets/splash.h"
#include "editor/widgets/url_label.h"
#include "platform/clock.h"

namespace {

using vos::TCheckGroupBox;

// Yellow is the colour a mark gives a control. The light yellow is set on one group-box child
// before the box is loaded, to check that clearing the box greys only controls still in their
// standard colour.
const QColor kYellow(255, 255, 0);
const QColor kLightYellow(255, 255, 128);

// QApplication::palette(w) returns the application palette for w's class, which is the colour a
// control has before any mark or grey. Tests compare against it to know what a restore or re-tick
// must give back.
QColor StandardColor(const QWidget* w, QPalette::ColorRole role) { return QApplication::palette(w).color(role); }

// The colour a user sees at a point of the widget.
QColor PixelAt(QWidget& w, QPoint p) { return w.grab().toImage().pixelColor(p); }

// Every test here runs under Fusion, which honours the palette.
class WidgetsTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test. It remembers the current style's name so that
    // teardown can recreate that style.
    static void SetUpTestSuite()
    {
        // Kept on the heap between suite setup and teardown and freed in teardown.
        previousStyle_ = new QString(QApplication::style()->name());
        // QApplication takes ownership of the style passed to setStyle. Fusion draws from the
        // palette, so palette changes made by the widgets show up in grabbed pixels.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    }
    static void TearDownTestSuite()
    {
        // Recreates the earlier style by name, so that later suites in the same process see the
        // style they started with.
        QApplication::setStyle(QStyleFactory::create(*previousStyle_));
        delete previousStyle_;
        previousStyle_ = nullptr;
    }
    // Each test gets a fresh, empty control list and starts outside any fill. A test that failed
    // mid-fill therefore cannot leave FillingControls set for the next one.
    void SetUp() override
    {
        vos::ControlPropsList = std::make_unique<vos::TControlPropsList>();
        vos::FillingControls = false;
    }
    // Frees the list while the test's stack widgets still exist, clears the fill flag and removes
    // any message-box hook a test installed. Later dialogs are then no longer answered by a lambda
    // whose captures have died.
    void TearDown() override
    {
        vos::ControlPropsList.reset();
        vos::FillingControls = false;
        vx::SetMessageDlgAnswer({});
    }

private:
    // Non-null only between SetUpTestSuite and TearDownTestSuite.
    static QString* previousStyle_;
};
QString* WidgetsTest::previousStyle_ = nullptr;

// --- Edited-control marks ---

struct ControlKind {
    const char* name;
    // Creates the control with the given parent, so the page owns it and deletes it when the page
    // goes out of scope.
    std::function<QWidget*(QWidget* parent)> make;
    // Text-entry controls keep the mark colour in Base. The check box and the check group box keep
    // it in Window.
    QPalette::ColorRole role;  // where the colour lives
    bool probe;                // the field shows the colour itself at its centre
};

// One row per kind of control the marks must work on. The same table drives the mark-and-restore
// test.
const std::vector<ControlKind>& ControlKinds()
{
    // Built once on first call and shared by every later call.
    static const std::vector<ControlKind> kinds = {
        {"line edit", [](QWidget* p) { return new QLineEdit(p); }, QPalette::Base, true},
        {"memo", [](QWidget* p) { return new QPlainTextEdit(p); }, QPalette::Base, true},
        {"spin edit", [](QWidget* p) { return new QSpinBox(p); }, QPalette::Base, false},
        {"drop-down list", [](QWidget* p) { return new QComboBox(p); }, QPalette::Base, false},
        {"editable combo", [](QWidget* p) {
             // An editable combo has a line edit inside, unlike the drop-down list above, so both
             // variants are covered.
             auto* c = new QComboBox(p);
             c->setEditable(true);
             return c;
         },
         QPalette::Base, false},
        {"list view", [](QWidget* p) { return new QListWidget(p); }, QPalette::Base, true},
        {"check box", [](QWidget* p) { return new QCheckBox(QStringLiteral("x"), p); }, QPalette::Window, true},
        {"check group box", [](QWidget* p) { return new TCheckGroupBox(p); }, QPalette::Window, true},
    };
    return kinds;
}

// Fixture for the edited-control marks. It only gives these tests their own suite name under the
// shared setup.
class WidgetsControlProps : public WidgetsTest {};

// For every kind: a registered control starts unmarked, and one mark turns its colour role yellow
// both in the palette and on screen. A restore then returns the exact colour the control had
// before.
TEST_F(WidgetsControlProps, MarkTurnsEveryKindYellowAndRestoreGivesItsColourBack)
{
    for (const ControlKind& kind : ControlKinds()) {
        SCOPED_TRACE(kind.name);
        QWidget page;
        QWidget* control = kind.make(&page);
        // Large enough that the centre pixel falls inside the field, not on its frame or on the
        // check box indicator.
        control->resize(120, 60);
        // Captured before registering, so the later comparison shows that restore returns the
        // pre-mark colour and not some default.
        const QColor original = control->palette().color(kind.role);
        vos::ControlPropsList->AddControl(control);
        EXPECT_FALSE(vos::IsControlChanged(control));

        // The first mark of a registered, unmarked control reports true.
        EXPECT_TRUE(vos::MarkControlChanged(control));
        EXPECT_TRUE(vos::IsControlChanged(control));
        EXPECT_EQ(control->palette().color(kind.role), kYellow);
        EXPECT_EQ(vos::ControlColor(control), kYellow);
        if (kind.probe) {
            EXPECT_EQ(PixelAt(*control, control->rect().center()), kYellow);
        }
        // A Window-role colour only shows if the widget fills its own background, so a mark must
        // switch autoFillBackground on for these kinds.
        if (kind.role == QPalette::Window) {
            EXPECT_TRUE(control->autoFillBackground());
        }

        // Restores every marked entry in the list at once and clears their changed state.
        vos::ControlPropsList->RestoreColors();
        EXPECT_FALSE(vos::IsControlChanged(control));
        EXPECT_EQ(control->palette().color(kind.role), original);
        if (kind.probe) {
            EXPECT_EQ(PixelAt(*control, control->rect().center()), original);
        }
    }
}

// RestoreColors must raise FillingControls while it changes palettes. It must also restore the
// flag's previous value afterwards rather than just clearing it.
TEST_F(WidgetsControlProps, RestoreHoldsFillingControlsWhileItRecolours)
{
    QLineEdit edit;
    vos::ControlPropsList->AddControl(&edit);
    vos::MarkControlChanged(&edit);
    std::vector<bool> seen;
    // Records the fill flag at each palette change of the edit. Exactly one recorded true shows
    // that the single restore happened under the flag.
    struct Spy : QObject {
        std::vector<bool>* seen;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::PaletteChange)
                seen->push_back(vos::FillingControls);
            return false;
        }
    } spy;
    spy.seen = &seen;
    edit.installEventFilter(&spy);
    vos::ControlPropsList->RestoreColors();
    // One entry: the restore changed the palette once, and it did so while FillingControls was
    // true.
    EXPECT_EQ(seen, std::vector<bool>{true});
    EXPECT_FALSE(vos::FillingControls);

    // A restore inside a fill leaves the fill's flag on.
    {
        // With an outer fill already running, the restore must leave the flag as it found it,
        // true.
        vos::TFillingControlsGuard fill;
        vos::ControlPropsList->RestoreColors();
        EXPECT_TRUE(vos::FillingControls);
    }
    EXPECT_FALSE(vos::FillingControls);
}

// The saved colour is taken at the first mark, not at AddControl. For example: white at
// registering, grey when marked, red when marked again. The restore gives grey, and the entry's
// SavedColor stays grey.
TEST_F(WidgetsControlProps, RestoresTheColourOfTheFirstMarkNotOfRegistering)
{
    QLineEdit edit;
    const QColor white = vos::ControlColor(&edit);
    vos::ControlPropsList->AddControl(&edit);
    // The program greys the control after registering it, then the user edits it.
    const QColor grey = StandardColor(&edit, QPalette::Button);
    // The test only means something if the button grey differs from the base white.
    ASSERT_NE(grey, white);
    vos::SetControlColor(&edit, grey);
    EXPECT_TRUE(vos::MarkControlChanged(&edit));
    // A second change keeps the first mark's colour, even after the program recolours it.
    vos::SetControlColor(&edit, Qt::red);
    // Already marked, so the second mark reports false and does not overwrite the colour saved at
    // the first mark.
    EXPECT_FALSE(vos::MarkControlChanged(&edit));
    vos::ControlPropsList->RestoreColors();
    EXPECT_EQ(vos::ControlColor(&edit), grey);
    // Items(0) is the only entry, since one control was registered.
    EXPECT_EQ(vos::ControlPropsList->Items(0).SavedColor, grey);
}

// Marks are ignored while FillingControls is set. The guards nest, so ending the inner guard keeps
// the flag until the outer one ends.
TEST_F(WidgetsControlProps, NothingIsMarkedWhileTheProgramFills)
{
    QLineEdit edit;
    vos::ControlPropsList->AddControl(&edit);
    {
        // The outer guard's lifetime is the whole fill. The flag must go back to false only when
        // it ends.
        vos::TFillingControlsGuard outer;
        {
            vos::TFillingControlsGuard inner;  // a nested fill ends without ending the outer one
        }
        EXPECT_TRUE(vos::FillingControls);
        // Refused during a fill: it returns false and leaves both the changed state and the colour
        // untouched, as the checks after the block show.
        EXPECT_FALSE(vos::MarkControlChanged(&edit));
    }
    EXPECT_FALSE(vos::FillingControls);
    EXPECT_FALSE(vos::IsControlChanged(&edit));
    // Still the standard Base colour, so the refused mark painted nothing.
    EXPECT_EQ(vos::ControlColor(&edit), StandardColor(&edit, QPalette::Base));
    // Once the fill has ended the same control can be marked normally.
    EXPECT_TRUE(vos::MarkControlChanged(&edit));
}

// Queries and marks on null, on an unregistered control, or with no list at all report false. They
// change nothing and throw nothing.
TEST_F(WidgetsControlProps, UnregisteredControlsAndMissingListCountAsUnchanged)
{
    QLineEdit registered;
    QLineEdit stranger;
    vos::ControlPropsList->AddControl(&registered);
    EXPECT_FALSE(vos::IsControlChanged(&stranger));
    EXPECT_FALSE(vos::IsControlChanged(nullptr));
    EXPECT_FALSE(vos::MarkControlChanged(&stranger));
    EXPECT_FALSE(vos::MarkControlChanged(nullptr));
    // An unregistered control reports its standard Base colour.
    EXPECT_EQ(vos::ControlColor(&stranger), StandardColor(&stranger, QPalette::Base));

    vos::MarkControlChanged(&registered);
    // Once the list is gone, even a control marked earlier reports unchanged, and new marks are
    // refused.
    vos::ControlPropsList.reset();
    EXPECT_FALSE(vos::IsControlChanged(&registered));
    EXPECT_FALSE(vos::MarkControlChanged(&registered));
}

// AddControl rejects null, returns an index and gives a control already in the list its existing
// index. Entries are removed when their controls are destroyed, and destroying the list first
// leaves the controls safe to destroy.
TEST_F(WidgetsControlProps, EntriesFollowTheirControls)
{
    vos::TControlPropsList& list = *vos::ControlPropsList;
    // A null control is refused with std::invalid_argument instead of being stored.
    EXPECT_THROW(list.AddControl(nullptr), std::invalid_argument);

    auto first = std::make_unique<QLineEdit>();
    QLineEdit second;
    EXPECT_EQ(list.AddControl(first.get()), 0);
    EXPECT_EQ(list.AddControl(&second), 1);
    // Registering the same control again adds nothing and returns the index from its first
    // registration.
    EXPECT_EQ(list.AddControl(first.get()), 0);  // registered once
    EXPECT_EQ(list.Count(), 2);
    vos::MarkControlChanged(first.get());
    vos::MarkControlChanged(&second);

    // Destroying the control removes its entry. The second control moves to index 0 and the count
    // drops from 2 to 1.
    first.reset();  // its entry goes with it
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Items(0).Control, &second);
    list.RestoreColors();
    EXPECT_FALSE(vos::IsControlChanged(&second));

    // A list freed before its controls leaves nothing behind in them.
    auto later = std::make_unique<QLineEdit>();
    list.AddControl(later.get());
    // The list is freed while the control still exists. Destroying the control afterwards must not
    // reach back into the freed list, and reaching the end of the test without a crash is the
    // check.
    vos::ControlPropsList.reset();
    later.reset();
}

// SetControlEnabled works on a control's own state (WA_ForceDisabled), not on its effective state.
// Enabling a child under a disabled parent clears its own flag, so the child becomes enabled as
// soon as the parent is. Several helpers reject null.
TEST_F(WidgetsControlProps, SetControlEnabledSetsTheOwnState)
{
    QWidget page;
    auto* edit = new QLineEdit(&page);
    vos::SetControlEnabled(edit, false);
    EXPECT_FALSE(edit->isEnabled());
    // Disabling the parent makes the edit effectively disabled without setting its own
    // WA_ForceDisabled flag.
    page.setEnabled(false);
    vos::SetControlEnabled(edit, true);
    // The edit still reads as disabled through its parent, but its own flag is now clear.
    EXPECT_FALSE(edit->testAttribute(Qt::WA_ForceDisabled));
    page.setEnabled(true);
    EXPECT_TRUE(edit->isEnabled());
    EXPECT_THROW(vos::SetControlEnabled(nullptr, true), std::invalid_argument);
    EXPECT_THROW(vos::SetControlColor(nullptr, kYellow), std::invalid_argument);
    EXPECT_THROW(vos::ControlColor(nullptr), std::invalid_argument);
    EXPECT_THROW(TCheckGroupBox::SetChildrenEnabled(nullptr, nullptr, true), std::invalid_argument);
}

// --- Validation errors at a control ---

class WidgetsShowControlError : public WidgetsTest {};

// One row per way of calling ShowControlError.
struct ErrorCase {
    const char* name;
    bool enabled;
    bool inGroupBox;  // the error is shown at a check group box
    bool none;        // no control
};

// ShowControlError raises every page that hides the control, gives focus to the control if it can
// take focus, and always shows the text once as an error box with an OK button. With no control it
// only shows the box.
TEST_F(WidgetsShowControlError, BringsEveryPageForwardFocusesAndShowsAnErrorBox)
{
    const ErrorCase cases[] = {
        {"enabled edit", true, false, false},
        {"disabled edit", false, false, false},
        {"check group box", true, true, false},
        {"no control", true, false, true},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        // Builds a tab widget whose second tab is a stack. The control sits on the stack's second
        // page, so both the tab and the stack page must change for it to be seen.
        auto* layout = new QVBoxLayout(&window);
        auto* tabs = new QTabWidget;
        layout->addWidget(tabs);
        auto* firstTab = new QWidget;
        auto* other = new QLineEdit(firstTab);
        tabs->addTab(firstTab, QStringLiteral("one"));
        auto* stack = new QStackedWidget;
        tabs->addTab(stack, QStringLiteral("two"));
        stack->addWidget(new QWidget);
        auto* page = new QWidget;
        stack->addWidget(page);
        // For a check group box the focus is expected to go to its check box, not to the box
        // itself.
        QWidget* control = c.inGroupBox ? static_cast<QWidget*>(new TCheckGroupBox(page)) : new QLineEdit(page);
        control->setEnabled(c.enabled);
        window.show();
        // Focus starts on another control, so a later focus check shows a move caused by
        // ShowControlError.
        other->setFocus();
        ASSERT_EQ(tabs->currentIndex(), 0);
        ASSERT_EQ(stack->currentIndex(), 0);

        std::vector<std::string> shown;
        // Replaces the real message box. It checks the error type and the OK-only buttons, records
        // the text and answers OK without waiting for a user.
        vx::SetMessageDlgAnswer([&](const std::string& text, vx::TMsgDlgType type, vx::TMsgDlgButtons buttons) {
            EXPECT_EQ(type, vx::mtError);
            EXPECT_EQ(buttons, vx::mbOKOnly);
            shown.push_back(text);
            return static_cast<int>(vx::mrOk);
        });
        // The dialog's answer is passed back as the function's result.
        const int result = vos::ShowControlError(c.none ? nullptr : control, "Wrong value");
        EXPECT_EQ(result, vx::mrOk);
        EXPECT_EQ(shown, std::vector<std::string>{"Wrong value"});
        // With no control, neither the tab nor the focus moves.
        if (c.none) {
            EXPECT_EQ(tabs->currentIndex(), 0);
            EXPECT_EQ(window.focusWidget(), other);
            continue;
        }
        EXPECT_EQ(tabs->currentIndex(), 1);
        EXPECT_EQ(tabs->tabBar()->currentIndex(), 1);
        EXPECT_EQ(stack->currentWidget(), page);
        EXPECT_TRUE(control->isVisible());
        // A disabled control is still brought into view but cannot take focus.
        if (!c.enabled) {
            EXPECT_NE(window.focusWidget(), control);
            continue;
        }
        // The group box's inner check box is named CheckBox, so it can be found by object name.
        QWidget* expectedFocus = c.inGroupBox ? control->findChild<QCheckBox*>("CheckBox") : control;
        EXPECT_EQ(window.focusWidget(), expectedFocus);
    }
}

// --- Check group box ---

// A box with edit-like children, a plain label, a panel with more of them and a nested box.
struct GroupFixture {
    QWidget window;
    TCheckGroupBox* box;
    QCheckBox* checkBox;
    QLineEdit* edit;
    QComboBox* combo;
    QLabel* label;
    QWidget* panel;
    QLineEdit* panelEdit;
    QListWidget* panelList;
    QLineEdit* lightYellow;
    TCheckGroupBox* nested;
    QLineEdit* nestedEdit;
    std::vector<QObject*> senders;

    // Builds the tree, then calls Loaded on each box so that the tick state is applied to children
    // that now exist. The OnCheck connection is made last, so building the tree records no
    // senders.
    GroupFixture()
    {
        box = new TCheckGroupBox(&window);
        box->SetCheckBoxCaption(QStringLiteral("Scale"));
        checkBox = box->findChild<QCheckBox*>(QStringLiteral("CheckBox"));
        edit = new QLineEdit(box);
        combo = new QComboBox(box);
        label = new QLabel(QStringLiteral("Units:"), box);
        panel = new QWidget(box);
        panelEdit = new QLineEdit(panel);
        panelList = new QListWidget(panel);
        lightYellow = new QLineEdit(box);
        // Given a colour other than the standard one before Loaded, to show that greying skips
        // such controls.
        vos::SetControlColor(lightYellow, kLightYellow);
        nested = new TCheckGroupBox(box);
        nestedEdit = new QLineEdit(nested);
        // The inner box is loaded too. It keeps its own state and colours when the outer box is
        // cleared.
        box->Loaded();
        nested->Loaded();
        // Each OnCheck emission appends its sender, so both the count and the sender of click
        // steps can be checked.
        QObject::connect(box, &TCheckGroupBox::OnCheck, [this](QObject* sender) { senders.push_back(sender); });
    }

    // The children that take the standard grey when the box is cleared, including those inside the
    // panel.
    std::vector<QWidget*> EditLike() const { return {edit, combo, panelEdit, panelList}; }
    // Every widget inside the box except the check box. The label, the panel and the nested box
    // are disabled but not recoloured.
    std::vector<QWidget*> AllInside() const { return {edit, combo, label, panel, panelEdit, panelList, lightYellow, nested}; }
};

// True when the widget's own state is enabled, whatever its parents' state.
bool OwnEnabled(const QWidget* w) { return !w->testAttribute(Qt::WA_ForceDisabled); }

class WidgetsCheckGroupBox : public WidgetsTest {};

// A default box is 250 by 100 with a ticked check box at (8,0), draws a frame, sends as itself and
// has the button colour. Its check box keeps its own font when the box's font changes.
TEST_F(WidgetsCheckGroupBox, IsBuiltWithATickedCheckBoxOfItsOwn)
{
    TCheckGroupBox box;
    auto* checkBox = box.findChild<QCheckBox*>(QStringLiteral("CheckBox"));
    ASSERT_NE(checkBox, nullptr);
    // With an empty caption the check box is only the 20-pixel indicator.
    EXPECT_EQ(box.size(), QSize(250, 100));
    EXPECT_EQ(checkBox->pos(), QPoint(8, 0));
    EXPECT_TRUE(checkBox->isChecked());
    EXPECT_TRUE(box.Checked());
    EXPECT_TRUE(checkBox->isVisibleTo(&box));
    EXPECT_TRUE(box.DrawFrame());
    // GlobalSender true means OnCheck carries the box as sender, as the write test shows.
    EXPECT_TRUE(box.GlobalSender());
    EXPECT_EQ(vos::ControlColor(&box), StandardColor(&box, QPalette::Button));
    EXPECT_EQ(checkBox->width(), 20);  // empty caption

    // The box's font does not reach the check box.
    const QFont before = checkBox->font();
    // Ten points larger, so any font passed on to the check box would be visible.
    QFont big = box.font();
    big.setPointSize(big.pointSize() + 10);
    box.setFont(big);
    EXPECT_EQ(checkBox->font(), before);
}

// The check box is resized to 20 plus the caption's advance in the check box's own font. For
// example, "Scale" in the default font gives 20 plus that width. ClientRect starts below the check
// box, inside a border of 2 pixels, or 1 pixel when flat.
TEST_F(WidgetsCheckGroupBox, CheckBoxWidthIsTwentyPlusTheCaptionInItsFont)
{
    QFont bold = QApplication::font();
    bold.setBold(true);
    bold.setPointSize(bold.pointSize() + 6);
    struct Case {
        QString caption;
        bool boldFont;
    } cases[] = {{QString(), false}, {QStringLiteral("Scale"), false}, {QStringLiteral("Přepočítávat"), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption.toStdString());
        TCheckGroupBox box;
        auto* checkBox = box.findChild<QCheckBox*>(QStringLiteral("CheckBox"));
        if (c.boldFont)
            box.SetCheckBoxFont(bold);
        box.SetCheckBoxCaption(c.caption);
        EXPECT_EQ(box.CheckBoxCaption(), c.caption);
        // The width is measured in the check box's font, so the bold caption gets the bold width.
        EXPECT_EQ(checkBox->width(), 20 + QFontMetrics(checkBox->font()).horizontalAdvance(c.caption));
        EXPECT_EQ(box.CheckBoxFont().bold(), c.boldFont);
        // The children's area starts below the check box, inside the border.
        EXPECT_EQ(box.ClientRect(), QRect(2, checkBox->height() + 2, 250 - 4, 100 - checkBox->height() - 4));
    }
    // A new font refits the caption at once.
    TCheckGroupBox box;
    auto* checkBox = box.findChild<QCheckBox*>(QStringLiteral("CheckBox"));
    box.SetCheckBoxCaption(QStringLiteral("Simulate value"));
    box.SetCheckBoxFont(bold);
    EXPECT_EQ(checkBox->width(), 20 + QFontMetrics(bold).horizontalAdvance(QStringLiteral("Simulate value")));
    // A flat box has a one-pixel border instead of two. The client area becomes 248 wide and 2
    // pixels taller than with the 3-D border.
    box.SetCtl3D(false);
    EXPECT_EQ(box.ClientRect(), QRect(1, checkBox->height() + 1, 250 - 2, 100 - checkBox->height() - 2));
}

// Clicking the check box clear disables every widget inside and greys the standard-coloured edit
// controls. The check box stays enabled, and the nested box's edit keeps its colour. A second
// click reverses this and sends OnCheck again.
TEST_F(WidgetsCheckGroupBox, ClearingDisablesAndGreysEverythingInsideButNestedBoxesAndTheCheckBox)
{
    GroupFixture f;
    f.window.show();
    const QColor white = StandardColor(f.edit, QPalette::Base);
    const QColor face = StandardColor(f.edit, QPalette::Button);
    const QColor nestedColour = vos::ControlColor(f.nestedEdit);
    // Clicked at x 6 on the indicator, at the check box's vertical middle.
    QTest::mouseClick(f.checkBox, Qt::LeftButton, {}, QPoint(6, f.checkBox->height() / 2));
    ASSERT_FALSE(f.box->Checked());
    EXPECT_EQ(f.senders, std::vector<QObject*>{f.box});

    for (QWidget* w : f.AllInside())
        EXPECT_FALSE(OwnEnabled(w)) << w->metaObject()->className();
    for (QWidget* w : f.EditLike())
        EXPECT_EQ(vos::ControlColor(w), face) << w->metaObject()->className();
    // A control coloured before loading is not greyed and not restored. It keeps its own colour
    // both times.
    EXPECT_EQ(vos::ControlColor(f.lightYellow), kLightYellow);
    EXPECT_TRUE(OwnEnabled(f.checkBox));
    EXPECT_TRUE(f.checkBox->isEnabled());
    // The nested box's own palette is left alone.
    EXPECT_EQ(vos::ControlColor(f.nestedEdit), nestedColour);  // the nested box keeps its own

    QTest::mouseClick(f.checkBox, Qt::LeftButton, {}, QPoint(6, f.checkBox->height() / 2));
    ASSERT_TRUE(f.box->Checked());
    EXPECT_EQ(f.senders, (std::vector<QObject*>{f.box, f.box}));
    for (QWidget* w : f.AllInside())
        EXPECT_TRUE(w->isEnabled()) << w->metaObject()->className();
    for (QWidget* w : f.EditLike())
        EXPECT_EQ(vos::ControlColor(w), white) << w->metaObject()->className();
    EXPECT_EQ(vos::ControlColor(f.lightYellow), kLightYellow);
    EXPECT_TRUE(f.nestedEdit->isEnabled());
}

// SetChecked runs the click steps, the OnCheck signal and the enabling of children, only when the
// value changes. The sender is the box or the check box according to GlobalSender. A disabled box
// keeps its children disabled even when ticked.
TEST_F(WidgetsCheckGroupBox, WritingCheckedRunsTheClickStepsOnlyOnAChange)
{
    struct Case {
        const char* name;
        bool start;
        bool write;
        bool globalSender;
        bool boxEnabled;
        int checks;
        bool childrenEnabled;
    } cases[] = {
        {"same value ticked", true, true, true, true, 0, true},
        {"same value cleared", false, false, true, true, 0, false},
        {"clear", true, false, true, true, 1, false},
        {"tick", false, true, true, true, 1, true},
        {"tick, check box as sender", false, true, false, true, 1, true},
        {"tick while the box is disabled", false, true, true, false, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GroupFixture f;
        // The sender choice must be in place before the write that may send.
        f.box->SetGlobalSender(c.globalSender);
        f.box->SetChecked(c.start);
        // Disabling the box after setting the start value is what keeps the children disabled in
        // the last case.
        f.box->setEnabled(c.boxEnabled);
        // Drops any sends caused by setting the start value, so only the write under test is
        // counted.
        f.senders.clear();
        f.box->SetChecked(c.write);
        EXPECT_EQ(f.box->Checked(), c.write);
        EXPECT_EQ(f.checkBox->isChecked(), c.write);
        ASSERT_EQ(static_cast<int>(f.senders.size()), c.checks);
        if (c.checks) {
            EXPECT_EQ(f.senders[0], c.globalSender ? static_cast<QObject*>(f.box) : f.checkBox);
        }
        for (QWidget* w : std::vector<QWidget*>{f.edit, f.panelEdit})
            EXPECT_EQ(OwnEnabled(w), c.childrenEnabled) << w->metaObject()->className();
    }
}

// Disabling the box, directly or through SetChildrenEnabled on its window, disables the check box
// and every direct child. Enabling it again always enables the check box, but enables the other
// children only when the box is ticked.
TEST_F(WidgetsCheckGroupBox, EnablingTheBoxEnablesOnlyTheCheckBoxWhenItIsCleared)
{
    struct Case {
        const char* name;
        bool ticked;
        std::function<void(GroupFixture&, bool)> setEnabled;
    } cases[] = {
        {"box itself, cleared", false, [](GroupFixture& f, bool on) { f.box->setEnabled(on); }},
        {"box itself, ticked", true, [](GroupFixture& f, bool on) { f.box->setEnabled(on); }},
        {"through its container, cleared", false,
         [](GroupFixture& f, bool on) { TCheckGroupBox::SetChildrenEnabled(&f.window, nullptr, on); }},
        {"through its container, ticked", true,
         [](GroupFixture& f, bool on) { TCheckGroupBox::SetChildrenEnabled(&f.window, nullptr, on); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GroupFixture f;
        f.box->SetChecked(c.ticked);
        c.setEnabled(f, false);
        EXPECT_FALSE(OwnEnabled(f.checkBox));
        for (QWidget* w : f.AllInside()) {
            // Only direct children of the box are checked. The panel's contents are disabled
            // through the panel.
            if (w->parentWidget() == f.box) {
                EXPECT_FALSE(OwnEnabled(w)) << w->metaObject()->className();
            }
        }

        c.setEnabled(f, true);
        EXPECT_TRUE(f.checkBox->isEnabled());
        // Enabled only if the box is ticked. A cleared box keeps its content disabled.
        for (QWidget* w : std::vector<QWidget*>{f.edit, f.combo, f.label, f.panel})
            EXPECT_EQ(w->isEnabled(), c.ticked) << w->metaObject()->className();
    }
}

// Disabling an ancestor is passed down by Qt without setting the check box's own flag. Re-enabling
// the ancestor therefore brings the check box back, while the cleared box's edit stays disabled.
TEST_F(WidgetsCheckGroupBox, ADisabledParentLeavesTheBoxesOwnStateAlone)
{
    GroupFixture f;
    f.box->SetChecked(false);
    // The window, not the box, is disabled. The check box becomes effectively disabled while its
    // own state stays enabled.
    f.window.setEnabled(false);
    EXPECT_TRUE(OwnEnabled(f.checkBox));
    EXPECT_FALSE(f.checkBox->isEnabled());
    f.window.setEnabled(true);
    EXPECT_TRUE(f.checkBox->isEnabled());
    EXPECT_FALSE(f.edit->isEnabled());
}

TEST_F(WidgetsCheckGroupBox, LoadedAppliesTheCheckBoxStateToTheChildren)
{
    QWidget window;
    auto* box = new TCheckGroupBox(&window);
    auto* checkBox = box->findChild<QCheckBox*>(QStringLiteral("CheckBox"));
    checkBox->setChecked(false);  // as a stored form sets it, without the click steps
    checkBox->setText(QStringLiteral("Simulate value"));
    auto* edit = new QLineEdit(box);
    // Reads the check box as it was set and applies that state. The edit is disabled and greyed,
    // and the check box is resized to its current text.
    box->Loaded();
    EXPECT_FALSE(OwnEnabled(edit));
    EXPECT_EQ(vos::ControlColor(edit), StandardColor(edit, QPalette::Button));
    EXPECT_TRUE(OwnEnabled(checkBox));
    EXPECT_EQ(checkBox->width(), 20 + QFontMetrics(checkBox->font()).horizontalAdvance(checkBox->text()));
}

// The box paints its colour over its whole area. With the 3-D look the frame is a dark line above
// a light one. Flat, it is a single shadow line. Without a frame a marked box is yellow
// everywhere, including behind the check box.
TEST_F(WidgetsCheckGroupBox, PaintsItsColourAndFrame)
{
    TCheckGroupBox box;  // no caption: the check box is the indicator and 20 pixels
    auto* checkBox = box.findChild<QCheckBox*>(QStringLiteral("CheckBox"));
    // The top frame line runs at the vertical middle of the check box.
    const int top = checkBox->height() / 2 - 1;
    const QColor face = vos::ControlColor(&box);
    // A point on the top edge well to the right of the check box, where the frame line is drawn.
    const int right = box.width() - 60;
    const QPoint besideIndicator(8 + 18, top);  // the frame line runs behind the check box
    QImage image = box.grab().toImage();
    EXPECT_EQ(image.pixelColor(125, 60), face);
    EXPECT_EQ(image.pixelColor(besideIndicator), face);
    // Compared as rgb so that only the colour matters.
    EXPECT_EQ(image.pixelColor(right, top).rgb(), box.palette().color(QPalette::Dark).rgb());
    EXPECT_EQ(image.pixelColor(right, top + 1).rgb(), box.palette().color(QPalette::Light).rgb());
    EXPECT_EQ(image.pixelColor(box.width() - 1, 60).rgb(), box.palette().color(QPalette::Light).rgb());
    EXPECT_EQ(image.pixelColor(box.width() - 2, 60).rgb(), box.palette().color(QPalette::Dark).rgb());

    // Flat look: one shadow line, and the pixel below it is plain face colour.
    box.SetCtl3D(false);
    image = box.grab().toImage();
    EXPECT_EQ(image.pixelColor(right, top).rgb(), box.palette().color(QPalette::Shadow).rgb());
    EXPECT_EQ(image.pixelColor(right, top + 1), face);

    // Without a frame the mark's yellow is the only thing drawn at the frame's place.
    box.SetDrawFrame(false);
    vos::ControlPropsList->AddControl(&box);
    vos::MarkControlChanged(&box);
    image = box.grab().toImage();
    EXPECT_EQ(image.pixelColor(right, top), kYellow);
    EXPECT_EQ(image.pixelColor(125, 60), kYellow);
    EXPECT_EQ(image.pixelColor(besideIndicator), kYellow);
}

// --- URL label ---

class WidgetsUrlLabel : public WidgetsTest {
protected:
    // The opener is static, so it is reset before the base teardown. Otherwise a later test would
    // call a lambda whose captured locals have died.
    void TearDown() override
    {
        vos::TAsUrlLabel::SetUrlOpener({});
        WidgetsTest::TearDown();
    }
};

// A new label shows its default URL as text and hover caption, with a pointing cursor, a blue
// underlined font and a red hover font without underline in the same family. Its hover colour is
// the standard button colour.
TEST_F(WidgetsUrlLabel, StartsAsABlueUnderlinedLinkWithARedHoverFont)
{
    vos::TAsUrlLabel label;
    EXPECT_EQ(label.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(label.Url(), QString::fromLatin1(vos::TAsUrlLabel::kDefaultUrl));
    EXPECT_EQ(label.text(), label.Url());
    EXPECT_EQ(label.HoverCaption(), label.Url());
    EXPECT_EQ(label.FontColor(), QColor(0, 0, 255));
    EXPECT_TRUE(label.font().underline());
    EXPECT_EQ(label.HoverFontColor(), QColor(255, 0, 0));
    EXPECT_FALSE(label.HoverFont().underline());
    EXPECT_EQ(label.HoverFont().family(), label.font().family());
    EXPECT_EQ(label.HoverAlignment(), Qt::AlignLeft);
    EXPECT_EQ(label.HoverLayout(), Qt::AlignTop);
    EXPECT_EQ(label.HoverColor(), StandardColor(&label, QPalette::Button));
}

// Entering swaps in the hover caption, alignment, colour and font, and leaving puts back what was
// set before. Each crossing emits one signal.
TEST_F(WidgetsUrlLabel, HoverSwapsTheLookAndLeavingRestoresIt)
{
    QWidget window;
    window.resize(300, 100);
    auto* label = new vos::TAsUrlLabel(&window);
    label->setGeometry(10, 10, 200, 40);
    label->setText(QStringLiteral("www.vorn.example"));
    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    QFont plain = label->font();
    QFont italic = plain;
    italic.setItalic(true);
    italic.setUnderline(false);
    label->SetHoverCaption(QStringLiteral("Open the web page"));
    label->SetHoverAlignment(Qt::AlignRight);
    label->SetHoverLayout(Qt::AlignBottom);
    label->SetHoverColor(Qt::cyan);
    label->SetHoverFont(italic);
    label->SetHoverFontColor(Qt::darkGreen);
    const QColor colour = label->Color();
    int entered = 0;
    int left = 0;
    QObject::connect(label, &vos::TAsUrlLabel::OnMouseEnter, [&] { ++entered; });
    QObject::connect(label, &vos::TAsUrlLabel::OnMouseLeave, [&] { ++left; });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // Starts the pointer outside the label, so the next move is a real entry.
    QTest::mouseMove(&window, QPoint(280, 80));
    QTest::mouseMove(label, QPoint(100, 20));
    ASSERT_EQ(entered, 1);
    EXPECT_TRUE(label->Hovered());
    EXPECT_EQ(label->text(), QStringLiteral("Open the web page"));
    // The hover alignment supplies the horizontal part and the hover layout the vertical part.
    EXPECT_EQ(label->alignment(), Qt::AlignRight | Qt::AlignBottom);
    EXPECT_EQ(label->Color(), QColor(Qt::cyan));
    EXPECT_EQ(label->FontColor(), QColor(Qt::darkGreen));
    EXPECT_TRUE(label->font().italic());
    EXPECT_FALSE(label->font().underline());

    // Moving back to the window's corner leaves the label. Every property must return to its
    // pre-hover value, and no second entry is counted.
    QTest::mouseMove(&window, QPoint(280, 80));
    ASSERT_EQ(left, 1);
    EXPECT_FALSE(label->Hovered());
    EXPECT_EQ(label->text(), QStringLiteral("www.vorn.example"));
    EXPECT_EQ(label->alignment(), Qt::AlignHCenter | Qt::AlignVCenter);
    EXPECT_EQ(label->Color(), colour);
    EXPECT_EQ(label->FontColor(), QColor(0, 0, 255));
    EXPECT_EQ(label->font(), plain);
    EXPECT_EQ(entered, 1);
}

// A left click always emits OnClick. Only http, https and mailto addresses with something after
// the scheme are then opened, after surrounding whitespace and control characters are trimmed,
// with the case changed as the expected value shows. A bare address without a scheme is not
// opened.
TEST_F(WidgetsUrlLabel, ClickOpensOnlyTrimmedWebAndMailAddresses)
{
    struct Case {
        QString url;
        QString opened;  // empty: nothing opened
    } cases[] = {
        {QStringLiteral("https://www.vorn.example/opc"), QStringLiteral("https://www.vorn.example/opc")},
        {QStringLiteral("  \t http://vorn.example \r\n"), QStringLiteral("http://vorn.example")},
        {QStringLiteral("\x01mailto:support@vorn.example\x1f"), QStringLiteral("mailto:support@vorn.example")},
        {QStringLiteral("HTTPS://VORN.EXAMPLE"), QStringLiteral("https://vorn.example")},
        {QStringLiteral("file:///etc/passwd"), QString()},
        {QStringLiteral("javascript:alert(1)"), QString()},
        {QStringLiteral("ftp://vorn.example"), QString()},
        {QStringLiteral("https://"), QString()},
        {QStringLiteral("mailto:"), QString()},
        {QStringLiteral("   "), QString()},
        {QStringLiteral("www.vorn.example"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        std::vector<std::string> events;
        // Installed for each case so that events collects both the click and any open, in order.
        vos::TAsUrlLabel::SetUrlOpener([&](const QUrl& url) {
            events.push_back("open " + url.toString().toStdString());
            return true;
        });
        QWidget window;
        auto* label = new vos::TAsUrlLabel(&window);
        label->resize(200, 30);
        label->SetUrl(c.url);
        // Connected after SetUrl, so OnClick must come before the open for the expected order
        // "click", then "open".
        QObject::connect(label, &vos::TAsUrlLabel::OnClick, [&] { events.push_back("click"); });
        window.show();
        QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(20, 10));
        // The click is expected in every case. The open is added only when the case names an
        // opened address.
        std::vector<std::string> expected{"click"};
        if (!c.opened.isEmpty())
            expected.push_back("open " + c.opened.toStdString());
        EXPECT_EQ(events, expected);
    }
}

// Only a left button pressed and released over the label opens. A right click and a release
// dragged outside the label do nothing.
TEST_F(WidgetsUrlLabel, OnlyALeftClickReleasedOnTheLabelCounts)
{
    int opened = 0;
    vos::TAsUrlLabel::SetUrlOpener([&](const QUrl&) {
        ++opened;
        return true;
    });
    QWidget window;
    window.resize(300, 100);
    auto* label = new vos::TAsUrlLabel(&window);
    label->setGeometry(0, 0, 200, 30);
    window.show();
    QTest::mouseClick(label, Qt::RightButton, {}, QPoint(20, 10));
    EXPECT_EQ(opened, 0);
    // The press is on the label, but the release at (250,80) lies outside its 200 by 30 geometry.
    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(20, 10));
    QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(250, 80));  // dragged off the label
    EXPECT_EQ(opened, 0);
    QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(20, 10));
    EXPECT_EQ(opened, 1);
}

// --- Progress window ---

class WidgetsSplash : public WidgetsTest {
protected:
    // A manual clock is installed after the base setup, so the splash's repaint timing moves only
    // when a test calls advanceMs.
    void SetUp() override
    {
        WidgetsTest::SetUp();
        // Removed again in teardown, before the clock member is destroyed.
        plat::setClock(&clock_);
    }
    void TearDown() override
    {
        plat::setClock(nullptr);
        vx::Language = savedLanguage_;
        WidgetsTest::TearDown();
    }
    plat::ManualClock clock_;
    // Read when the fixture is constructed, before any test changes the language, and written back
    // in teardown.
    std::int32_t savedLanguage_ = vx::Language;
};

// For both languages and all three text ids, the splash takes its title from the language text. It
// has a fixed 292 by 17 size filled by a 0 to 100 bar at 0, and it shows without becoming modal.
TEST_F(WidgetsSplash, IsAFixedNonModalWindowFilledByItsBar)
{
    for (std::int32_t language : {0, 1}) {
        vx::Language = language;
        for (std::int32_t id : {vos::kSplashImportingText, vos::kSplashSavingText, vos::kSplashLoadingText}) {
            SCOPED_TRACE(std::to_string(language) + "/" + std::to_string(id));
            vos::TF_Splash splash(id);
            EXPECT_EQ(splash.windowTitle().toStdString(), vx::GetLangText(id));
            ASSERT_FALSE(splash.windowTitle().isEmpty());
            EXPECT_EQ(splash.objectName(), QStringLiteral("F_Splash"));
            // Equal minimum and maximum sizes make the window fixed.
            EXPECT_EQ(splash.minimumSize(), QSize(292, 17));
            EXPECT_EQ(splash.maximumSize(), QSize(292, 17));
            QProgressBar* bar = splash.findChild<QProgressBar*>(QStringLiteral("ProgressBar"));
            ASSERT_EQ(bar, splash.ProgressBar());
            EXPECT_EQ(bar->geometry(), QRect(0, 0, 292, 17));
            EXPECT_EQ(bar->maximum(), 100);
            EXPECT_EQ(bar->value(), 0);
            splash.ShowProgress();
            EXPECT_TRUE(splash.isVisible());
            EXPECT_FALSE(splash.isModal());
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        }
    }
}

// SetMaximum takes signed and unsigned sizes of any width and clamps them into 0 to the largest
// int. For example, an unsigned 4,000,000,000 becomes 2,147,483,647 and -5 becomes 0. The position
// is clamped to the current maximum.
TEST_F(WidgetsSplash, MaximumAndPositionStayInRange)
{
    constexpr int kIntMax = std::numeric_limits<int>::max();
    vos::TF_Splash splash(vos::kSplashLoadingText);
    struct Case {
        const char* name;
        std::function<void()> set;
        int maximum;
    } cases[] = {
        {"negative", [&] { splash.SetMaximum(std::int64_t{-5}); }, 0},
        {"zero", [&] { splash.SetMaximum(0); }, 0},
        {"a node count", [&] { splash.SetMaximum(std::uint32_t{1000}); }, 1000},
        {"largest int", [&] { splash.SetMaximum(kIntMax); }, kIntMax},
        {"u32 node count from a header", [&] { splash.SetMaximum(std::uint32_t{4'000'000'000u}); }, kIntMax},
        {"size_t", [&] { splash.SetMaximum(std::numeric_limits<std::size_t>::max()); }, kIntMax},
        {"most negative", [&] { splash.SetMaximum(std::numeric_limits<std::int64_t>::min()); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.set();
        EXPECT_EQ(splash.Maximum(), c.maximum);
        EXPECT_EQ(splash.ProgressBar()->maximum(), std::max(c.maximum, 1));  // 0..0 would be a busy bar
        EXPECT_EQ(splash.ProgressBar()->minimum(), 0);
    }

    // Five steps against a maximum of 3 stop at 3.
    splash.SetMaximum(3);
    for (int i = 0; i < 5; ++i)
        splash.Advance();
    EXPECT_EQ(splash.Position(), 3);
    // A negative position is raised to 0, and 10 is lowered to the maximum, 3.
    splash.SetPosition(-1);
    EXPECT_EQ(splash.Position(), 0);
    splash.SetPosition(std::size_t{10});
    EXPECT_EQ(splash.Position(), 3);
    // Lowering the maximum below the position pulls the position and the bar's value down to it.
    splash.SetMaximum(2);
    EXPECT_EQ(splash.Position(), 2);
    EXPECT_EQ(splash.ProgressBar()->value(), 2);
}

// Advance updates the bar's value on every step but repaints it directly only once the repaint
// interval has passed on the clock. Over 1000 ms of steady work that gives twenty repaints.
TEST_F(WidgetsSplash, RepaintsItsBarDirectlyAtMostTwentyTimesASecond)
{
    vos::TF_Splash splash(vos::kSplashSavingText);
    int paints = 0;
    struct PaintCounter : QObject {
        int* paints;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                ++*paints;
            return false;
        }
    } counter;
    counter.paints = &paints;
    splash.ProgressBar()->installEventFilter(&counter);
    splash.SetMaximum(10000);
    splash.ShowProgress();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&splash));
    // Paints from showing the window are not counted.
    paints = 0;

    // No time has passed, so none of the thousand steps repaints.
    for (int i = 0; i < 1000; ++i)
        splash.Advance();
    EXPECT_EQ(paints, 0);
    EXPECT_EQ(splash.Position(), 1000);
    EXPECT_EQ(splash.ProgressBar()->value(), 1000);  // painted by the next loop, if any

    // Exactly one interval has passed, so the next step paints at once.
    clock_.advanceMs(vos::TF_Splash::kRepaintIntervalMs);
    splash.Advance();  // painted now, without the event loop
    EXPECT_EQ(paints, 1);
    EXPECT_EQ(splash.ProgressBar()->value(), 1001);

    // A second of steady work gives about twenty repaints.
    for (int ms = 0; ms < 1000; ++ms) {
        // One millisecond per round with five steps each. That is 5000 more steps in total, taking
        // the position from 1001 to 6001.
        clock_.advanceMs(1);
        for (int i = 0; i < 5; ++i)
            splash.Advance();
    }
    // The one earlier paint plus twenty during the simulated second.
    EXPECT_EQ(paints, 21);
    EXPECT_EQ(splash.Position(), 6001);
}

}  // namespace
