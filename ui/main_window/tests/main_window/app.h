// The one QCoreApplication of the test process, made on first use: the QML engine
// and the event loop need one; the window itself does not.
#pragma once

#include <QCoreApplication>

inline QCoreApplication& test_app()
{
    static int argc = 1;
    static char name[] = "main_window_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                                 : new QCoreApplication(argc, argv);
    return *app;
}
