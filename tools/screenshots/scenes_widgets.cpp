// The shared small widgets: the progress window with each of its captions, and a check group
// box, ticked and cleared, laid out as the variable page holds its scaling box.
#include <QFormLayout>
#include <QLineEdit>
#include <QVBoxLayout>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "comm/text/vx_lang.h"
#include "editor/widgets/check_group_box.h"
#include "editor/widgets/splash.h"
#include "scene.h"

namespace shots {

// Builds the screenshot scenes for shared small widgets: three progress windows that differ only
// in caption, and a check group box shown ticked and cleared inside a host window. Each scene
// pairs a name with a factory lambda that creates a fresh top-level widget whenever it is called,
// and WidgetScenes gathers the scenes made by the two helpers.
std::vector<Scene> WidgetScenes();

namespace {

Scene splash(std::string name, std::int32_t captionId)
{
    // The caption id is captured by value, so the factory stays valid after this helper returns.
    return {std::move(name), [captionId]() -> std::unique_ptr<QWidget> {
                auto window = std::make_unique<vos::TF_Splash>(captionId);
                // A position of 100 out of a maximum of 250 shows the bar at 40 percent.
                window->SetMaximum(250);
                window->SetPosition(100);
                return window;
            }};
}

// Looks up a language text by id and converts it from std::string with fromStdString, which reads
// it as UTF-8.
QString text(std::int32_t id) { return QString::fromStdString(vx::GetLangText(id)); }

Scene checkGroupBox(std::string name, bool ticked)
{
    return {std::move(name), [ticked]() -> std::unique_ptr<QWidget> {
                auto host = std::make_unique<QWidget>();
                host->setWindowTitle(QStringLiteral("TCheckGroupBox"));
                // Qt parenting owns everything below host: the layouts, the box and the line edits
                // all end up under host, so only host needs a unique_ptr.
                auto* outer = new QVBoxLayout(host.get());
                auto* box = new vos::TCheckGroupBox;
                box->setObjectName(QStringLiteral("GB_VarScaled"));
                box->SetCheckBoxCaption(text(254));
                auto* form = new QFormLayout(box);
                form->addRow(text(255), new QLineEdit(QStringLiteral("°C")));
                form->addRow(text(257), new QLineEdit(QStringLiteral("0 .. 32767")));
                outer->addWidget(box);
                // Loaded runs only after both form rows exist, and the tick state is set after it.
                box->Loaded();
                box->SetChecked(ticked);
                host->resize(300, 140);
                return host;
            }};
}

}  // namespace

std::vector<Scene> WidgetScenes()
{
    // The scene names tie each capture to its variant: one per splash caption, plus the box ticked
    // and cleared.
    return {
        splash("F_Splash-import", vos::kSplashImportingText),
        splash("F_Splash-saving", vos::kSplashSavingText),
        splash("F_Splash-loading", vos::kSplashLoadingText),
        checkGroupBox("GB_VarScaled-ticked", true),
        checkGroupBox("GB_VarScaled-cleared", false),
    };
}

}  // namespace shots
