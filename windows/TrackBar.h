#pragma once

#include <QSlider>

// A horizontal slider from 0 to 100 that reports changes the way the LED panel's rule
// expects: Change fires whenever code moves it to a different position, and at every move
// notification from the user, including the closing one of a press and release that leaves
// the thumb where it was. Setting the position it already has raises nothing.
class TTrackBar : public QSlider {
    Q_OBJECT
  public:
    static constexpr int kMin = 0;
    static constexpr int kMax = 100;
    static constexpr int kStart = 50;

    explicit TTrackBar(QWidget* parent = nullptr);

    int Position() const { return value(); }
    // Clamped to 0..100; raises Change only when the clamped position differs.
    void SetPosition(int position) { setValue(position); }

  signals:
    void Change();

  protected:
    // The style marks a focused slider only by a darker groove; a frame around the whole
    // control shows a keyboard user where they are.
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
};
