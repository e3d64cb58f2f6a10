// The entry point: the application object, the main window, the hidden remote window and
// one event loop. The command line is not read (Qt's own options aside), and the exit
// code is 0 on every path, an ending asked for by SIGTERM, SIGINT or SIGHUP included.

#include <exception>
#include <memory>

#include "app/Application.h"
#include "app/ErrorBox.h"
#include "app/ShutdownSignals.h"
#include "windows/Unit1.h"
#include "windows/Unit2.h"

int main(int argc, char** argv) {
    app::ShutdownSignals::Block();
    app::TApplication application(argc, argv);
    app::ShutdownSignals shutdownSignals;
    std::unique_ptr<TForm1> mainWindow;
    std::unique_ptr<TForm2> remoteWindow;
    try {
        mainWindow = std::make_unique<TForm1>();
        Form1 = mainWindow.get();
        remoteWindow = std::make_unique<TForm2>();
        Form2 = remoteWindow.get();
        mainWindow->show();
        application.exec();
    } catch (...) {
        app::ShowException(std::current_exception());
    }
    // The windows go first; the serial port is closed afterwards, when the process-wide
    // objects are taken down.
    Form2 = nullptr;
    remoteWindow.reset();
    Form1 = nullptr;
    mainWindow.reset();
    return 0;
}
