#include "windows/WindowTitle.h"

#include <dlfcn.h>
#include <qpa/qplatformnativeinterface.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QVariant>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kExactTitleProperty = "lcdwallExactTitle";

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

// Clears the title properties of an X11 window behind Qt's back.
void ClearX11Title(QWidget* window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // The offscreen platform offers the X11 interface too, with no connection behind it.
    if (x11 == nullptr || x11->connection() == nullptr || window->windowHandle() == nullptr) {
        return;
    }
    xcb_connection_t* connection = x11->connection();
    const auto id = static_cast<xcb_window_t>(window->windowHandle()->winId());
    const xcb_atom_t netWmName = Atom(connection, "_NET_WM_NAME");
    const xcb_atom_t utf8 = Atom(connection, "UTF8_STRING");
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        0, nullptr);
    if (netWmName != XCB_ATOM_NONE && utf8 != XCB_ATOM_NONE) {
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, netWmName, utf8, 8, 0, nullptr);
    }
    xcb_flush(connection);
}

// Clears the title of a Wayland shell window behind Qt's back: Qt asks the compositor for
// the application's name instead of an empty title. The request goes through the Wayland
// client library Qt itself has loaded, so the program needs no Wayland library of its own.
void ClearWaylandTitle(QWidget* window) {
    // Qt's Wayland platform goes by several names ("wayland", "wayland-egl", ...).
    if (!QGuiApplication::platformName().startsWith(QStringLiteral("wayland")) ||
        window->windowHandle() == nullptr) {
        return;
    }
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    void* toplevel = native != nullptr
                         ? native->nativeResourceForWindow("xdg_toplevel", window->windowHandle())
                         : nullptr;
    if (toplevel == nullptr) {
        return;  // not shown yet: the title is cleared again once it is
    }
    using Marshal = void (*)(void* proxy, std::uint32_t opcode, ...);
    static const Marshal marshal = [] {
        void* library = dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_NOLOAD);
        return library != nullptr ? reinterpret_cast<Marshal>(dlsym(library, "wl_proxy_marshal"))
                                  : nullptr;
    }();
    // xdg_toplevel.set_title, the third request of the stable xdg-shell interface.
    constexpr std::uint32_t kSetTitleRequest = 2;
    if (marshal != nullptr) {
        marshal(toplevel, kSetTitleRequest, "");
    }
}

}  // namespace

void SetExactWindowTitle(QWidget* window, const QString& title) {
    window->setProperty(kExactTitleProperty, title);
    // Qt reads "[*]" as the place of the unsaved-changes mark and drops it; a doubled one
    // comes out as a single "[*]" and nothing else is touched.
    QString escaped = title;
    escaped.replace(QStringLiteral("[*]"), QStringLiteral("[*][*]"));
    window->setWindowTitle(escaped);
    if (title.isEmpty()) {
        ClearX11Title(window);
        ClearWaylandTitle(window);
    }
}

QString ExactWindowTitle(const QWidget* window) {
    const QVariant title = window->property(kExactTitleProperty);
    return title.isValid() ? title.toString() : window->windowTitle();
}
