#include "app/Application.h"

#include <QIcon>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

#include "app/ErrorBox.h"

namespace app {

namespace {

constexpr int kFocusFramePixels = 2;

// Fusion marks a focused button with a thin outline of a darker button colour, which
// low vision easily misses; this adds a frame in the highlight colour inside the button's
// edge. Colour swatches draw the same bevel, so they get it too.
class FocusMarkStyle : public QProxyStyle {
  public:
    using QProxyStyle::QProxyStyle;

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        QProxyStyle::drawControl(element, option, painter, widget);
        if (element != CE_PushButtonBevel || !(option->state & State_HasFocus)) {
            return;
        }
        const int w = kFocusFramePixels;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setPen(QPen(option->palette.color(QPalette::Highlight), w));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(
            QRectF(option->rect).adjusted(w / 2.0 + 1, w / 2.0 + 1, -w / 2.0 - 1, -w / 2.0 - 1));
        painter->restore();
    }
};

}  // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // The same look on every desktop, close to the one the layout was designed in, with a
    // focus mark a keyboard user sees at a glance.
    setStyle(new FocusMarkStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
    // A ready-drawn picture: reading a PNG needs no plugin, which keeps start-up short.
    setWindowIcon(QIcon(QStringLiteral(":/lcdwall.png")));
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    bool handled = false;
    RunGuarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

}  // namespace app
