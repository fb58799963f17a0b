/*
 * Builds and drives the runtime frame: a tree of root, server, group and item nodes that mirrors
 * OPC objects, a hidden list of COM channels, and in-place editing of forced item values. Each
 * server, group and item object keeps a RuntimeNode pointer back to its tree node. AddNode sets
 * that pointer, and RemoveNode, Clear and UnlinkObject reset it, so an object never keeps a node
 * that is gone. An edit goes from the delegate through VST_RTreeCreateEditor and PrepareEditor to
 * ApplyEditedValue, which fills a TEditedInput; BuildEditedValue turns that into a variant of the
 * item's canonical type, and the item writes it. OPC objects are read and written under
 * opc::OPCLock, and once the frame is terminating no node is found or added.
 */
#include "frm_runtime.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLocale>
#include <QMenu>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "comm/channels/vx_channel.h"
#include "comm/channels/vx_comm.h"
#include "comm/model/vx_classes.h"
#include "comm/model/vx_variable.h"
#include "comm/text/vx_lang.h"
#include "opc/opc_globals.h"
#include "opc/opc_group.h"
#include "opc/opc_item.h"
#include "opc/opc_server.h"
#include "platform/clock.h"
#include "platform/com/locale.h"
#include "platform/com/safearray.h"

namespace vos {

namespace {

// Language text id for the edit action's caption, read by ApplyCaptions.
constexpr std::int32_t kTextChangeValue = 118;
constexpr const char* kRootCaption = "VORN OPC Server";
constexpr const char* kUnknownCaption = "Unknown";
// Default widths of the runtime tree columns by index; BuildUi and Init read entries 0 to
// kRuntimeColumns - 1.
constexpr int kRTreeWidths[] = {300, 150, 150, 100, 100};
constexpr int kComListNameWidth = 300;

template <class T>
T* ObjectOf(const opc::TMonitorObject& obj)
{
    // TMonitorObject is a variant; get_if yields null unless it holds a T*, so an empty or
    // differently typed object gives nullptr.
    T* const* p = std::get_if<T*>(&obj);
    return p ? *p : nullptr;
}

// The RuntimeNode field of the object a monitor object names; nullptr for none.
void** RuntimeNodeField(const opc::TMonitorObject& obj)
{
    // Group, item and server are tried in turn; any other alternative, such as the empty object of
    // the root, has no field.
    if (auto* g = ObjectOf<opc::TOPCGroup>(obj))
        return &g->RuntimeNode;
    if (auto* i = ObjectOf<opc::TOPCItem>(obj))
        return &i->RuntimeNode;
    if (auto* s = ObjectOf<opc::TDA2>(obj))
        return &s->RuntimeNode;
    return nullptr;
}

// The object of a node forgets the node, when it still names this one.
void UnlinkObject(TRuntimeNode& node)
{
    // The record names at most one object, and the first kind found decides which field is
    // checked.
    void** field = nullptr;
    if (auto* s = node.Rec.Server())
        field = &s->RuntimeNode;
    else if (auto* g = node.Rec.Group())
        field = &g->RuntimeNode;
    else if (auto* i = node.Rec.Item())
        field = &i->RuntimeNode;
    // Only a field that still points at this node is cleared, so a newer node already linked to
    // the same object stays linked.
    if (field && *field == &node)
        *field = nullptr;
}

[[noreturn]] void ConversionError(const std::string& text, const std::string& why)
{
    // Every conversion failure ends here; the message quotes the offending text, e.g. "abc" is not
    // a valid number.
    throw std::runtime_error("\"" + text + "\" " + why);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Decimal digits into 64 bits; a number that does not fit is an error, never a wrap.
std::uint64_t AccumulateDigits(const std::string& digits, const std::string& token)
{
    std::uint64_t n = 0;
    for (char c : digits) {
        // Characters other than digits are skipped, so a leading '-' or stray letters add nothing
        // to the magnitude.
        if (!IsDigit(c))
            continue;
        const auto d = static_cast<std::uint64_t>(c - '0');
        // Checks n * 10 + d <= max before computing it. For 18446744073709551616, at the last
        // digit n is 1844674407370955161 and (max - 6) / 10 is 1844674407370955160, so it throws;
        // with a final 5 the limit is ...161 and the result is exactly max.
        if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10)
            ConversionError(token, "is too large a number");
        n = n * 10 + d;
    }
    return n;
}

// v converted to type; a value outside the type's range is an error.
void ConvertTo(com::Variant& v, VARTYPE type, const std::string& token)
{
    const HRESULT hr = v.changeType(type);
    if (hr == DISP_E_OVERFLOW)
        ConversionError(token, "is out of range for the item's type");
    if (FAILED(hr))
        ConversionError(token, "is not a valid value for the item's type");
}

// A signed token's taken text ("-" only as its first character) as a 64-bit integer.
com::Variant SignedValue(const std::string& taken, const std::string& token)
{
    // The caller keeps '-' only at position 0, so a minus sign anywhere else never reaches this
    // text.
    const bool negative = !taken.empty() && taken[0] == '-';
    const std::uint64_t magnitude = AccumulateDigits(taken, token);
    // A lone "-" has magnitude 0 but no digits, and it is rejected instead of being read as zero.
    if (negative && taken.size() == 1)
        ConversionError(token, "is not a valid number");
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // A negative value may reach 2^63, so -9223372036854775808 is accepted while
    // +9223372036854775808 is out of range.
    if (magnitude > kMax + (negative ? 1 : 0))
        ConversionError(token, "is out of range for the item's type");
    com::Variant v;
    // 2^63 cannot be negated inside int64_t, so that one magnitude maps straight to the minimum.
    if (negative)
        v.setI8(magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude));
    else
        v.setI8(static_cast<std::int64_t>(magnitude));
    return v;
}

// One element of an edited array from its token; nullopt when the token gives none.
std::optional<com::Variant> ArrayElementOf(const std::string& token, VARTYPE elemType, const vx::TVariable& variable,
                                           const std::string& decimalSeparator)
{
    com::Variant v;
    switch (elemType) {
    case VT_BOOL:
        // Any token other than exactly TrueText, the empty token included, counts as false, so a
        // boolean token is never skipped.
        v.setBool(token == variable.TrueText);
        return v;
    case VT_BSTR:
        v.setString(std::string_view(token));
        return v;
    case VT_UI1:
    case VT_UI2:
    case VT_UI4: {
        // A token without any digit yields no element and the caller skips it; otherwise all
        // non-digits are dropped, so "1a2" reads as 12.
        if (std::none_of(token.begin(), token.end(), IsDigit))
            return std::nullopt;
        // Held as UI8 first; the final ConvertTo narrows it and reports overflow, e.g. 300 in a
        // VT_UI1 array.
        v.setUI8(AccumulateDigits(token, token));
        break;
    }
    case VT_I2:
    case VT_I4: {
        std::string taken;
        for (std::size_t i = 0; i < token.size(); ++i)
            if (IsDigit(token[i]) || (i == 0 && token[i] == '-'))
                taken += token[i];
        if (taken.empty())
            return std::nullopt;
        // Gives a 64-bit value; narrowing to I2 or I4 happens at the final ConvertTo, so 40000 in
        // a VT_I2 array is out of range.
        v = SignedValue(taken, token);
        break;
    }
    case VT_R4:
    case VT_R8: {
        std::string taken;
        for (std::size_t i = 0; i < token.size();) {
            // The process locale's decimal separator is kept wherever it appears. It is matched as
            // a whole string, since it may be longer than one character.
            if (!decimalSeparator.empty() && token.compare(i, decimalSeparator.size(), decimalSeparator) == 0) {
                taken += decimalSeparator;
                i += decimalSeparator.size();
                continue;
            }
            if (IsDigit(token[i]) || (i == 0 && token[i] == '-'))
                taken += token[i];
            ++i;
        }
        if (taken.empty())
            return std::nullopt;
        // changeType parses the text to R8 first; for VT_R4 the final ConvertTo then narrows it
        // and may overflow.
        v.setString(std::string_view(taken));
        ConvertTo(v, VT_R8, token);
        break;
    }
    case VT_DATE: {
        std::string taken;
        // Only digits and '.' survive, so characters such as '/' or ':' are dropped before the
        // date conversion.
        for (char c : token)
            if (IsDigit(c) || c == '.')
                taken += c;
        if (taken.empty())
            return std::nullopt;
        v.setString(std::string_view(taken));
        ConvertTo(v, VT_DATE, token);
        break;
    }
    default:
        // Unhandled element types give no element; IsArrayElementType keeps them from reaching
        // here through BuildEditedArray.
        return std::nullopt;
    }
    // Every numeric and date case ends in the element type itself, the type the new safe array
    // holds.
    ConvertTo(v, elemType, token);
    return v;
}

// The element types ArrayElementOf can build; an array of any other type is not edited.
bool IsArrayElementType(VARTYPE t)
{
    switch (t) {
    case VT_BOOL:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_DATE:
    case VT_BSTR:
        return true;
    default:
        return false;
    }
}

// Builds a new array from semicolon-separated text, sized like the item's current value and filled
// from the front.
std::optional<com::Variant> BuildEditedArray(const opc::TOPCItem& item, const std::string& text)
{
    const vx::TVariable* variable = item.GetVariable();
    const auto elemType = static_cast<VARTYPE>(item.CanonicalType & VT_TYPEMASK);
    if (!variable || !IsArrayElementType(elemType))
        return std::nullopt;
    const com::Variant current = item.GetPropertyValue();
    // Only a direct, non-null array value is replaced; a by-reference or empty variant gives no
    // write.
    if (!(current.vt() & VT_ARRAY) || (current.vt() & VT_BYREF) || !current.get()->parray)
        return std::nullopt;
    LONG high = -1;
    if (FAILED(SafeArrayGetUBound(current.get()->parray, 1, &high)))
        return std::nullopt;
    // The length comes from the upper bound of dimension 1: H = 4 gives 5 elements, and a failing
    // bound call gives no edit. ArrayCount, clamped to 0..length, caps how many tokens are stored.
    const std::int64_t length = std::max<std::int64_t>(static_cast<std::int64_t>(high) + 1, 0);
    // The array has H + 1 elements whatever ArrayCount says.
    const std::int64_t limit = std::clamp<std::int64_t>(variable->ArrayCount, 0, length);

    // Elements the text does not reach keep the new vector's initial value, not the item's old
    // one.
    SAFEARRAY* sa = SafeArrayCreateVector(elemType, 0, static_cast<ULONG>(length));
    if (!sa)
        throw std::runtime_error("Not enough memory for the edited array");
    com::Variant result;
    result.setArray(sa);  // owns it from here, on every path

    // Read once per edit and passed to every real-number token.
    const std::string separator = com::processLocale().decimalSeparator;
    std::int64_t index = 0;
    std::size_t pos = 0;
    // Stops once limit elements are stored or the text runs out; pos may equal text.size() after a
    // trailing ';', which gives one final empty token. Example: "1;x;3" for VT_I4 stores 1 at
    // index 0, skips "x", and stores 3 at index 1.
    while (index < limit && pos <= text.size()) {
        const std::size_t end = std::min(text.find(';', pos), text.size());
        const std::string token = text.substr(pos, end - pos);
        pos = end + 1;
        std::optional<com::Variant> element = ArrayElementOf(token, elemType, *variable, separator);
        // A skipped token does not advance index, so later tokens move forward one place.
        if (!element)
            continue;
        LONG i = static_cast<LONG>(index);
        VARIANT* raw = element->get();
        // SafeArrayPutElement takes a BSTR itself but other types by address. lVal sits at the
        // start of the variant's value union, so its address serves every non-string type.
        void* value = elemType == VT_BSTR ? static_cast<void*>(raw->bstrVal) : static_cast<void*>(&raw->lVal);
        if (FAILED(SafeArrayPutElement(sa, &i, value)))
            throw std::runtime_error("The edited array could not be filled");
        ++index;
    }
    return result;
}

// VT_I1 through VT_UI8 is the contiguous range I1, UI1, UI2, UI4, I8, UI8; I2 and I4 lie outside
// it and are listed separately.
bool IsIntegerType(VARTYPE t)
{
    return t == VT_I2 || t == VT_I4 || (t >= VT_I1 && t <= VT_UI8);
}

}  // namespace

// --- Edited values ---

TVTEditorType EditorKindOf(VARTYPE canonicalType)
{
    // Scalar integers and reals get a numeric spin editor, and a scalar boolean gets a two-entry
    // list. Arrays (boolean arrays included), strings, dates and all other types take free text.
    if ((canonicalType & VT_ARRAY) == 0 && (IsIntegerType(canonicalType) || canonicalType == VT_R4 || canonicalType == VT_R8))
        return etNumEdit;
    if (canonicalType == VT_BOOL)
        return etComboList;
    return etEdit;
}

std::optional<com::Variant> BuildEditedValue(const opc::TOPCItem& item, const TEditedInput& input)
{
    com::Variant v;
    if (input.Kind == etComboList) {
        // Index 0 is the false entry and 1 the true entry, in the order PrepareEditor fills the
        // list.
        v.setBool(input.Index != 0);
        return v;
    }
    const VARTYPE type = item.CanonicalType;
    // EditorKindOf gives etEdit for every array, so an array's input is always its text.
    if (type & VT_ARRAY)
        return BuildEditedArray(item, input.Text);
    if (IsIntegerType(type)) {
        // Halves to even, as the default rounding mode does.
        const double r = std::nearbyint(input.Number);
        const std::string shown = QString::number(input.Number, 'g', 17).toStdString();
        // The double is checked against [-2^63, 2^64) before any cast, because casting an
        // out-of-range double to an integer type is undefined.
        if (!std::isfinite(r) || r < -9223372036854775808.0 || r >= 18446744073709551616.0)
            ConversionError(shown, "is out of range for the item's type");
        // Values from 2^63 up fit only in unsigned; the final ConvertTo narrows to the item's
        // type, so 70000 for VT_I2 or -1 for VT_UI4 is out of range.
        if (r >= 9223372036854775808.0)
            v.setUI8(static_cast<std::uint64_t>(r));
        else
            v.setI8(static_cast<std::int64_t>(r));
        ConvertTo(v, type, shown);
        return v;
    }
    switch (type) {
    case VT_R4:
    case VT_R8:
        // Held as R8; converting to VT_R4 reports a value beyond float range as out of range.
        v.setR8(input.Number);
        ConvertTo(v, type, QString::number(input.Number, 'g', 17).toStdString());
        return v;
    case VT_DATE:
        // Date text is parsed by changeType, so the accepted format is whatever that conversion
        // accepts.
        v.setString(std::string_view(input.Text));
        ConvertTo(v, VT_DATE, input.Text);
        return v;
    case VT_BSTR:
        v.setString(std::string_view(input.Text));
        return v;
    default:
        // Other scalar types give no value, and nothing is written.
        return std::nullopt;
    }
}

// --- The frame ---

TFrm_Runtime::TFrm_Runtime(QWidget* parent) : QWidget(parent)
{
    // The widgets must exist before ApplyCaptions sets their texts.
    setObjectName(QStringLiteral("Frm_Runtime"));
    BuildUi();
    ApplyCaptions();
}

TFrm_Runtime::~TFrm_Runtime()
{
    // Objects that outlive the frame must not keep its nodes.
    rtreeModel_->Clear(UnlinkObject);
}

void TFrm_Runtime::BuildUi()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    rtreeModel_ = new TRuntimeModel(kRuntimeColumns, this);
    // A cell is editable only in the value column (1) of an item node that CanEditItem accepts.
    rtreeModel_->SetEditableTest([this](const TRuntimeNode& node, int column) {
        return column == 1 && CanEditItem(&node);
    });
    VST_RTree = new QTreeView(this);
    VST_RTree->setObjectName(QStringLiteral("VST_RTree"));
    VST_RTree->setModel(rtreeModel_);
    VST_RTree->setSelectionBehavior(QAbstractItemView::SelectRows);
    VST_RTree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    VST_RTree->setUniformRowHeights(true);
    VST_RTree->setEditTriggers(QAbstractItemView::DoubleClicked);
    VST_RTree->setSortingEnabled(false);
    VST_RTree->header()->setSectionsClickable(true);
    VST_RTree->header()->setStretchLastSection(true);
    VST_RTree->setContextMenuPolicy(Qt::CustomContextMenu);
    // The delegate asks the frame for an edit link for each cell; a null link means no editor
    // opens.
    delegate_ = new TVTEditDelegate(VST_RTree, [this](const QModelIndex& index) { return VST_RTreeCreateEditor(index); });
    VST_RTree->setItemDelegate(delegate_);
    // Only header clicks sort, since the view's own sorting stays off.
    connect(VST_RTree->header(), &QHeaderView::sectionClicked, this, [this](int column) { VST_RTreeHeaderClick(column); });
    layout->addWidget(VST_RTree);

    comListModel_ = new TRuntimeModel(2, this);
    VST_ComList = new QTreeView(this);
    VST_ComList->setObjectName(QStringLiteral("VST_ComList"));
    VST_ComList->setModel(comListModel_);
    VST_ComList->setRootIsDecorated(false);
    VST_ComList->setUniformRowHeights(true);
    VST_ComList->setColumnWidth(0, kComListNameWidth);
    // The channel list starts hidden; FillComList fills it.
    VST_ComList->hide();
    layout->addWidget(VST_ComList);

    PMnu_RTree = new QMenu(this);
    PMnu_RTree->setObjectName(QStringLiteral("PMnu_RTree"));
    PMnu_EditItemValue = PMnu_RTree->addAction(QString());
    PMnu_EditItemValue->setObjectName(QStringLiteral("PMnu_EditItemValue"));
    // Each time the menu opens, the edit action is enabled or disabled from the first selected
    // row.
    connect(PMnu_RTree, &QMenu::aboutToShow, this, [this] { PMnu_RTreePopup(); });
    connect(PMnu_EditItemValue, &QAction::triggered, this, [this] { PMnu_EditItemValueClick(); });
    connect(VST_RTree, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { PMnu_RTree->popup(VST_RTree->viewport()->mapToGlobal(pos)); });
    for (int c = 0; c < kRuntimeColumns; ++c)
        VST_RTree->setColumnWidth(c, kRTreeWidths[c]);
}

void TFrm_Runtime::ApplyCaptions()
{
    PMnu_EditItemValue->setText(QString::fromStdString(vx::GetLangText(kTextChangeValue)));
    rtreeModel_->RetranslateHeaders();
    comListModel_->RetranslateHeaders();
}

void TFrm_Runtime::SetTerminating(bool terminating)
{
    // The tree is cleared only on the switch to terminating, so objects stop naming nodes before
    // teardown; later calls change only the flag.
    if (terminating && !terminating_)
        rtreeModel_->Clear(UnlinkObject);
    terminating_ = terminating;
}

// Also true while the application shuts down, even if SetTerminating was never called.
bool TFrm_Runtime::Terminating() const { return terminating_ || QCoreApplication::closingDown(); }

// --- Node operations ---

void TFrm_Runtime::Init()
{
    // Objects are unlinked before their nodes go; the root node is then added back as the only
    // node.
    comListModel_->Clear();
    rtreeModel_->Clear(UnlinkObject);
    for (int c = 0; c < kRuntimeColumns; ++c)
        VST_RTree->setColumnWidth(c, kRTreeWidths[c]);
    VST_ComList->setColumnWidth(0, kComListNameWidth);
    // The root has no object, so no RuntimeNode field is linked to it.
    AddNode(rnRoot, opc::TMonitorObject{});
}

TRuntimeNode* TFrm_Runtime::FindNodeOf(opc::TMonitorObject object) const
{
    // Returns nullptr once terminating, which also keeps AddNode from finding any parent.
    if (Terminating())
        return nullptr;
    void** field = RuntimeNodeField(object);
    return field ? static_cast<TRuntimeNode*>(*field) : nullptr;
}

std::string TFrm_Runtime::GetNodeCaption(const TRuntimeNodeRec& rec) const
{
    // Object names are read under the OPC lock, as every other access to OPC objects in this frame
    // is.
    opc::OPCLockGuard lock(opc::OPCLock);
    switch (rec.Kind) {
    case rnRoot:
        return kRootCaption;
    case rnServer:
        // A client that has not named itself (yet) stays "Unknown".
        return rec.Server() && !rec.Server()->ClientName.empty() ? rec.Server()->ClientName : kUnknownCaption;
    case rnGroup:
        return rec.Group() ? rec.Group()->Name : std::string();
    case rnItem:
        return rec.Item() ? rec.Item()->ItemID : std::string();
    default:
        // Channel nodes and any other kinds keep the caption they were made with.
        return rec.Caption;
    }
}

void TFrm_Runtime::AddNode(TRuntimeNodeKind kind, opc::TMonitorObject object)
{
    // A node made now would never see its object's removal.
    if (Terminating())
        return;
    TRuntimeNode* parent = nullptr;
    void* obj = nullptr;
    switch (kind) {
    case rnRoot:
        break;
    case rnServer:
        obj = ObjectOf<opc::TDA2>(object);
        // Servers hang below the first top-level node, the root that Init adds.
        parent = rtreeModel_->TopNode(0);
        break;
    case rnGroup: {
        auto* group = ObjectOf<opc::TOPCGroup>(object);
        obj = group;
        // A group or item whose parent object has no node is not shown.
        parent = group && group->Server ? FindNodeOf(group->Server) : nullptr;
        break;
    }
    case rnItem: {
        auto* item = ObjectOf<opc::TOPCItem>(object);
        obj = item;
        parent = item && item->Group ? FindNodeOf(item->Group) : nullptr;
        break;
    }
    default:
        return;
    }
    if (kind != rnRoot && (!parent || !obj))
        return;
    // One node per object: a second node would outlive the object unseen when the first goes.
    if (void** field = RuntimeNodeField(object); field && kind != rnRoot && *field)
        return;
    // The node is made with a placeholder caption; the object's field is linked before the real
    // caption is read.
    TRuntimeNode* node = rtreeModel_->AddNode(parent, TRuntimeNodeRec{kUnknownCaption, kind, obj});
    if (void** field = RuntimeNodeField(object); field && kind != rnRoot)
        *field = node;
    node->Rec.Caption = GetNodeCaption(node->Rec);
    if (parent) {
        const QModelIndex p = rtreeModel_->IndexOf(parent);
        // Each added child opens its parent, so new nodes are visible.
        if (!VST_RTree->isExpanded(p))
            VST_RTree->expand(p);
    }
}

void TFrm_Runtime::RemoveNode(TRuntimeNodeKind, opc::TMonitorObject object)
{
    if (Terminating())
        return;
    TRuntimeNode* node = FindNodeOf(object);
    // The field is cleared even when no node is found, so the object never keeps a stale pointer.
    if (void** field = RuntimeNodeField(object))
        *field = nullptr;
    // Every object below forgets its node too: groups may outlive their server object.
    if (node)
        rtreeModel_->RemoveNode(node, UnlinkObject);
}

void TFrm_Runtime::RenameNode(opc::TDA2* server)
{
    // Rereads the caption, e.g. once a client has named itself.
    if (TRuntimeNode* node = FindNodeOf(server))
        rtreeModel_->SetCaption(node, GetNodeCaption(node->Rec));
}

void TFrm_Runtime::InvalidateNode(void* node)
{
    // node is a RuntimeNode field value as an object holds it; null means the object has no node.
    if (node)
        rtreeModel_->InvalidateNode(static_cast<TRuntimeNode*>(node));
}

void TFrm_Runtime::FullCollapse() { VST_RTree->collapseAll(); }

void TFrm_Runtime::FillComList()
{
    comListModel_->Clear();
    // Without a channel list, the list stays empty.
    if (!vx::ComList)
        return;
    // Each channel becomes a top-level row named COM plus its port, e.g. COM3; channels keep no
    // link to their rows.
    for (const auto& channel : *vx::ComList)
        comListModel_->AddNode(nullptr, TRuntimeNodeRec{"COM" + std::to_string(channel->GetPortNumber()), rnChannel, channel.get()});
}

void TFrm_Runtime::VST_RTreeHeaderClick(int column)
{
    // Only the caption column sorts.
    if (column != 0)
        return;
    // Against the recorded direction, which stays: every click gives the same order.
    rtreeModel_->SortByCaption(sortDirection_ == Qt::AscendingOrder);
}

// --- Editing ---

TRuntimeNode* TFrm_Runtime::FirstSelectedNode() const
{
    const QModelIndexList rows = VST_RTree->selectionModel()->selectedRows();
    // Tree order: compare the rows on the path from the top.
    auto path = [this](const QModelIndex& i) {
        std::vector<int> p;
        for (QModelIndex x = i; x.isValid(); x = x.parent())
            p.push_back(x.row());
        std::reverse(p.begin(), p.end());
        return p;
    };
    TRuntimeNode* first = nullptr;
    std::vector<int> firstPath;
    for (const QModelIndex& i : rows) {
        std::vector<int> p = path(i);
        // Row paths compared lexicographically give tree order: {0,2} < {0,2,1} < {0,3}. With
        // nothing selected, the result is nullptr.
        if (!first || p < firstPath) {
            first = rtreeModel_->NodeOf(i);
            firstPath = std::move(p);
        }
    }
    return first;
}

bool TFrm_Runtime::CanEditItem(const TRuntimeNode* node) const
{
    if (!node || node->Rec.Kind != rnItem || !node->Rec.Item())
        return false;
    opc::OPCLockGuard lock(opc::OPCLock);
    const vx::TVariable* v = node->Rec.Item()->GetVariable();
    // Only a forced variable without a simulation function takes a user value; an item without a
    // variable is not editable.
    return v && v->Forced && v->SimFunction == 0;
}

bool TFrm_Runtime::VST_RTreeEditing(const QModelIndex& index) const
{
    // The same test the model's editable hook applies, used here by VST_RTreeCreateEditor.
    return index.column() == 1 && CanEditItem(rtreeModel_->NodeOf(index));
}

void TFrm_Runtime::PMnu_RTreePopup() { PMnu_EditItemValue->setEnabled(CanEditItem(FirstSelectedNode())); }

void TFrm_Runtime::PMnu_EditItemValueClick()
{
    TRuntimeNode* node = FirstSelectedNode();
    if (!CanEditItem(node))
        return;
    // Opens the value column of the first selected item, scrolling it into view first.
    const QModelIndex cell = rtreeModel_->IndexOf(node, 1);
    VST_RTree->scrollTo(cell);
    VST_RTree->edit(cell);
}

std::shared_ptr<TVTEditLink> TFrm_Runtime::VST_RTreeCreateEditor(const QModelIndex& index)
{
    // A cell that cannot be edited gets no link, and the delegate then opens no editor.
    if (!VST_RTreeEditing(index))
        return nullptr;
    TVTEditorType kind;
    {
        opc::OPCLockGuard lock(opc::OPCLock);
        // The editor kind comes from the type at the moment the editor is made; ApplyEditedValue
        // compares it again before writing.
        kind = EditorKindOf(rtreeModel_->NodeOf(index)->Rec.Item()->CanonicalType);
    }
    auto link = std::make_shared<TVTEditLink>(kind);
    // PrepareEditor fills the editor widget, and ApplyEditedValue turns its content into a write
    // when the link sets the value.
    link->OnPrepare = [this](TVTEditLink& l, QWidget* editor) { PrepareEditor(l, editor); };
    link->OnSetValue = [this](TVTEditLink& l, QWidget* editor) { ApplyEditedValue(l, editor); };
    return link;
}

void TFrm_Runtime::PrepareEditor(TVTEditLink& link, QWidget* editor)
{
    auto* list = qobject_cast<QComboBox*>(editor);
    // Only the boolean list is filled here; other editors are left as they are.
    if (link.EditorType != etComboList || !list)
        return;
    const TRuntimeNode* node = rtreeModel_->NodeOf(link.Node);
    const opc::TOPCItem* item = node ? node->Rec.Item() : nullptr;
    opc::OPCLockGuard lock(opc::OPCLock);
    const vx::TVariable* v = item ? item->GetVariable() : nullptr;
    if (!v)
        return;
    list->clear();
    list->addItem(QString::fromStdString(v->FalseText));
    list->addItem(QString::fromStdString(v->TrueText));
    const auto number = item->Reported.toI4();
    // A reported value that cannot be read as I4 shows the false entry, and any nonzero value
    // shows the true one.
    list->setCurrentIndex(number && *number != 0 ? 1 : 0);
}

void TFrm_Runtime::ApplyEditedValue(TVTEditLink& link, QWidget* editor)
{
    // The edit ends later than it began: the item may have gone, lost its variable or its
    // user-value simulation, or changed its type meanwhile. Then nothing is written.
    TRuntimeNode* node = rtreeModel_->NodeOf(link.Node);
    if (!CanEditItem(node) || !editor)
        return;
    opc::TOPCItem* item = node->Rec.Item();
    TEditedInput input;
    input.Kind = link.EditorType;
    switch (link.EditorType) {
    case etComboList: {
        auto* list = qobject_cast<QComboBox*>(editor);
        if (!list)
            return;
        input.Index = list->currentIndex();
        break;
    }
    case etNumEdit: {
        auto* spin = qobject_cast<QDoubleSpinBox*>(editor);
        if (!spin)
            return;
        const QString text = spin->cleanText().trimmed();
        bool ok = false;
        // The text is read in the spin box's locale first, then in the C locale, and must give a
        // finite number; otherwise the edit throws.
        input.Number = spin->locale().toDouble(text, &ok);
        if (!ok)
            input.Number = QLocale::c().toDouble(text, &ok);
        if (!ok || !std::isfinite(input.Number))
            ConversionError(text.toStdString(), "is not a valid number");
        break;
    }
    default:
        input.Text = link.GetText().toStdString();
        break;
    }
    {
        opc::OPCLockGuard lock(opc::OPCLock);
        // If the item's type now calls for a different editor, the input no longer fits it and
        // nothing is written.
        if (EditorKindOf(item->CanonicalType) != link.EditorType)
            return;
        const std::optional<com::Variant> value = BuildEditedValue(*item, input);
        if (value) {
            bool done = false;
            item->WriteValue(*value->get(), done);  // a refused write leaves the item as it was
            // After a numeric or text write the group's update is forced; a boolean list write
            // does not force it.
            if (link.EditorType != etComboList)
                RunForcedUpdate(item->Group);
        }
    }
    // A client's callback inside the update may have removed the item: find the node again.
    if (TRuntimeNode* again = rtreeModel_->NodeOf(link.Node))
        rtreeModel_->InvalidateNode(again);
}

void TFrm_Runtime::RunForcedUpdate(opc::TOPCGroup* group)
{
    // The update may run later (after the pulse that runs now): it holds the group.
    if (!group || group->TornDown() || group->refCount() == 0)
        return;
    // A missing group, one that is torn down or one with no references is not updated. The COM
    // reference captured by the lambda keeps the group alive until the update has run, even when
    // the update is deferred.
    com::ComPtr<IUnknown> hold(group->unknown());
    auto update = [hold, group] {
        opc::OPCLockGuard lock(opc::OPCLock);
        // TornDown is tested again under the lock, because the group may be torn down before a
        // deferred update runs.
        if (!group->TornDown())
            group->Update(true, plat::clock().now());
    };
    // With a link, the update is handed to it to run; without one, it runs at once.
    if (link_)
        link_->RunForcedUpdate(update);
    else
        update();
}

}  // namespace vos
