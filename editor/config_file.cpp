/*
 * Implements the configuration file commands: save, load and new. Each asks through a replaceable
 * UI object for file dialogs, questions and progress; the built-in UI returns no file name. Load
 * and new first offer to save unsaved edits through SaveChangesFirst. Reading and writing run
 * under a progress window, and any exception becomes a log line plus a user notification. The
 * state they share is the current name in vx::CfgFileName, the editor's modified flag, the name
 * counters and header, and loadFailed_, which sends the next save through the file dialog.
 */
#include "config_file.h"

#include <QLoggingCategory>
#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "comm/settings/vx_def.h"
#include "comm/text/vx_lang.h"
#include "comm/text/vx_notify.h"
#include "config_settings.h"
#include "platform/savefile.h"

namespace vos {

namespace {

Q_LOGGING_CATEGORY(lcConfigFile, "vx.editor.configfile")

TConfigFileUi defaultUi;

// The progress window lives for one read or write and goes whatever happens.
class ProgressWindow {
public:
    ProgressWindow(TConfigFileUi& ui, const std::string& caption) : ui_(ui) { ui_.ProgressOpen(caption); }
    ~ProgressWindow() { ui_.ProgressClose(); }
    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;

    // Both callbacks capture this, so the bar must not be used after the window it came from is
    // destroyed.
    TConfigProgress Bar()
    {
        return {[this](std::size_t maximum) { ui_.ProgressMaximum(maximum); },
                [this](std::size_t position) { ui_.ProgressPosition(position); }};
    }

private:
    TConfigFileUi& ui_;
};

// The whole file; its size is what the reader may hold in memory anyway.
std::string ReadWholeFile(const std::string& file)
{
    // Error codes are used instead of exceptions: a failed check reports the system's message, and
    // a path that exists but is not a regular file reports its own text.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec))
        throw std::runtime_error(ec ? ec.message() : "not a regular file");
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open the file");
    // The size is a hint: the file may change meanwhile, and what is there is read.
    std::string bytes;
    const auto size = std::filesystem::file_size(file, ec);
    // A failed size query leaves the string empty, and the loop below then reads everything.
    bytes.resize(ec ? 0 : static_cast<std::size_t>(size));
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Shrinks the string to what was actually read, for a file that got shorter.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    char buffer[4096];
    // Keeps reading in 4 KiB chunks to catch a file that grew; the last, partial chunk is still
    // appended through gcount.
    while (in && (in.read(buffer, sizeof buffer) || in.gcount() > 0))
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    // EOF and failbit at the end are normal; only badbit counts as a read error.
    if (in.bad())
        throw std::runtime_error("cannot read the file");
    return bytes;
}

std::string Text(std::int32_t id) { return vx::GetLangText(id); }

}  // namespace

// The default UI offers no file dialog, so it answers as if cancelled and any save that needs a
// name stops.
std::optional<std::string> TConfigFileUi::SaveFileDialog(const TFileDialogRequest& /*request*/) { return std::nullopt; }

std::optional<std::string> TConfigFileUi::OpenFileDialog(const TFileDialogRequest& /*request*/) { return std::nullopt; }

int TConfigFileUi::Ask(const std::string& text, vx::TMsgDlgButtons buttons)
{
    // Questions go through the message dialog, so they are logged and, without a display, answered
    // with the set's cancel result.
    return vx::ShowMessageDlg(text, vx::mtConfirmation, buttons);
}

// Falls back to the file-local default when no UI object was set.
TConfigFileUi& TConfigFileCommands::Ui() { return ui_ ? *ui_ : defaultUi; }

bool TConfigFileCommands::SaveChangesFirst()
{
    if (!editor_.Modified())
        return true;
    const int answer = Ui().Ask(Text(kMsgSaveChanges), vx::mbYesNoCancel);
    // No drops the edits and lets the caller go on.
    if (answer == vx::mrNo)
        return true;
    if (answer != vx::mrYes)
        return false;  // Cancel, or the box closed
    // A save that was cancelled or failed leaves the edits unsaved: going on would lose them.
    SaveConfiguration(TSaveSender::Save);
    // Tests the modified flag again rather than the save's return value; only a save that cleared
    // the flag lets the caller continue.
    return !editor_.Modified();
}

bool TConfigFileCommands::SaveConfiguration(TSaveSender sender)
{
    // Stops before any dialog when the change list does not validate.
    if (auto* validator = editor_.Validator(); validator && !validator->ValidateChangeList())
        return false;
    TFileDialogRequest request{Text(kTextSaveConfigTitle), Text(kTextConfigFileFilter), kConfigFileExtension, {}};
    auto& names = CfgFileNames();
    // An empty file name is replaced by the catalogue's untitled name, which the dialog below
    // offers as the default.
    if (vx::CfgFileName.empty())
        names.SetConfigFileName(Text(kTextUntitledConfig));
    // A dialog is needed for an untitled configuration, for Save As and after a failed load;
    // cancelling it saves nothing.
    if (names.IsUntitledConfig() || sender == TSaveSender::SaveAs || loadFailed_) {
        request.FileName = vx::CfgFileName;
        const auto chosen = Ui().SaveFileDialog(request);
        if (!chosen)
            return false;
        names.SetConfigFileName(*chosen);
    }

    const std::string file = vx::CfgFileName;
    try {
        ProgressWindow progress(Ui(), Text(kTextSavingConfig));
        // The whole file is built in memory and handed to plat::SaveFile in one call.
        const std::string bytes = WriteConfiguration(editor_.Tree(), progress.Bar());
        plat::SaveFile(file, bytes);
    } catch (const std::exception& e) {
        qCWarning(lcConfigFile, "Cannot save the configuration to %s: %s", file.c_str(), e.what());
        vx::NotifyMessage(vx::TMessageKind::Error, vx::FormatText(Text(kMsgCannotSaveConfig), {file}));
        return false;
    }

    // Only a complete file makes the nodes saved.
    auto& tree = editor_.Tree();
    // Only nodes that are not yet saved are changed and announced.
    for (auto* node : tree)
        if (!node->Rec().Saved) {
            node->Rec().Saved = 1;
            tree.NotifyChanged(node);
        }
    Ui().ConfigurationSaved();
    editor_.SetModified(false);
    loadFailed_ = false;
    return true;
}

std::optional<TConfigFileCommands::TConfigLoadError> TConfigFileCommands::ReadFile(const std::string& file)
{
    try {
        ProgressWindow progress(Ui(), Text(kTextLoadingConfig));
        const std::string bytes = ReadWholeFile(file);
        const TConfigReadResult result = ReadConfiguration(bytes, editor_.Tree(), progress.Bar());
        // A parse error keeps its byte offset for the log.
        if (!result.Ok)
            return TConfigLoadError{result.Error.Offset, result.Error.Reason};
        CfgHeader = result.Header;
        // Counters only grow, so new default names stay ahead of the numbers already in use.
        StationCounter = std::max(StationCounter, result.StationCounter);
        VariableCounter = std::max(VariableCounter, result.VariableCounter);
        FolderCounter = std::max(FolderCounter, result.FolderCounter);
        ModemCounter = std::max(ModemCounter, result.ModemCounter);
    } catch (const std::exception& e) {
        // An exception empties the tree, and LoadConfiguration then builds a fresh server.
        editor_.Tree().Clear();
        return TConfigLoadError{std::nullopt, e.what()};
    }
    // Sorting happens only after a successful read.
    editor_.SortTreeByName();
    return std::nullopt;
}

TLoadResult TConfigFileCommands::LoadConfiguration(TLoadSender sender)
{
    // Unsaved edits are settled before the file dialog, so cancelling either step leaves
    // everything unchanged.
    if (!SaveChangesFirst())
        return TLoadResult::Stopped;
    if (sender == TLoadSender::Dialog) {
        const TFileDialogRequest request{Text(kTextOpenConfigTitle), Text(kTextConfigFileFilter), kConfigFileExtension,
                                         vx::CfgFileName};
        const auto chosen = Ui().OpenFileDialog(request);
        if (!chosen)
            return TLoadResult::Stopped;
        // The chosen name becomes current before reading, so a failed load still names it.
        CfgFileNames().SetConfigFileName(*chosen);
    }

    const std::string file = vx::CfgFileName;
    TLoadResult result = TLoadResult::Loaded;
    std::optional<TConfigLoadError> error;
    {
        // One reset for the views over clearing, reading, sorting and any recovery.
        TConfigTreeReset reset(editor_.Tree());
        editor_.ClearConfiguration();
        std::error_code ec;
        // A missing file is not an error: it starts a new configuration under that name and gives
        // NewFile.
        const bool exists = std::filesystem::exists(file, ec);
        // A failed existence check counts as a load error with no offset.
        if (ec)
            error = TConfigLoadError{std::nullopt, ec.message()};
        else if (exists)
            error = ReadFile(file);
        if (error) {
            // Nothing half-loaded: a fresh server, counters and header as after clearing.
            editor_.ClearConfiguration();
            editor_.CreateNode(nkServer, nullptr);
            result = TLoadResult::Failed;
        } else if (!exists) {
            editor_.CreateNode(nkServer, nullptr);
            result = TLoadResult::NewFile;
        }
    }

    // The settings keep naming the failed file, so the next start reports it again; the next
    // save asks where to write instead of putting a nearly empty configuration over it.
    loadFailed_ = result == TLoadResult::Failed;
    if (result == TLoadResult::Loaded) {
        editor_.SetRegisterEnabled(true);  // not yet the registered configuration
        // An optional check of the loaded tree, run only after a complete load.
        if (loadedTreeCheck_)
            loadedTreeCheck_(editor_);
    }
    // Loading, failed or not, leaves the configuration unmodified.
    editor_.SetModified(false);
    if (error) {
        // Only parse errors carry an offset for the log; the user's message names just the file.
        if (error->Offset)
            qCWarning(lcConfigFile, "Cannot load the configuration from %s: at byte %zu: %s", file.c_str(),
                      *error->Offset, error->Reason.c_str());
        else
            qCWarning(lcConfigFile, "Cannot load the configuration from %s: %s", file.c_str(), error->Reason.c_str());
        vx::NotifyMessage(vx::TMessageKind::Error, vx::FormatText(Text(kMsgCannotLoadConfig), {file}));
    }
    return result;
}

bool TConfigFileCommands::NewConfiguration()
{
    if (!SaveChangesFirst())
        return false;
    {
        // One view reset covers clearing, renaming and adding the server.
        TConfigTreeReset reset(editor_.Tree());
        editor_.ClearConfiguration();
        CfgFileNames().SetConfigFileName(Text(kTextUntitledConfig));
        editor_.CreateNode(nkServer, nullptr);
    }
    editor_.SetModified(false);
    // Clears loadFailed_, so a failed earlier load no longer forces the save dialog.
    loadFailed_ = false;
    return true;
}

}  // namespace vos
