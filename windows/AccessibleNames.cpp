#include "windows/AccessibleNames.h"

#include <QAccessible>
#include <QAccessibleWidget>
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

// A top-level QWidget is told to screen readers as a "filler" with a title; the main
// window is a window, as the remote (a dialog) is.
QAccessibleInterface* MainWindowRole(const QString& className, QObject* object) {
    if (className == QLatin1String("TForm1") && object != nullptr && object->isWidgetType()) {
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    }
    return nullptr;
}

}  // namespace

void InstallWindowRoles() {
    static const bool installed = [] {
        QAccessible::installFactory(MainWindowRole);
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
