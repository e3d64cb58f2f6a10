// The floor for the start-up figures: the least a Qt 6 Widgets program does to show a
// window of the main window's size at its place.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QWidget window;
    window.resize(718, 535);
    window.move(374, 26);
    window.show();
    return application.exec();
}
