#include "windows/AccessibleNames.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QWidget>
#include <string>

#include "app/Globals.h"
#include "windows/ColourButton.h"

namespace accessible {

namespace {

std::string PartText(TextPair part, const QWidget& control, bool portOpen) {
    if (part == kPortAction) {
        return TextTable.Text(portOpen ? kNameClosePort : kNameOpenPort);
    }
    if (part == kOwnColour) {
        const auto* swatch = qobject_cast<const TBitBtn*>(&control);
        return swatch != nullptr ? TextTable.Text(ColourNamePair(swatch->ColourIndex())) : "";
    }
    return TextTable.Text(part);
}

void SetName(QWidget& control, const QString& name) {
    // Setting the same name again would tell a screen reader it changed.
    if (control.accessibleName() != name) {
        control.setAccessibleName(name);
    }
}

// A check box whose "toggle" action clicks it, as Space does. Qt's own toggles the state
// without a click, so the LED check box would show ticked and send nothing.
class ClickedCheckBox : public QAccessibleWidget {
  public:
    explicit ClickedCheckBox(QCheckBox* box) : QAccessibleWidget(box, QAccessible::CheckBox) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = true;
        state.checked = Box()->isChecked();
        return state;
    }
    QStringList actionNames() const override {
        return QStringList{toggleAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override {
        if (action == toggleAction()) {
            if (Box()->isEnabled()) {
                Box()->animateClick();  // after the screen reader's call has been answered
            }
            return;
        }
        QAccessibleWidget::doAction(action);
    }

  private:
    QCheckBox* Box() const { return static_cast<QCheckBox*>(widget()); }
};

// A top-level QWidget is told to screen readers as a "filler" with a title; the main
// window is a window, as the remote (a dialog) is.
QAccessibleInterface* WindowsAccessibles(const QString& className, QObject* object) {
    if (object == nullptr || !object->isWidgetType()) {
        return nullptr;
    }
    if (className == QLatin1String("TForm1")) {
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    }
    if (className == QLatin1String("QCheckBox")) {
        return new ClickedCheckBox(static_cast<QCheckBox*>(object));
    }
    return nullptr;
}

}  // namespace

void InstallAccessibles() {
    static const bool installed = [] {
        QAccessible::installFactory(WindowsAccessibles);
        return true;
    }();
    (void)installed;
}

void NameControls(QWidget& window, std::span<const NameRow> rows, bool portOpen) {
    for (const NameRow& row : rows) {
        auto* control = window.findChild<QWidget*>(QString::fromUtf8(row.control));
        if (control == nullptr) {
            continue;  // the layouts' checks make sure every row has its control
        }
        std::string name = PartText(row.first, *control, portOpen);
        if (row.second != kNoPart) {
            name += TextTable.Text(kNameSeparator) + PartText(row.second, *control, portOpen);
        }
        const QString text = QString::fromStdString(name);
        SetName(*control, text);
        if (auto* box = qobject_cast<QComboBox*>(control); box != nullptr && box->lineEdit()) {
            SetName(*box->lineEdit(), text);  // the text field typed into is the same box
        }
        if (row.second == kOwnColour) {
            // Colour is not the only cue: pointing at a swatch says its colour too.
            control->setToolTip(QString::fromStdString(PartText(kOwnColour, *control, portOpen)));
        }
    }
}

}  // namespace accessible
