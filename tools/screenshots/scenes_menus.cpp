// The main window's five drop-down menus, each open below its tool-bar button over the window.
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QObject>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>
#include <memory>
#include <string>

#include "app/main_menu.h"
#include "app/main_window.h"
#include "app/server_start.h"
#include "comm/settings/vx_def.h"
#include "scene.h"

namespace shots {

namespace {

// The scene's name is "F_Main-" plus the button's name, so "TBtn_File" gives "F_Main-TBtn_File".
// The same name is passed to Button() to find the tool-bar button whose menu is opened.
Scene menuScene(const char* button)
{
    return {std::string("F_Main-") + button, [button]() -> std::unique_ptr<QWidget> {
                // The window only lends its picture: it goes before the picture is shown.
                vos::TServerStart server;
                vos::TMainWindowSeams seams;
                seams.CreateTray = [](QObject*) { return std::unique_ptr<vos::TTrayIcon>(); };
                auto window = std::make_unique<vos::TF_Main>(server, false, std::move(seams));
                vx::CfgFileName = "/opt/vorn/Demo.cfg";
                window->UpdateMainCaption();
                window->ApplyLanguage();
                // The window is shown, and pending events are handled, before any position is
                // mapped, so the tool bar has its final layout when the button's place is read.
                window->show();
                QCoreApplication::processEvents();

                QToolButton* tool = vos::MainMenuOf(*window)->Button(button);
                QMenu* menu = tool->menu();
                tool->setDown(true);
                // This is the button's lower-left corner in window coordinates. It serves twice:
                // mapped to global coordinates, it places the pop-up, and it is also where the
                // menu's picture is painted onto the window's picture.
                const QPoint at = tool->mapTo(window.get(), QPoint(0, tool->height()));
                menu->popup(window->mapToGlobal(at));
                QCoreApplication::processEvents();
                // The menu is grabbed on its own, because an open pop-up is a separate top-level
                // widget and the window's grab does not contain it.
                const QPixmap open = menu->grab();
                menu->hide();

                QPixmap picture = window->grab();
                {
                    QPainter p(&picture);
                    p.drawPixmap(at, open);
                    p.setPen(QColor(0x80, 0x80, 0x80));
                    // adjusted(0, 0, -1, -1) keeps the one-pixel outline inside the pasted menu
                    // picture.
                    p.drawRect(QRect(at, open.size()).adjusted(0, 0, -1, -1));
                }
                tool->setDown(false);
                window->hide();

                // The label carries the composite picture and the window's title, so the main
                // program frames it like any window. The window and server are gone once this
                // lambda returns.
                auto label = std::make_unique<QLabel>();
                label->setWindowTitle(window->windowTitle());
                label->setPixmap(picture);
                label->resize(picture.size());
                return label;
            }};
}

}  // namespace

std::vector<Scene> MenuScenes()
{
    return {menuScene("TBtn_File"), menuScene("TBtn_Register"), menuScene("TBtn_Edit"), menuScene("TBtn_View"),
            menuScene("TBtn_Help")};
}

}  // namespace shots
