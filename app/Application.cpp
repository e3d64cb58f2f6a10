#include "app/Application.h"

#include <QIcon>
#include <QStyleFactory>

#include "app/ErrorBox.h"

namespace app {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // The same look on every desktop, close to the one the layout was designed in.
    setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // A ready-drawn picture: reading a PNG needs no plugin, which keeps start-up short.
    setWindowIcon(QIcon(QStringLiteral(":/lcdwall.png")));
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    bool handled = false;
    RunGuarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

}  // namespace app
