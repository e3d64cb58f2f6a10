#pragma once

#include <QApplication>

namespace app {

// The application object: one event loop, and errors that escape an event shown in the
// standard error box while the loop goes on.
class TApplication : public QApplication {
  public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace app
