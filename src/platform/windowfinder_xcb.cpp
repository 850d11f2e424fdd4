#include "platform/windowfinder.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace Platform {
namespace {

struct FreeReply
{
    void operator()(void *reply) const { std::free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;

// Qt's own connection: the window we embed into lives there. Without one (other platform plugins)
// nothing is found.
xcb_connection_t *qtConnection()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// A window may vanish between two requests; its errors are taken here so that they do not reach Qt's
// error log.
template <typename T, typename Cookie>
Reply<T> take(xcb_connection_t *connection,
              T *(*getReply)(xcb_connection_t *, Cookie, xcb_generic_error_t **), Cookie cookie)
{
    xcb_generic_error_t *error = nullptr;
    Reply<T> reply(getReply(connection, cookie, &error));
    std::free(error);
    return reply;
}

xcb_atom_t atom(xcb_connection_t *connection, const char *name)
{
    const auto reply = take(connection, xcb_intern_atom_reply,
                            xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

struct Search
{
    xcb_connection_t *connection;
    QString title;
    xcb_atom_t netWmName;
    xcb_atom_t utf8String;
    // Enough 32-bit units for the title and one byte more, so that a longer title shows as such.
    uint32_t titleUnits;
    FoundWindow found;
};

// The requests for one window; a whole list of windows is asked for before the first answer is read,
// so that each level costs one round trip.
struct Pending
{
    xcb_window_t window;
    xcb_get_property_cookie_t netWmName;
    xcb_get_property_cookie_t wmName;
    xcb_get_window_attributes_cookie_t attributes;
};

enum class Title
{
    None,
    Other,
    Match
};

Title readTitle(const Search &search, xcb_get_property_cookie_t cookie)
{
    const auto reply = take(search.connection, xcb_get_property_reply, cookie);
    if (!reply || reply->type == XCB_ATOM_NONE)
        return Title::None;
    if (reply->bytes_after > 0)
        return Title::Other;
    const auto *data = static_cast<const char *>(xcb_get_property_value(reply.get()));
    const int length = xcb_get_property_value_length(reply.get());
    // WM_NAME is normally a Latin-1 STRING; _NET_WM_NAME is UTF8_STRING.
    const QString text = reply->type == search.utf8String ? QString::fromUtf8(data, length)
                                                          : QString::fromLatin1(data, length);
    return text == search.title ? Title::Match : Title::Other;
}

std::vector<xcb_window_t> childrenTopmostFirst(xcb_connection_t *connection,
                                               const std::vector<xcb_window_t> &parents)
{
    std::vector<xcb_query_tree_cookie_t> cookies;
    cookies.reserve(parents.size());
    for (const xcb_window_t parent : parents)
        cookies.push_back(xcb_query_tree(connection, parent));
    std::vector<xcb_window_t> children;
    for (const xcb_query_tree_cookie_t cookie : cookies) {
        const auto reply = take(connection, xcb_query_tree_reply, cookie);
        if (!reply)
            continue;
        // The server lists children bottom to top.
        const xcb_window_t *first = xcb_query_tree_children(reply.get());
        for (int i = xcb_query_tree_children_length(reply.get()) - 1; i >= 0; --i)
            children.push_back(first[i]);
    }
    return children;
}

// Looks at `windows`; returns the untitled ones, which may be window manager frames around the
// program's own window.
std::vector<xcb_window_t> lookAt(Search &search, const std::vector<xcb_window_t> &windows)
{
    std::vector<Pending> pending;
    pending.reserve(windows.size());
    for (const xcb_window_t window : windows) {
        pending.push_back({window,
                           xcb_get_property(search.connection, 0, window, search.netWmName,
                                            XCB_GET_PROPERTY_TYPE_ANY, 0, search.titleUnits),
                           xcb_get_property(search.connection, 0, window, XCB_ATOM_WM_NAME,
                                            XCB_GET_PROPERTY_TYPE_ANY, 0, search.titleUnits),
                           xcb_get_window_attributes(search.connection, window)});
    }
    std::vector<xcb_window_t> untitled;
    for (const Pending &request : pending) {
        // Every reply is read, so none is left queued on Qt's connection.
        const Title netTitle = readTitle(search, request.netWmName);
        const Title wmTitle = readTitle(search, request.wmName);
        const auto attributes = take(search.connection, xcb_get_window_attributes_reply, request.attributes);
        const Title title = netTitle != Title::None ? netTitle : wmTitle;
        if (title == Title::None) {
            untitled.push_back(request.window);
        } else if (title == Title::Match && attributes) {
            const bool visible = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            if (search.found.id == 0 || (visible && !search.found.visible))
                search.found = {WId(request.window), visible};
        }
    }
    return untitled;
}

} // namespace

FoundWindow findTopLevelWindow(const QString &title)
{
    xcb_connection_t *connection = qtConnection();
    if (!connection)
        return {};
    Search search{connection,
                  title,
                  atom(connection, "_NET_WM_NAME"),
                  atom(connection, "UTF8_STRING"),
                  uint32_t((title.toUtf8().size() + 4) / 4),
                  {}};

    std::vector<xcb_window_t> roots;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(connection)); it.rem; xcb_screen_next(&it))
        roots.push_back(it.data->root);
    // Without a window manager the program's window is a child of the root; a reparenting window
    // manager puts it one level deeper, inside an untitled frame.
    const std::vector<xcb_window_t> frames = lookAt(search, childrenTopmostFirst(connection, roots));
    if (!search.found.visible && !frames.empty())
        lookAt(search, childrenTopmostFirst(connection, frames));
    return search.found;
}

bool isWindow(WId id)
{
    xcb_connection_t *connection = qtConnection();
    // Without an X server to ask, a handle is taken for a window, as on systems without a finder.
    if (!connection)
        return id != 0;
    return take(connection, xcb_get_window_attributes_reply,
                xcb_get_window_attributes(connection, xcb_window_t(id))) != nullptr;
}

} // namespace Platform
