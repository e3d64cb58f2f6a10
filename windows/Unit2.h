#pragma once

#include <QDialog>

class QAbstractButton;
class QPushButton;

// The virtual remote: nine keys that each send one command frame. Shown modally from the
// main window; closing it only hides it, so every opening shows the same window.
class TForm2 : public QDialog {
    Q_OBJECT
  public:
    explicit TForm2(QWidget* owner = nullptr);

    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* Button4 = nullptr;
    QPushButton* Button5 = nullptr;
    QPushButton* Button6 = nullptr;
    QPushButton* Button7 = nullptr;
    QPushButton* Button8 = nullptr;
    QPushButton* Button9 = nullptr;

    // Shows the window modally and returns when the operator closes it.
    void ShowModal();
    // The keys' names for screen readers, in the current language; the captions stay.
    void ApplyLanguage();

    void Button9Click(QObject* Sender = nullptr);
    void Button1Click(QObject* Sender = nullptr);
    void Button2Click(QObject* Sender = nullptr);
    void Button5Click(QObject* Sender = nullptr);
    void Button6Click(QObject* Sender = nullptr);
    void Button4Click(QObject* Sender = nullptr);
    void Button3Click(QObject* Sender = nullptr);
    void Button8Click(QObject* Sender = nullptr);
    void Button7Click(QObject* Sender = nullptr);

  protected:
    // Only the window frame closes it: not Escape, not Enter (which clicks the focused key).
    void keyPressEvent(QKeyEvent* event) override;
    // A close request during a send waits until the send is over.
    void closeEvent(QCloseEvent* event) override;

  private:
    void SendKey(const QAbstractButton* key);
};

// The remote window of the run, created hidden at start.
extern TForm2* Form2;
