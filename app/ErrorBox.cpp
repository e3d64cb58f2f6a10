/*
 * Shows modal boxes with one OK button, or passes each request to the hook when one is set.
 * ShowException turns a thrown value into its message and captions the box with the application's
 * name.
 */
#include "app/ErrorBox.h"

#include <QApplication>
#include <QMessageBox>
#include <utility>

namespace app {
namespace {

MessageBoxHook& Hook() {
    static MessageBoxHook hook;
    return hook;
}

}  // namespace

void SetMessageBoxHook(MessageBoxHook hook) {
    Hook() = std::move(hook);
}

void ShowMessageBox(const MessageBoxRequest& request) {
    if (Hook()) {
        Hook()(request);
        return;
    }
    const auto icon = request.icon == MessageBoxRequest::Icon::Error ? QMessageBox::Critical
                                                                     : QMessageBox::Information;
    QMessageBox box(icon, request.caption, request.text, QMessageBox::Ok);
    box.exec();
}

QString ErrorBoxText(const QString& message) {
    // QChar compares UTF-16 code units, so "Done" (ends 0x65) becomes "Done.", while "Done." or
    // "Done!" (0x21) stay as they are.
    if (!message.isEmpty() && message.back() > QChar(u'.')) {
        return message + u'.';
    }
    return message;
}

void ShowException(std::exception_ptr error) {
    QString message;
    try {
        if (error) {
            std::rethrow_exception(error);
        }
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
        // Not an error object: shown with an empty message.
    }
    ShowMessageBox({MessageBoxRequest::Icon::Error, QCoreApplication::applicationName(),
                    ErrorBoxText(message)});
}

}  // namespace app
