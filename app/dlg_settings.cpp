/*
 * Builds the program's settings dialog in code and moves values between its controls and the
 * settings variables in namespace vx. The constructor builds four top-level pages, one of them
 * holding a nested pair of communication pages. FormCreate then captions every control from the
 * language table and loads the controls from the settings. OK stores the controls back, runs the
 * afterOk callback and writes the settings file, reporting a failed write in a message box.
 * Several delays are shown in seconds but held in milliseconds, so loading divides by 1000 and
 * storing multiplies by it.
 */
#include "dlg_settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <limits>
#include <string>
#include <tuple>
#include <utility>

#include "app/form_placement.h"
#include "app/settings.h"
#include "comm/settings/vx_def.h"
#include "comm/text/vx_lang.h"
#include "comm/text/vx_msgdlg.h"
#include "editor/config_settings.h"

Q_LOGGING_CATEGORY(lcDlgSettings, "vx.app.settings.dialog")

namespace vos {

namespace {

// Upper bound for counters and delays that are stored exactly as entered.
constexpr int kMaxInt = std::numeric_limits<int>::max();
// A shared fixed width keeps every spin box in a grid lined up at the right edge.
constexpr int kSpinWidth = 96;

// Fetches a language-table entry by id and converts it to a QString.
QString LangText(std::int32_t id) { return QString::fromStdString(vx::GetLangText(id)); }

template <typename T>
T* Make(QWidget* parent, const char* name)
{
    auto* widget = new T(parent);
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QLabel* MakeLabel(QWidget* parent, const char* name)
{
    auto* label = Make<QLabel>(parent, name);
    // Wrapping lets a long caption grow the label's height instead of widening the fixed dialog.
    label->setWordWrap(true);
    return label;
}

QSpinBox* MakeSpin(QWidget* parent, const char* name, int minimum, int maximum)
{
    auto* spin = Make<QSpinBox>(parent, name);
    // QSpinBox clamps any value set outside this range to the nearer bound.
    spin->setRange(minimum, maximum);
    spin->setFixedWidth(kSpinWidth);
    return spin;
}

// A check box whose caption wraps onto further lines: some captions are wider than the
// fixed dialog.
class WrappingCheckBox final : public QCheckBox {
public:
    explicit WrappingCheckBox(QWidget* parent) : QCheckBox(parent)
    {
        // A vertical Minimum policy lets the height grow past the one-line hint when the caption
        // wraps.
        setSizePolicy(sizePolicy().horizontalPolicy(), QSizePolicy::Minimum);
    }

    // The minimum width is the caption's left edge plus 40 pixels, so the layout can squeeze the
    // box and wrap its caption rather than widen the dialog.
    QSize minimumSizeHint() const override { return {TextLeft() + 40, QCheckBox::minimumSizeHint().height()}; }
    int heightForWidth(int width) const override
    {
        if (text().isEmpty())
            return QCheckBox::sizeHint().height();
        // Measures the caption wrapped to the width right of the indicator. The width is at least
        // 1 so a very narrow box never gives a negative rectangle, and the height is unbounded.
        const QRect text = fontMetrics().boundingRect(QRect(0, 0, std::max(1, width - TextLeft()), QWIDGETSIZE_MAX),
                                                      Qt::TextWordWrap, this->text());
        // Never shorter than a one-line check box. For example, three wrapped lines of 15 pixels
        // need 45 + 4 = 49 pixels.
        return std::max(QCheckBox::sizeHint().height(), text.height() + 4);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        // With the text cleared the style draws only the indicator; the caption is then drawn
        // wrapped by drawItemText below.
        option.text.clear();
        painter.drawControl(QStyle::CE_CheckBox, option);
        const QRect text(TextLeft(), 0, width() - TextLeft(), height());
        // Passing isEnabled makes a disabled box draw its caption in the palette's disabled
        // colour.
        painter.drawItemText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, palette(), isEnabled(),
                             this->text(), QPalette::WindowText);
    }
    // The whole widget, wrapped lines included, toggles on a click, not only the area the style
    // would give a one-line caption.
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
    // The layout knows the width only once it has placed the box: the lines follow then.
    void resizeEvent(QResizeEvent* event) override
    {
        QCheckBox::resizeEvent(event);
        // The minimum height is set only when it changes, since each change triggers another
        // layout pass and resize.
        if (const int needed = heightForWidth(width()); minimumHeight() != needed)
            setMinimumHeight(needed);
    }

private:
    // The x position where the style places the caption, right of the indicator. minimumSizeHint,
    // heightForWidth and paintEvent all measure from here.
    int TextLeft() const
    {
        QStyleOptionButton option;
        initStyleOption(&option);
        return style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this).left();
    }
};

// Narrower tab padding, so that the page captions fit the fixed width in either language.
class CompactTabStyle final : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        const int value = QProxyStyle::pixelMetric(metric, option, widget);
        // Only the horizontal tab padding is halved (24 becomes 12); every other metric is passed
        // through unchanged.
        return metric == PM_TabBarTabHSpace ? value / 2 : value;
    }
};

// A label with its spin box in the next row of a two-column grid.
void AddRow(QGridLayout* grid, QLabel* label, QSpinBox* spin)
{
    // Appends the pair below the rows the grid already holds.
    const int row = grid->rowCount();
    // Makes a shortcut in the label's text move focus to the spin box.
    label->setBuddy(spin);
    grid->addWidget(label, row, 0);
    grid->addWidget(spin, row, 1, Qt::AlignRight | Qt::AlignVCenter);
}

// An index the combo does not hold shows no item.
void SetComboItem(QComboBox* combo, int index)
{
    // An out-of-range index becomes -1 instead of leaving the previous item shown; for example,
    // Language 5 with two items shows nothing.
    combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
}

// A combo with no item selected (a value in the file that it does not offer) leaves the
// setting as it was, rather than storing -1.
void TakeComboItem(const QComboBox* combo, std::int32_t& setting)
{
    // Any valid index is stored as the setting value, so item order must match the stored numbers.
    if (combo->currentIndex() >= 0)
        setting = combo->currentIndex();
}

}  // namespace

TDlg_Settings::TDlg_Settings(QWidget* parent, std::function<void()> afterOk)
    : QDialog(parent), afterOk_(std::move(afterOk))
{
    setObjectName(QStringLiteral("TDlg_Settings"));
    // Widgets must exist before FormCreate captions and loads them.
    BuildWidgets();
    FormCreate();
}

void TDlg_Settings::BuildWidgets()
{
    // The dialog has a fixed size; the wrapping check boxes and the compact tab style exist so
    // that texts fit within it.
    setFixedSize(kClientWidth, kClientHeight);
    setSizeGripEnabled(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 0);
    layout->setSpacing(0);

    PgCtrl_Settings = Make<QTabWidget>(this, "PgCtrl_Settings");
    TS_Common = Make<QWidget>(PgCtrl_Settings, "TS_Common");
    TS_Communications = Make<QWidget>(PgCtrl_Settings, "TS_Communications");
    TS_Config = Make<QWidget>(PgCtrl_Settings, "TS_Config");
    TS_Runtime = Make<QWidget>(PgCtrl_Settings, "TS_Runtime");
    // Tabs start without captions. SetCaptions names them through indexOf, so the order here only
    // sets the order shown.
    for (QWidget* page : {TS_Common, TS_Communications, TS_Config, TS_Runtime})
        PgCtrl_Settings->addTab(page, QString());

    auto* communications = new QVBoxLayout(TS_Communications);
    communications->setContentsMargins(4, 4, 4, 4);
    PgCtrl_Communications = Make<QTabWidget>(TS_Communications, "PgCtrl_Communications");
    TS_General = Make<QWidget>(PgCtrl_Communications, "TS_General");
    TS_Modem = Make<QWidget>(PgCtrl_Communications, "TS_Modem");
    PgCtrl_Communications->addTab(TS_General, QString());
    PgCtrl_Communications->addTab(TS_Modem, QString());
    communications->addWidget(PgCtrl_Communications);

    // Parented after the tab widgets, so that it goes after them.
    auto* tabStyle = new CompactTabStyle;
    // One style object serves both tab bars, and the dialog owns it rather than either bar.
    tabStyle->setParent(this);
    PgCtrl_Settings->tabBar()->setStyle(tabStyle);
    PgCtrl_Communications->tabBar()->setStyle(tabStyle);

    // Each Build function lays out a page that has already been added to a tab widget.
    // PgCtrl_Settings enters the dialog's layout afterwards, with stretch 1 so it takes all the
    // height above the buttons.
    BuildCommon();
    BuildGeneral();
    BuildModem();
    BuildConfig();
    BuildRuntime();
    layout->addWidget(PgCtrl_Settings, 1);

    Pnl_Buttons = Make<QWidget>(this, "Pnl_Buttons");
    // The 41-pixel panel holds the button row, with 8-pixel margins above and below.
    Pnl_Buttons->setFixedHeight(41);
    auto* buttons = new QHBoxLayout(Pnl_Buttons);
    buttons->setContentsMargins(0, 8, 4, 8);
    buttons->addStretch(1);
    Btn_OK = Make<QPushButton>(Pnl_Buttons, "Btn_OK");
    Btn_OK->setText(QStringLiteral("OK"));
    Btn_OK->setDefault(true);
    Btn_Cancel = Make<QPushButton>(Pnl_Buttons, "Btn_Cancel");
    Btn_Cancel->setText(QStringLiteral("Cancel"));
    buttons->addWidget(Btn_OK);
    buttons->addWidget(Btn_Cancel);
    layout->addWidget(Pnl_Buttons);

    // The values are stored first and the dialog is then accepted, even when the write failed and
    // its message box was shown.
    connect(Btn_OK, &QPushButton::clicked, this, [this] {
        Btn_OKClick();
        accept();
    });
    // Cancel stores nothing, so the settings variables stay as they were loaded.
    connect(Btn_Cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TDlg_Settings::BuildCommon()
{
    auto* page = new QVBoxLayout(TS_Common);
    auto* grid = new QGridLayout;
    L_Language = MakeLabel(TS_Common, "L_Language");
    CB_Language = Make<QComboBox>(TS_Common, "CB_Language");
    // Two empty items that SetCaptions names in the chosen language; an item's index is the stored
    // Language value.
    CB_Language->addItems({QString(), QString()});
    L_VarTypesSigning = MakeLabel(TS_Common, "L_VarTypesSigning");
    CB_VarTypesSigninig = Make<QComboBox>(TS_Common, "CB_VarTypesSigninig");
    // Fixed, untranslated captions; an item's index is the stored VarTypesSigning value.
    CB_VarTypesSigninig->addItems({QStringLiteral("Pascal"), QStringLiteral("IEC 61 131")});
    int row = 0;
    for (auto [label, combo] : {std::pair{L_Language, CB_Language}, std::pair{L_VarTypesSigning, CB_VarTypesSigninig}}) {
        label->setBuddy(combo);
        combo->setMinimumWidth(140);
        grid->addWidget(label, row, 0);
        // The row is incremented after use, so the two pairs fill rows 0 and 1.
        grid->addWidget(combo, row++, 1);
    }
    page->addLayout(grid);
    ChB_ShowMessages = Make<WrappingCheckBox>(TS_Common, "ChB_ShowMessages");
    page->addWidget(ChB_ShowMessages);
    page->addStretch(1);
}

void TDlg_Settings::BuildGeneral()
{
    auto* page = new QVBoxLayout(TS_General);
    page->setSpacing(4);
    auto* grid = new QGridLayout;
    // Column 0 takes the spare width, which pushes the spin boxes to the right edge.
    grid->setColumnStretch(0, 1);
    L_ServerAddress = MakeLabel(TS_General, "L_ServerAddress");
    // Bounds of 0 to 255; a stored value outside that range is clamped on load and saved clamped
    // on OK.
    E_ServerAddress = MakeSpin(TS_General, "E_ServerAddress", 0, 255);
    L_MaxBadCommCount = MakeLabel(TS_General, "L_MaxBadCommCount");
    E_MaxBadCommCount = MakeSpin(TS_General, "E_MaxBadCommCount", 0, kMaxInt);
    L_CommDelay = MakeLabel(TS_General, "L_CommDelay");
    E_CommDelay = MakeSpin(TS_General, "E_CommDelay", 0, kMaxInt);
    // Seconds that are held in milliseconds: bounded so that x 1000 still fits.
    L_ConnectRate = MakeLabel(TS_General, "L_ConnectRate");
    // A lower bound of 1 keeps ConnectRate from ever being stored as 0 ms.
    E_ConnectRate = MakeSpin(TS_General, "E_ConnectRate", 1, kMaxDelaySeconds);
    L_MaxPacketLen = MakeLabel(TS_General, "L_MaxPacketLen");
    // A packet length below 7 cannot be entered.
    E_MaxPacketLen = MakeSpin(TS_General, "E_MaxPacketLen", 7, 255);
    L_MaxBadComToReset = MakeLabel(TS_General, "L_MaxBadComToReset");
    E_MaxBadComToReset = MakeSpin(TS_General, "E_MaxBadComToReset", 0, kMaxInt);
    AddRow(grid, L_ServerAddress, E_ServerAddress);
    AddRow(grid, L_MaxBadCommCount, E_MaxBadCommCount);
    AddRow(grid, L_CommDelay, E_CommDelay);
    AddRow(grid, L_ConnectRate, E_ConnectRate);
    AddRow(grid, L_MaxPacketLen, E_MaxPacketLen);
    AddRow(grid, L_MaxBadComToReset, E_MaxBadComToReset);
    page->addLayout(grid);

    Chb_DifferentPacketLen = Make<WrappingCheckBox>(TS_General, "Chb_DifferentPacketLen");
    page->addWidget(Chb_DifferentPacketLen);
    // DTR and RTS sit side by side in a group box; on OK each also sets its matching Require flag.
    GB_FlowOptions = Make<QGroupBox>(TS_General, "GB_FlowOptions");
    auto* flow = new QHBoxLayout(GB_FlowOptions);
    ChB_DTR = Make<QCheckBox>(GB_FlowOptions, "ChB_DTR");
    ChB_DTR->setText(QStringLiteral("DTR"));
    ChB_RTS = Make<QCheckBox>(GB_FlowOptions, "ChB_RTS");
    ChB_RTS->setText(QStringLiteral("RTS"));
    flow->addWidget(ChB_DTR);
    flow->addWidget(ChB_RTS);
    flow->addStretch(1);
    page->addWidget(GB_FlowOptions);
    ChB_CheckTimestamp = Make<WrappingCheckBox>(TS_General, "ChB_CheckTimestamp");
    page->addWidget(ChB_CheckTimestamp);
    page->addStretch(1);
}

void TDlg_Settings::BuildModem()
{
    auto* page = new QVBoxLayout(TS_Modem);
    auto* grid = new QGridLayout;
    grid->setColumnStretch(0, 1);
    L_timBeforeDial = MakeLabel(TS_Modem, "L_timBeforeDial");
    // Seconds stored as milliseconds, so the bound keeps the value times 1000 within int range.
    E_timBeforeDial = MakeSpin(TS_Modem, "E_timBeforeDial", 0, kMaxDelaySeconds);
    L_SameCallDelay = MakeLabel(TS_Modem, "L_SameCallDelay");
    E_SameCallDelay = MakeSpin(TS_Modem, "E_SameCallDelay", 0, kMaxDelaySeconds);
    L_TildeDelay = MakeLabel(TS_Modem, "L_TildeDelay");
    // Stored as entered, with no conversion, unlike the two delays above.
    E_TildeDelay = MakeSpin(TS_Modem, "E_TildeDelay", 0, kMaxInt);
    AddRow(grid, L_timBeforeDial, E_timBeforeDial);
    AddRow(grid, L_SameCallDelay, E_SameCallDelay);
    AddRow(grid, L_TildeDelay, E_TildeDelay);
    page->addLayout(grid);
    page->addStretch(1);
}

void TDlg_Settings::BuildConfig()
{
    auto* page = new QVBoxLayout(TS_Config);
    GB_VarUniqueness = Make<QGroupBox>(TS_Config, "GB_VarUniqueness");
    auto* box = new QVBoxLayout(GB_VarUniqueness);
    // Both radio buttons share a parent, so Qt makes them mutually exclusive.
    RB1_VarUniqueness = Make<QRadioButton>(GB_VarUniqueness, "RB1_VarUniqueness");
    RB2_VarUniqueness = Make<QRadioButton>(GB_VarUniqueness, "RB2_VarUniqueness");
    box->addWidget(RB1_VarUniqueness);
    box->addWidget(RB2_VarUniqueness);
    page->addWidget(GB_VarUniqueness);
    page->addStretch(1);
}

void TDlg_Settings::BuildRuntime()
{
    auto* page = new QVBoxLayout(TS_Runtime);
    GB_ArraysWatch = Make<QGroupBox>(TS_Runtime, "GB_ArraysWatch");
    auto* grid = new QGridLayout(GB_ArraysWatch);
    // Column 2, holding the trailing captions, takes the spare width.
    grid->setColumnStretch(2, 1);
    L1_ArrWatchOffset = Make<QLabel>(GB_ArraysWatch, "L1_ArrWatchOffset");
    E_ArrWatchOffset = MakeSpin(GB_ArraysWatch, "E_ArrWatchOffset", 0, kMaxInt);
    L2_ArrWatchOffset = Make<QLabel>(GB_ArraysWatch, "L2_ArrWatchOffset");
    L1_ArrWatchMaxLen = Make<QLabel>(GB_ArraysWatch, "L1_ArrWatchMaxLen");
    E_ArrWatchMaxLen = MakeSpin(GB_ArraysWatch, "E_ArrWatchMaxLen", 0, kMaxInt);
    L2_ArrWatchMaxLen = Make<QLabel>(GB_ArraysWatch, "L2_ArrWatchMaxLen");
    int row = 0;
    for (auto [first, spin, second] : {std::tuple{L1_ArrWatchOffset, E_ArrWatchOffset, L2_ArrWatchOffset},
                                       std::tuple{L1_ArrWatchMaxLen, E_ArrWatchMaxLen, L2_ArrWatchMaxLen}}) {
        first->setBuddy(spin);
        grid->addWidget(first, row, 0);
        grid->addWidget(spin, row, 1);
        grid->addWidget(second, row++, 2);
    }
    page->addWidget(GB_ArraysWatch);
    page->addStretch(1);
}

void TDlg_Settings::FormCreate()
{
    SetCaptions();
    // The dialog always opens on the Common page, whichever page was shown last.
    PgCtrl_Settings->setCurrentWidget(TS_Common);
    // Loaded after SetCaptions, so the combo items already carry their texts when selected.
    LoadControls();
}

void TDlg_Settings::SetCaptions()
{
    PgCtrl_Settings->setTabText(PgCtrl_Settings->indexOf(TS_Common), LangText(215));
    PgCtrl_Settings->setTabText(PgCtrl_Settings->indexOf(TS_Communications), LangText(217));
    PgCtrl_Settings->setTabText(PgCtrl_Settings->indexOf(TS_Config), LangText(522));
    PgCtrl_Settings->setTabText(PgCtrl_Settings->indexOf(TS_Runtime), LangText(511));
    PgCtrl_Communications->setTabText(PgCtrl_Communications->indexOf(TS_General), LangText(75));
    PgCtrl_Communications->setTabText(PgCtrl_Communications->indexOf(TS_Modem), LangText(5));

    L_Language->setText(LangText(216));
    // The selection is saved around retitling the items and set back afterwards, so either the
    // current item or no selection (-1) survives.
    const int language = CB_Language->currentIndex();
    CB_Language->setItemText(0, LangText(220));
    CB_Language->setItemText(1, LangText(221));
    CB_Language->setCurrentIndex(language);
    L_VarTypesSigning->setText(LangText(225));
    ChB_ShowMessages->setText(LangText(271));

    L_ServerAddress->setText(LangText(242));
    L_MaxBadCommCount->setText(LangText(218));
    L_CommDelay->setText(LangText(230));
    L_ConnectRate->setText(LangText(245));
    L_MaxPacketLen->setText(LangText(283));
    L_MaxBadComToReset->setText(LangText(279));
    Chb_DifferentPacketLen->setText(LangText(287));
    GB_FlowOptions->setTitle(LangText(282));
    ChB_CheckTimestamp->setText(LangText(288));

    L_timBeforeDial->setText(LangText(289));
    L_SameCallDelay->setText(LangText(290));
    L_TildeDelay->setText(LangText(291));

    GB_VarUniqueness->setTitle(LangText(226));
    RB1_VarUniqueness->setText(LangText(227));
    RB2_VarUniqueness->setText(LangText(228));

    GB_ArraysWatch->setTitle(LangText(620));
    L1_ArrWatchOffset->setText(LangText(621));
    L2_ArrWatchOffset->setText(LangText(622));
    L1_ArrWatchMaxLen->setText(LangText(623));
    L2_ArrWatchMaxLen->setText(LangText(624));
}

void TDlg_Settings::LoadControls()
{
    using namespace vx;
    // The settings live in namespace vx and are read directly, not copied into the dialog.
    SetComboItem(CB_Language, Language);
    SetComboItem(CB_VarTypesSigninig, VarTypesSigning);
    ChB_ShowMessages->setChecked(ShowMessages);

    // The spin boxes hold a value outside their bounds to the nearer bound.
    E_ServerAddress->setValue(ServerAddress);
    E_MaxBadCommCount->setValue(MaxBadCommCount);
    E_CommDelay->setValue(CommDelay);
    // Held in milliseconds and shown in whole seconds by integer division: 2500 shows as 2.
    E_ConnectRate->setValue(ConnectRate / 1000);
    E_MaxPacketLen->setValue(MaxPacketLen);
    E_MaxBadComToReset->setValue(MaxBadComToReset);
    Chb_DifferentPacketLen->setChecked(DifferentPacketLen);
    ChB_DTR->setChecked(UseDTR);
    ChB_RTS->setChecked(UseRTS);
    ChB_CheckTimestamp->setChecked(CheckTimestamp);

    // timBeforeDial and timSameCall likewise show whole seconds.
    E_timBeforeDial->setValue(timBeforeDial / 1000);
    E_SameCallDelay->setValue(timSameCall / 1000);
    E_TildeDelay->setValue(timTildeDelay);

    (VarUniqueness == 0 ? RB1_VarUniqueness : RB2_VarUniqueness)->setChecked(true);

    // Offset and maximum length are shown exactly as stored.
    E_ArrWatchOffset->setValue(ArrWatchOffset);
    E_ArrWatchMaxLen->setValue(ArrWatchMaxLen);
}

void TDlg_Settings::Btn_OKClick()
{
    using namespace vx;
    // Combos with no item selected leave the setting unchanged.
    TakeComboItem(CB_Language, Language);
    TakeComboItem(CB_VarTypesSigninig, VarTypesSigning);
    ShowMessages = ChB_ShowMessages->isChecked();

    ServerAddress = E_ServerAddress->value();
    MaxBadCommCount = E_MaxBadCommCount->value();
    CommDelay = E_CommDelay->value();
    // Stored back in milliseconds: 2 becomes 2000. A loaded 2500 therefore returns as 2000 after
    // OK.
    ConnectRate = E_ConnectRate->value() * 1000;
    MaxPacketLen = E_MaxPacketLen->value();
    // Must follow the line storing MaxBadCommCount, so the limit is checked against the newly
    // entered count, not the old one.
    MaxBadComToReset = UsableMaxBadComToReset(E_MaxBadComToReset->value(), MaxBadCommCount);

    DifferentPacketLen = Chb_DifferentPacketLen->isChecked();
    CheckTimestamp = ChB_CheckTimestamp->isChecked();

    UseRTS = ChB_RTS->isChecked();
    UseDTR = ChB_DTR->isChecked();
    // The required inputs follow the outputs: RTS on means CTS is required, and DTR on means DSR
    // is required.
    RequireCTS = UseRTS;
    RequireDSR = UseDTR;

    timTildeDelay = E_TildeDelay->value();
    timBeforeDial = E_timBeforeDial->value() * 1000;
    timSameCall = E_SameCallDelay->value() * 1000;

    // Any stored VarUniqueness other than 0 loads as the second button and is saved back as 1.
    VarUniqueness = RB1_VarUniqueness->isChecked() ? 0 : 1;

    ArrWatchMaxLen = E_ArrWatchMaxLen->value();
    ArrWatchOffset = E_ArrWatchOffset->value();

    // Runs on the values just stored and before the file is written, so it runs even when the
    // write then fails.
    if (afterOk_)
        afterOk_();

    // The exception hook would say nothing with ShowMessages off, and the user would take
    // the settings for stored.
    std::string failure;
    try {
        // Returns on success; failures of any exception type are caught, so OK still closes the
        // dialog.
        WriteSettings();
        return;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown error";
    }
    // The failure text goes both to the log and to an error box with only an OK button.
    qCWarning(lcDlgSettings, "Settings not written: %s", failure.c_str());
    vx::ShowMessageDlg(failure, vx::mtError, vx::mbOKOnly);
}

void TDlg_Settings::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Centring happens only on the first showing, after the base showEvent has settled the window.
    if (centred_)
        return;
    centred_ = true;
    CentreOnScreen(*this);
}

}  // namespace vos
