// The main window's commands, as its menus, actions and the editor's buttons run them: most
// forward to the configuration editor; the view commands switch the frame in front.
#include <QDialog>
#include <QStackedWidget>
#include <cstdint>
#include <string>

#include "app/dlg_about.h"
#include "app/dlg_settings.h"
#include "app/end_run.h"
#include "app/main_window.h"
#include "app/settings.h"
#include "comm/text/vx_lang.h"
#include "editor/frm_config.h"
#include "editor/frm_runtime.h"
#include "opc/opc_register.h"

namespace vos {

namespace {

enum : std::int32_t {
    kTextAbout = 55,  // "About %s"
    kTextSettings = 60,
};

}  // namespace

void TF_Main::Ac_NewConfigExecute(QObject*)
{
    if (configFrame_)
        configFrame_->NewConfiguration();
}

void TF_Main::Ac_LoadConfigExecute(QObject*)
{
    // From the menu the editor always asks for the file.
    if (configFrame_)
        configFrame_->LoadConfiguration();
}

void TF_Main::Ac_SaveConfigExecute(QObject* sender)
{
    if (!configFrame_)
        return;
    const bool saveAs = menu_ && menu_->IsSaveAs(sender);
    configFrame_->SaveConfiguration(saveAs);
}

void TF_Main::mnu_RegisterConfigClick(QObject*)
{
    if (configFrame_)
        configFrame_->RefreshExecute();
}

void TF_Main::Ac_RegisterServerExecute(QObject*)
{
    // Tells the user itself how it went (messages 129 and 130).
    opc::RegisterServer(opc::kServerProgID, IsRegistered);
}

void TF_Main::Ac_UnregisterServerExecute(QObject*) { opc::UnregisterServer(opc::kServerProgID, IsRegistered); }

void TF_Main::Ac_NewObjectExecute(QObject* sender)
{
    const auto* action = qobject_cast<const QAction*>(sender);
    if (!configFrame_ || !action)
        return;
    const int tag = action->data().toInt();
    if (tag == ntStation || tag == ntModem || tag == ntVariable || tag == ntFolder)
        configFrame_->NewObjectExecute(tag);
}

void TF_Main::Ac_ImportExecute(QObject*)
{
    if (configFrame_)
        configFrame_->ImportConfiguration();
}

void TF_Main::Ac_CutExecute(QObject*)
{
    if (configFrame_)
        configFrame_->TBtn_CutClick();
}

void TF_Main::Ac_CopyExecute(QObject*)
{
    if (configFrame_)
        configFrame_->TBtn_CopyClick();
}

void TF_Main::Ac_PasteExecute(QObject*)
{
    if (configFrame_)
        configFrame_->TBtn_PasteClick();
}

void TF_Main::Ac_DuplicateExecute(QObject*)
{
    if (configFrame_)
        configFrame_->TBtn_DuplicateClick();
}

void TF_Main::Ac_DeleteExecute(QObject*)
{
    if (configFrame_)
        configFrame_->DeleteExecute();
}

void TF_Main::Ac_ViewConfigExecute(QObject*)
{
    if (!frames_)
        return;
    BringConfigToFront();
    if (menu_) {
        // What the editor enabled last comes back first; ShowSelection then enables for the
        // focused node, when it shows one.
        menu_->ConfigViewShown();
        menu_->SetEditCommands(editCommands_);
    }
    configFrame_->ShowSelection();
}

void TF_Main::Ac_ViewRuntimeExecute(QObject*)
{
    if (!frames_)
        return;
    frames_->setCurrentWidget(runtimeFrame_);
    if (menu_)
        menu_->RuntimeViewShown();
}

void TF_Main::Ac_ViewSettingsExecute(QObject*)
{
    if (headless_)
        return;
    // After OK the dialog applies what changed at once, before it writes the file.
    TDlg_Settings dialog(this, [this] {
        if (configFrame_)
            configFrame_->RefreshTypeComboTexts();
        ApplyLanguage();
        UpdateMainCaption();
    });
    dialog.setWindowTitle(QString::fromStdString(vx::GetLangText(kTextSettings)));
    RunDialog(dialog);
}

void TF_Main::Ac_AboutExecute(QObject*)
{
    if (headless_)
        return;
    TDlg_About dialog(this);
    dialog.setWindowTitle(
        QString::fromStdString(vx::FormatText(vx::GetLangText(kTextAbout), {std::string(TDlg_About::kProductName)})));
    RunDialog(dialog);
}

void TF_Main::RunDialog(QDialog& dialog)
{
    if (RunEnding())
        return;
    if (seams_.RunDialog)
        seams_.RunDialog(dialog);
    else
        dialog.exec();
}

}  // namespace vos
