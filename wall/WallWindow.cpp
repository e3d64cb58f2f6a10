/*
 * Runs the wall as a Qt window. RunWindow opens the line, builds a WallWindow and runs the event
 * loop until the signal descriptor becomes readable. A socket notifier on the line calls Read,
 * which drains it through WallSession. Each decoded record comes back through Show, which writes
 * it to the output, appends it to the log and has the WallCanvas redraw from the session's state,
 * which the canvas holds by reference. A single-shot timer wakes the session when a piece waits
 * for silence. Once the loop ends, Finish reads what is left and writes the final state.
 */
#include "wall/WallWindow.h"

#include <unistd.h>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <cmath>
#include <cstdio>
#include <memory>

#include "platform/LogLine.h"
#include "wall/Formats.h"
#include "wall/Output.h"
#include "wall/PictureText.h"
#include "wall/WallLine.h"
#include "wall/WallSession.h"

using device_link::CommandName;
using device_link::DecodedFrame;
using device_link::FrameRecord;
using device_link::WallRect;
using device_link::WallState;

namespace {

// Redraws while the caption scrolls; none otherwise.
constexpr int kScrollFrameMs = 33;
// The frame log keeps the last lines only, so a wall left running for days stays small.
constexpr int kLogLines = 5000;
// The focus frame around the picture.
constexpr int kFocusFramePixels = 3;

QColor Rgb(const PictureRgb& rgb) {
    return QColor(rgb.red, rgb.green, rgb.blue);
}

// Uses the same PictureColour choice as the spoken description, so an unsent colour is painted as
// the colour the description names.
QColor SwatchColour(std::optional<unsigned char> index, unsigned char fallback) {
    const device_link::parameter::ColourSwatch& s =
        device_link::parameter::kColourSwatches[PictureColour(index, fallback)];
    return QColor(s.red, s.green, s.blue);
}

// Neither widget class declares Q_OBJECT, so the factory sees both as "QWidget". This name tells
// the picture apart from the window.
constexpr const char* kPictureObjectName = "WallPicture";

// Screen readers are told of the window as a window and of the picture as an image (a
// graphic) whose description says what it shows, rather than of two empty fillers.
QAccessibleInterface* WallAccessibles(const QString& className, QObject* object) {
    if (className != QLatin1String("QWidget") || object == nullptr || !object->isWidgetType()) {
        return nullptr;
    }
    auto* widget = static_cast<QWidget*>(object);
    if (widget->objectName() == QLatin1String(kPictureObjectName)) {
        return new QAccessibleWidget(widget, QAccessible::Graphic);
    }
    // Only the parentless top-level window; any other widget gets Qt's default interface through
    // nullptr.
    if (widget->isWindow() && widget->parent() == nullptr) {
        return new QAccessibleWidget(widget, QAccessible::Window);
    }
    return nullptr;
}

// Holds a reference to the session's state and reads it on every paint, so it must not outlive the
// WallSession that owns that state.
class WallCanvas : public QWidget {
  public:
    explicit WallCanvas(const WallState& state) : state_(state) {
        setMinimumSize(320, 180);
        setAttribute(Qt::WA_OpaquePaintEvent);
        // A screen reader user reaches the picture with Tab and hears what it shows.
        setFocusPolicy(Qt::StrongFocus);
        setObjectName(kPictureObjectName);
        setAccessibleName(QStringLiteral("Wall picture"));
        setAccessibleDescription(QString::fromStdString(DescribePicture(state_)));
        scroll_.setInterval(kScrollFrameMs);
        connect(&scroll_, &QTimer::timeout, this, [this] { update(); });
    }
    QSize sizeHint() const override { return {960, 540}; }

    // Called after every frame: redraws once, and keeps redrawing only while the caption
    // moves.
    void StateChanged() {
        const QString description = QString::fromStdString(DescribePicture(state_));
        // Only a real change is announced to a screen reader.
        if (accessibleDescription() != description) {
            setAccessibleDescription(description);
        }
        const bool moving = Moving();
        // The elapsed timer restarts only when scrolling begins, so frames that arrive while the
        // caption moves do not send it back to the right edge.
        if (moving && !scroll_.isActive()) {
            sinceScrollStart_.start();
            scroll_.start();
        } else if (!moving) {
            scroll_.stop();
        }
        update();
    }

  protected:
    // Drawn by the rules of wall/PictureRules.h, which the web remote's picture follows too.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), palette().color(QPalette::Dark));
        // The smaller ratio fits the whole picture with its aspect kept. The leftover space is
        // split evenly on both sides and stays in the Dark palette colour.
        const double scale = std::min(width() / kPictureWidthUnits, height() / kPictureHeightUnits);
        const QRectF wall((width() - kPictureWidthUnits * scale) / 2,
                          (height() - kPictureHeightUnits * scale) / 2, kPictureWidthUnits * scale,
                          kPictureHeightUnits * scale);
        p.fillRect(wall, Qt::black);
        p.setClipRect(wall);
        p.translate(wall.topLeft());
        // From here on, drawing is in picture units, and the clip keeps labels and caption out of
        // the margins.
        p.scale(scale, scale);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        // Rectangles go first so the caption band is drawn over them.
        if (state_.ledOn) {
            DrawRect(p, state_.scaler, Rgb(kScalerColour), "scaler");
            DrawRect(p, state_.cut, Rgb(kCutColour), "cut");
        }
        if (state_.captionOn) {
            DrawCaption(p);
        }
        if (hasFocus()) {
            // The keyboard focus: a frame in the highlight colour around the whole canvas.
            p.resetTransform();
            p.setClipping(false);
            p.setPen(QPen(palette().color(QPalette::Highlight), kFocusFramePixels));
            p.setBrush(Qt::NoBrush);
            p.drawRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5));
        }
    }
    void focusInEvent(QFocusEvent*) override { update(); }
    void focusOutEvent(QFocusEvent*) override { update(); }
    void hideEvent(QHideEvent*) override { scroll_.stop(); }
    // Moving checks isVisible, so hiding stops the timer and showing restarts it only if the
    // caption still scrolls.
    void showEvent(QShowEvent*) override { StateChanged(); }

  private:
    bool Moving() const {
        return isVisible() && state_.captionOn && !state_.captionText.empty() &&
               CaptionUnitsPerSecond(state_.captionSpeed) > 0;
    }

    void DrawCaption(QPainter& p) {
        const double band = CaptionBandUnits(state_.captionSize);
        const double top = CaptionAtTop(state_.captionPosition) ? 0 : kPictureHeightUnits - band;
        const QRectF bandRect(0, top, kPictureWidthUnits, band);
        p.fillRect(bandRect, SwatchColour(state_.backgroundColour, kPictureDefaultBackground));
        QFont font = p.font();
        font.setPixelSize(static_cast<int>(band * kTextOfBand));
        p.setFont(font);
        p.setPen(SwatchColour(state_.textColour, kPictureDefaultText));
        const QString text = QString::fromStdString(state_.captionText);
        const double speed = CaptionUnitsPerSecond(state_.captionSpeed);
        if (speed <= 0) {
            p.drawText(bandRect, Qt::AlignCenter, text);
            return;
        }
        // Enters at the right edge, leaves at the left, and comes round again.
        const double textWidth = p.fontMetrics().horizontalAdvance(text);
        const double travelled = speed * static_cast<double>(sinceScrollStart_.elapsed()) / 1000;
        // One cycle covers the picture width plus the text width. At travelled 0, x is the right
        // edge. When travelled equals the picture width plus half the text width, half the text
        // has left on the left. At a full cycle, fmod wraps x back to the right edge.
        const double x = kPictureWidthUnits - std::fmod(travelled, kPictureWidthUnits + textWidth);
        p.drawText(QRectF(x, top, textWidth + band, band), Qt::AlignVCenter | Qt::AlignLeft, text);
    }

    // Draws nothing for a rectangle not yet sent. normalized() draws a negative width or height
    // the right way round, while the label shows the values as sent.
    static void DrawRect(QPainter& p, const std::optional<WallRect>& rect, const QColor& colour,
                         const QString& name) {
        if (!rect) {
            return;
        }
        const QRectF r(rect->x, rect->y, rect->width, rect->height);
        p.setPen(QPen(colour, kRectPenUnits));
        p.setBrush(Qt::NoBrush);
        p.drawRect(r.normalized());
        QFont font = p.font();
        font.setPixelSize(static_cast<int>(kRectLabelUnits));
        p.setFont(font);
        p.drawText(
            r.normalized().topLeft() + QPointF(kRectLabelOffsetXUnits, kRectLabelOffsetYUnits),
            QStringLiteral("%1  %2, %3  %4 × %5")
                .arg(name)
                .arg(rect->x)
                .arg(rect->y)
                .arg(rect->width)
                .arg(rect->height));
    }

    const WallState& state_;
    QTimer scroll_;
    QElapsedTimer sinceScrollStart_;
};

// Member order matters: session_ is built before canvas_, which takes session_.State(). The
// canvas, label and log are parented to the window by the layout, which deletes them.
class WallWindow : public QWidget {
  public:
    WallWindow(WallLine& line, LineOutput& output)
        : output_(output),
          session_(
              line.ReadFd(), [this](const FrameRecord& r) { Show(r); }, line.Reader()),
          canvas_(new WallCanvas(session_.State())),
          status_(new QLabel),
          log_(new QPlainTextEdit),
          readable_(line.ReadFd(), QSocketNotifier::Read) {
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(canvas_, 3);
        layout->addWidget(status_);
        layout->addWidget(log_, 1);
        log_->setReadOnly(true);
        log_->setAccessibleName(QStringLiteral("Frame log"));
        log_->setMaximumBlockCount(kLogLines);
        log_->setLineWrapMode(QPlainTextEdit::NoWrap);
        log_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        log_->setPlaceholderText(QStringLiteral("Frames appear here as they arrive."));
        setWindowTitle(
            QStringLiteral("lcdwall-wall — %1").arg(QString::fromStdString(line.Name())));
        resize(960, 820);
        connect(&readable_, &QSocketNotifier::activated, this, [this] { Read(); });
        pieceTimer_.setSingleShot(true);
        connect(&pieceTimer_, &QTimer::timeout, this, [this] {
            session_.Tick();
            ArmPieceTimer();
        });
        UpdateStatus();
    }

    // If ReadAvailable reports Ended, the session has already finished itself, so each path
    // finishes the decoder once. The final state is written either way.
    void Finish() {
        // Bytes that reached the line before the end are part of what the wall was sent.
        if (!ended_ && session_.ReadAvailable() != WallSession::ReadOutcome::Ended) {
            session_.Finish();
        }
        output_.State(session_.State());
    }

  private:
    void Read() {
        // The notifier is disabled because a hung-up descriptor stays readable and would otherwise
        // keep firing.
        if (session_.ReadAvailable() == WallSession::ReadOutcome::Ended) {
            ended_ = true;
            readable_.setEnabled(false);
            log_->appendPlainText(QStringLiteral("— the line has ended —"));
        }
        // Re-armed after every read, since new bytes can start a piece or complete one.
        ArmPieceTimer();
        UpdateStatus();
    }

    // Wakes only when a piece waits to be cut short by silence.
    void ArmPieceTimer() {
        const int ms = session_.MillisecondsUntilTick();
        if (ms < 0) {
            pieceTimer_.stop();
        } else {
            pieceTimer_.start(ms);
        }
    }

    void Show(const FrameRecord& record) {
        ++frames_;
        invalid_ += record.frame.kind == DecodedFrame::Kind::Invalid ? 1 : 0;
        warnings_ += static_cast<int>(record.warnings.size());
        output_.Record(record);
        // The loop is asked to end with a failure code, and RunWindow also checks Failed after
        // exec returns.
        if (output_.Failed()) {
            platform::LogLine("cannot write to standard output");
            QApplication::exit(EXIT_FAILURE);
        }
        log_->appendPlainText(QString::fromStdString(LogLine(record)));
        canvas_->StateChanged();
        UpdateStatus();
    }

    void UpdateStatus() {
        const WallState& s = session_.State();
        status_->setText(
            QStringLiteral("Caption %1 · LED %2 · merge/single switches: %3 · last key: %4"
                           " · %5 frames, %6 invalid, %7 warnings%8")
                .arg(s.captionOn ? "on" : "off", s.ledOn ? "on" : "off")
                .arg(s.mergeSingleCount)
                .arg(s.keys.empty() ? QStringLiteral("none")
                                    : QString::fromLatin1(CommandName(s.keys.back())))
                .arg(frames_)
                .arg(invalid_)
                .arg(warnings_)
                .arg(ended_ ? QStringLiteral(" · the line has ended") : QString()));
    }

    LineOutput& output_;
    WallSession session_;
    WallCanvas* canvas_;
    QLabel* status_;
    QPlainTextEdit* log_;
    QSocketNotifier readable_;
    QTimer pieceTimer_;
    int frames_ = 0;
    int invalid_ = 0;
    int warnings_ = 0;
    bool ended_ = false;
};

}  // namespace

// The accessibility factory is installed before any widget exists. `line` is declared before
// `window`, so the window, with its notifier and session on the line's descriptor, is destroyed
// before the line closes it. The return value is a failure if the output failed, otherwise exec's
// code.
int RunWindow(int& argc, char** argv, const std::function<std::unique_ptr<WallLine>()>& openLine,
              int signalFd, LineOutput& output) {
    QApplication app(argc, argv);
    QAccessible::installFactory(WallAccessibles);
    QApplication::setApplicationName(QStringLiteral("lcdwall-wall"));
    const std::unique_ptr<WallLine> line = openLine();
    if (!line) {
        return EXIT_FAILURE;
    }
    WallWindow window(*line, output);
    QSocketNotifier endSignals(signalFd, QSocketNotifier::Read);
    QObject::connect(&endSignals, &QSocketNotifier::activated, &app, [] { QApplication::quit(); });
    window.show();
    const int code = app.exec();
    window.Finish();
    if (output.Failed()) {
        return EXIT_FAILURE;
    }
    return code;
}
