#include "message_box_qt.h"

#include <QApplication>
#include <QMessageBox>
#include <QString>

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace update {

bool show_graphical_message(std::string_view title, std::string_view text, bool warning)
{
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        return false;
    // The toolkit stops the process when the display cannot be reached, so the
    // box lives in a child: its failure leaves the updater running.
    pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        int argc = 1;
        char name[] = "kestraline-updater";
        char* argv[] = {name, nullptr};
        QApplication app(argc, argv);
        QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Information,
                        QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size())),
                        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QMessageBox::Ok);
        box.setWindowFlag(Qt::WindowStaysOnTopHint);
        box.show();
        box.raise();
        box.activateWindow();
        box.exec();
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace update
