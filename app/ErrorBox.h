#pragma once

#include <QString>
#include <exception>
#include <functional>

namespace app {

// A modal message box as the program asks for it; tests intercept these instead of
// having a real box wait for a click.
struct MessageBoxRequest {
    enum class Icon { Information, Error };
    Icon icon;
    QString caption;
    QString text;
};
using MessageBoxHook = std::function<void(const MessageBoxRequest&)>;
void SetMessageBoxHook(MessageBoxHook hook);

// Shows a modal box with one OK button and waits until it is closed.
void ShowMessageBox(const MessageBoxRequest& request);

// The text the standard error box shows for an error message: the message, with "."
// appended when it is not empty and its last character comes after "." in code order.
QString ErrorBoxText(const QString& message);

// Shows an error in the standard error box (error icon, the application's title as its
// caption). A thrown value that is not a std::exception shows an empty message.
void ShowException(std::exception_ptr error);

// Runs an event handler so that an error that escapes it is shown in the standard error box
// and the program goes on.
template <class Handler>
void RunGuarded(Handler&& handler) {
    try {
        handler();
    } catch (...) {
        ShowException(std::current_exception());
    }
}

}  // namespace app
