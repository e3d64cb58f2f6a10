#pragma once

#include <QString>

class QWidget;

// Sets a top-level window's title exactly as given. An empty title stays empty: Qt would
// put the application's name in the title bar instead, which is not what the operator
// configured. "[*]" shows as written, not as Qt's unsaved-changes mark.
void SetExactWindowTitle(QWidget* window, const QString& title);

// The title last given to SetExactWindowTitle, as the title bar shows it.
QString ExactWindowTitle(const QWidget* window);
