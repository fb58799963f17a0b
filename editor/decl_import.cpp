// Applying declarations to the editor's tree, and the import command.
#include <QLoggingCategory>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "comm/text/vx_lang.h"
#include "config_settings.h"
#include "decl_import.h"

namespace vos {

namespace {

Q_LOGGING_CATEGORY(lcImport, "vx.editor.import")

// A regular file's bytes; nullopt for anything else (a pipe or a device would block the
// editor), an unreadable file, or one larger than maxSize.
std::optional<std::string> ReadRegularFile(const std::string& fileName, std::uint64_t maxSize)
{
    // The non-throwing filesystem overloads report every failure through ec, so a missing file, a
    // broken link or a permission error all end as nullopt instead of an exception.
    std::error_code ec;
    const std::filesystem::path path(fileName);
    // Only a regular file passes, so a pipe or device is never opened and the size read below is a
    // real length.
    if (!std::filesystem::is_regular_file(path, ec) || ec)
        return std::nullopt;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > maxSize)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string bytes;
    // The buffer is sized from the earlier size query. If the file shrank since then, gcount comes
    // up short and the whole read is refused rather than returning a padded buffer.
    bytes.resize(static_cast<std::size_t>(size));
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    if (in.gcount() != static_cast<std::streamsize>(size))
        return std::nullopt;
    return bytes;
}

}  // namespace

// With no window set, every importer shares one function-local default object, so progress calls
// and the file dialog still have a receiver.
TConfigFileUi& TDeclImporter::Ui()
{
    static TConfigFileUi defaults;
    return ui_ ? *ui_ : defaults;
}

// Null or the root gives nullptr. Otherwise the editor decides where a variable created for target
// belongs. Begin stores that answer, and AddOrUpdateImportedVariable compares against it.
TConfigNode* TDeclImporter::CreationParent(TConfigNode* target) const
{
    if (!target || target->IsRoot())
        return nullptr;
    auto* parent = editor_.ValidateParentNode(nkVariable, target);
    // A modem's items are generated; nothing is imported into a modem.
    if (!parent || parent->Rec().Kind == nkModem)
        return nullptr;
    return parent;
}

// With names unique per station, the whole owning station is searched. Otherwise only parent's own
// children are. A parent with no owner node falls back to itself.
TConfigNode* TDeclImporter::Scope(TConfigNode* parent) const
{
    if (!parent || !VarUniqueInStation())
        return parent;
    if (parent->Rec().Kind == nkStation)
        return parent;
    auto* station = TConfigEditor::GetOwnerNode(parent);
    return station ? station : parent;
}

// Built once per scope per import and cached in indexes_. try_emplace keeps the first node of a
// repeated name, so a lookup returns the same node a tree-order search would.
std::unordered_map<std::string, TConfigNode*>& TDeclImporter::ScopeIndex(TConfigNode* scope)
{
    auto [it, added] = indexes_.try_emplace(scope);
    if (!added)
        return it->second;
    auto& index = it->second;
    // The first variable of a name in tree order, as FindNodeByName finds it.
    if (VarUniqueInStation()) {
        // The node after scope's subtree bounds the depth-first walk, so it visits every
        // descendant of scope and nothing past it.
        const auto* end = TConfigTree::NextSkippingChildren(scope);
        for (auto* n = scope->FirstChild(); n && n != end; n = TConfigTree::Next(n))
            if (n->Rec().Kind == nkVariable)
                index.try_emplace(n->Rec().Name, n);
    } else {
        // Without the station rule, only direct children share the name space.
        for (auto* n = scope->FirstChild(); n; n = n->NextSibling())
            if (n->Rec().Kind == nkVariable)
                index.try_emplace(n->Rec().Name, n);
    }
    return index;
}

// Always the direct children of parent_, whatever the scope rule. Callers check parent_ first
// because it is dereferenced here. It is built lazily and dropped by Begin and Finish.
std::unordered_map<std::string, TConfigNode*>& TDeclImporter::BaseIndex()
{
    if (!bases_) {
        bases_.emplace();
        for (auto* n = parent_->FirstChild(); n; n = n->NextSibling())
            if (n->Rec().Kind == nkVariable)
                bases_->try_emplace(n->Rec().Name, n);
    }
    return *bases_;
}

// bases_ is updated only when it already exists. If it does not, it is later built from the tree,
// which by then holds the node. try_emplace leaves an earlier node of the same name in place.
void TDeclImporter::Index(TConfigNode* node, TConfigNode* scope)
{
    ScopeIndex(scope).try_emplace(node->Rec().Name, node);
    if (bases_)
        bases_->try_emplace(node->Rec().Name, node);
}

// Clears the counts, the result lists and the per-import caches. A target outside this editor's
// tree leaves parent_ null, which turns every Apply into a no-op that returns kImportDone. Each
// Begin must be matched by Finish, because the update lock and the tree update opened here are
// closed only there.
void TDeclImporter::Begin(TConfigNode* target)
{
    importedNew_ = importedChanged_ = 0;
    touched_.clear();
    conflicts_.clear();
    touchedSet_.clear();
    created_.clear();
    indexes_.clear();
    bases_.reset();
    parent_ = editor_.Tree().Owns(target) ? CreationParent(target) : nullptr;
    running_ = true;
    editor_.RaiseUpdateLock();
    editor_.Tree().BeginUpdate();
}

// Closes the tree update and the lock in the reverse of the order Begin opened them. It then drops
// the caches that hold node pointers.
void TDeclImporter::Finish()
{
    editor_.Tree().EndUpdate();
    editor_.LowerUpdateLock();
    running_ = false;
    indexes_.clear();
    bases_.reset();
    created_.clear();
    // An import that touched nothing returns here, before SetChanged, so the document is not
    // marked modified.
    if (touched_.empty())
        return;
    // Names come from the PLC and are kept as they are; their conflicts are only reported.
    // One pass over the tree, not one scan of a scope per node.
    for (const auto& conflict : CheckWholeTree(editor_.Tree())) {
        if (!touchedSet_.contains(conflict.Node))
            continue;
        conflicts_.push_back(conflict);
        qCWarning(lcImport, "imported variable in conflict %d: %s", conflict.Code,
                  ConflictText(conflict.Node->Rec(), conflict.Code).c_str());
    }
    touchedSet_.clear();
    editor_.SetChanged(true);
}

// Looks the name up in its scope's index. A locked match is refused. A missing name creates a node
// under parent_, then the record fields are compared and overwritten only when they differ. A dry
// run stops at the first point where the real run would change something and sets wouldChange_.
int TDeclImporter::Apply(const TImportedVariable& var, bool dryRun)
{
    if (!parent_)
        return kImportDone;
    auto* scope = Scope(parent_);
    auto& index = ScopeIndex(scope);
    TConfigNode* node = nullptr;
    if (auto it = index.find(var.Name); it != index.end())
        node = it->second;
    bool existed = node != nullptr;
    // An item that is not editable or carries a service code is never overwritten. The import
    // continues, but the result becomes kImportWrongFormat.
    if (node && (!node->Rec().Editable || node->Rec().ServiceCode != 0)) {
        if (!dryRun)
            qCWarning(lcImport, "declaration '%s' names a locked item; not imported", var.Name.c_str());
        return kImportWrongFormat;
    }
    if (!node && dryRun) {
        // A new name changes the tree only when the depth allows a child. If it does not, the real
        // run fails the same way without changing anything.
        wouldChange_ = parent_->Depth() < kMaxTreeDepth;
        return kImportDone;
    }
    if (!node) {
        if (parent_->Depth() >= kMaxTreeDepth)
            return kImportWrongFormat;
        auto rec = TConfigNodeRec::WithDefaults(nkVariable);
        // The counter stops at the int32 maximum rather than wrapping to a negative ordinal.
        if (VariableCounter < std::numeric_limits<std::int32_t>::max())
            ++VariableCounter;
        rec.Ordinal = VariableCounter;
        rec.Name = var.Name;
        node = editor_.Tree().AddChild(parent_, std::move(rec));
        if (!node)
            return kImportWrongFormat;
        created_.insert(node);
        ++importedNew_;
        // Indexed at once, so a later line in the same import with this name updates this node
        // instead of creating a second one.
        Index(node, scope);
    }
    auto& rec = node->Rec();
    const std::uint8_t readable = var.Readable ? 1 : 0;
    const std::uint8_t writable = var.Writable ? 1 : 0;
    const bool differs = rec.Zone != var.Zone || rec.Address != var.Address || rec.BitNumber != var.Bit ||
                         rec.VarType != var.VarType || rec.StringLength != var.StringLength ||
                         rec.ArrayLength != var.ArrayLength || rec.Comment != var.Comment ||
                         rec.Readable != readable || rec.Writable != writable;
    // A node created earlier in this import is counted as new, never as changed. For example, two
    // lines both named A give new 1 and changed 0, even though the second line rewrites the node.
    existed = existed && !created_.contains(node);
    // An existing node whose fields already match is left alone: it is not notified, not added to
    // the touched list and not counted.
    if (!differs && existed)
        return kImportDone;
    if (dryRun) {
        wouldChange_ = true;
        return kImportDone;
    }
    rec.Saved = 0;
    rec.Name = var.Name;
    rec.Zone = var.Zone;
    rec.Comment = var.Comment;
    rec.Address = var.Address;
    rec.BitNumber = var.Bit;
    rec.VarType = var.VarType;
    rec.StringLength = var.StringLength;
    rec.ArrayLength = var.ArrayLength;
    rec.Readable = readable;
    rec.Writable = writable;
    editor_.Tree().NotifyChanged(node);
    // The touched set makes each node appear once in the touched list and be counted as changed at
    // most once per import.
    if (touchedSet_.insert(node).second) {
        touched_.push_back(node);
        if (existed)
            ++importedChanged_;
    }
    return kImportDone;
}

// Rebuilds an alias as a plain variable from its base, then hands it to Apply. An unknown base is
// silently skipped and still returns kImportDone.
int TDeclImporter::ApplyAlias(const TPubLine& line, bool dryRun)
{
    if (!parent_)
        return kImportDone;
    // Bases are looked up where the variables go, so a base from an earlier line is found.
    const auto& bases = BaseIndex();
    const auto it = bases.find(line.Base);
    if (it == bases.end())
        return kImportDone;
    const auto& base = it->second->Rec();
    TImportedVariable var = line.Var;
    var.Zone = base.Zone;
    std::int32_t type = base.VarType;
    var.Bit = 0;
    if (line.Index) {
        // Element address is index times the base type's byte size plus the base address, computed
        // in 64 bits. For example, index 3 into a type 18 base (2 bytes) at address 100 gives 106.
        const std::int64_t address =
            std::int64_t{*line.Index} * VarTypeByteSize(base.VarType) + std::int64_t{base.Address};
        if (address < std::numeric_limits<std::int32_t>::min() || address > std::numeric_limits<std::int32_t>::max()) {
            if (!dryRun)
                qCWarning(lcImport, "alias '%s': address beyond 32 bits", var.Name.c_str());
            return kImportWrongFormat;
        }
        var.Address = static_cast<std::int32_t>(address);
    } else {
        // Without an index the alias sits on the base itself and inherits the base's bit, unless a
        // bit of its own is given.
        var.Address = base.Address;
        if (!line.AliasBit)
            var.Bit = base.BitNumber;
    }
    if (line.AliasBit) {
        // A bit alias takes type 11, the boolean code in the parser's table.
        type = 11;
        var.Bit = *line.AliasBit;
    }
    // An IEC type word on the alias line overrides both the base's type and the boolean of a bit
    // alias.
    if (line.Var.VarType != kNoVarType)
        type = line.Var.VarType;
    var.VarType = type;
    // An alias is always one scalar item, whatever the base's lengths are.
    var.StringLength = 0;
    var.ArrayLength = 0;
    return Apply(var, dryRun);
}

template <class Entries, class ApplyOne>
int TDeclImporter::ApplyAll(const Entries& entries, ApplyOne applyOne)
{
    // Until the first change the tree is as it was, so the dry run sees what the real one
    // would; it stops there.
    wouldChange_ = false;
    // With no creation parent there is nothing to foresee, so wouldChange_ stays false and no
    // reset is opened.
    if (parent_) {
        for (const auto& entry : entries) {
            applyOne(entry, true);
            if (wouldChange_)
                break;
        }
    }
    // The reset object lives until the function returns, so it spans the whole real pass.
    std::optional<TConfigTreeReset> reset;
    if (wouldChange_)
        reset.emplace(editor_.Tree());
    int result = kImportDone;
    // Every entry is applied even after one fails. The result only records that at least one entry
    // did not go through.
    for (const auto& entry : entries)
        if (applyOne(entry, false) != kImportDone)
            result = kImportWrongFormat;
    return result;
}

bool TDeclImporter::AddOrUpdateImportedVariable(const TImportedVariable& var, TConfigNode* parent)
{
    // Inside a running import, the variable is accepted only if parent leads to the same creation
    // parent. Otherwise it would be placed outside the indexes the import is keeping.
    if (running_) {
        if (CreationParent(parent) != parent_)
            return false;
        return Apply(var) == kImportDone;
    }
    Begin(parent);
    // A standalone call is its own import, with its own counts, touched list and conflict check.
    const bool placed = parent_ && Apply(var) == kImportDone;
    Finish();
    return placed;
}

int TDeclImporter::ImportTdrBytes(std::string_view bytes, TConfigNode* target)
{
    Begin(target);
    // Parser errors are logged, but the variables that were read are still applied. Apply failures
    // take precedence over the parser's result in the return value.
    const auto parsed = ParseTdr(bytes);
    for (const auto& error : parsed.Errors)
        qCWarning(lcImport, "declaration file: %s", error.c_str());
    auto& ui = Ui();
    ui.ProgressOpen(vx::GetLangText(kTextImportProgress));
    // The maximum is the header's record count and the position is the source record plus one, so
    // all members of a structure share their structure's position.
    ui.ProgressMaximum(parsed.RecordCount);
    const int applied = ApplyAll(parsed.Variables, [&](const TImportedVariable& var, bool dryRun) {
        if (!dryRun)
            ui.ProgressPosition(var.Source + 1);
        return Apply(var, dryRun);
    });
    ui.ProgressClose();
    Finish();
    return applied != kImportDone ? applied : parsed.Result;
}

int TDeclImporter::ImportPubBytes(std::string_view bytes, TConfigNode* target)
{
    Begin(target);
    const auto text = DecodePubText(bytes);
    const auto lines = SplitPubLines(text);
    std::vector<TPubLine> parsed;
    parsed.reserve(lines.size());
    // Source is the zero-based line index. Progress and the warnings for failed lines report it
    // plus one, the way a text editor numbers lines.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        parsed.push_back(ParsePubLine(lines[i]));
        parsed.back().Var.Source = i;
    }
    auto& ui = Ui();
    ui.ProgressOpen(vx::GetLangText(kTextImportProgress));
    ui.ProgressMaximum(lines.size());
    const int result = ApplyAll(parsed, [&](const TPubLine& line, bool dryRun) {
        if (!dryRun)
            ui.ProgressPosition(line.Var.Source + 1);
        switch (line.What) {
        case TPubLine::Declaration:
            return Apply(line.Var, dryRun);
        case TPubLine::Alias:
            return ApplyAlias(line, dryRun);
        // A failed line marks the result as wrong format but does not stop the lines after it.
        case TPubLine::Failed:
            if (!dryRun)
                qCWarning(lcImport, "declaration line %zu: %s", line.Var.Source + 1, line.Error.c_str());
            return kImportWrongFormat;
        case TPubLine::Skipped:
            break;
        }
        return kImportDone;
    });
    ui.ProgressClose();
    Finish();
    return result;
}

int TDeclImporter::ImportTdrFile(const std::string& fileName, TConfigNode* target)
{
    // A .tdr file may be up to 4 GiB; the .pub reader uses kMaxPubFileSize instead.
    const auto bytes = ReadRegularFile(fileName, std::numeric_limits<std::uint32_t>::max());
    if (!bytes) {
        // The empty Begin/Finish pair resets the counts and lists, so the getters report nothing
        // for this call. Finish returns early because nothing was touched.
        Begin(nullptr);
        Finish();
        return kImportCannotOpen;
    }
    return ImportTdrBytes(*bytes, target);
}

int TDeclImporter::ImportPubFile(const std::string& fileName, TConfigNode* target)
{
    const auto bytes = ReadRegularFile(fileName, kMaxPubFileSize);
    if (!bytes) {
        Begin(nullptr);
        Finish();
        return kImportCannotOpen;
    }
    return ImportPubBytes(*bytes, target);
}

int TDeclImporter::ImportConfiguration(TConfigNode* target)
{
    // Cleared before any early return, so a cancelled command leaves no counts from an earlier
    // import.
    importedNew_ = importedChanged_ = 0;
    touched_.clear();
    conflicts_.clear();
    if (!target || !editor_.Tree().Owns(target) || target->IsRoot())
        return kImportCancelled;
    TFileDialogRequest request;
    request.Title = vx::GetLangText(kTextImportTitle);
    request.Filter = vx::GetLangText(kTextImportFilter);
    const auto fileName = Ui().OpenFileDialog(request);
    if (!fileName)
        return kImportCancelled;
    // The extension is compared upper-cased, so "plc.Tdr" and "plc.TDR" both select the .tdr
    // reader. Any other extension returns kImportUnknownExtension.
    std::string extension = std::filesystem::path(*fileName).extension().string();
    for (auto& c : extension)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    int result = kImportUnknownExtension;
    if (extension == ".TDR")
        result = ImportTdrFile(*fileName, target);
    else if (extension == ".PUB")
        result = ImportPubFile(*fileName, target);
    // The selection is shown only when something was created or changed. It uses the same touched
    // list as ImportedNodes.
    if ((importedNew_ != 0 || importedChanged_ != 0) && showSelection_)
        showSelection_(touched_);
    for (const auto& message : ImportMessages(result, importedNew_, importedChanged_, *fileName))
        vx::ShowMessageDlg(message.Text, message.Type, vx::mbOKOnly);
    return result;
}

}  // namespace vos
