// bench_frozen_ping: the window manager's ping, as a window manager sends it (_NET_WM_PING), to
// every window of the display that takes it, every 10 ms until its standard input ends; prints
// one line per
// ping: "ping <window> <ms since start> <round trip in ms, or -1 when never answered>", except for
// a ping still unanswered when its window was destroyed: "gone <window> <ms since start> <ms it
// waited until the window went>" (a ping sent to a window already gone is not told); and
// "start <its start in CLOCK_MONOTONIC ns>". Run by
// bench_frozen_start.py beside ZenoloStudio on a display of its own (no window manager there, so
// this one may listen for the answers on the root window as a window manager does; as the window
// manager it also maps and places the windows as they ask, so that they show and are painted).

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

xcb_atom_t Atom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_ATOM_NONE;
    std::free(reply);
    return atom;
}

bool TakesPing(xcb_connection_t *c, xcb_window_t window, xcb_atom_t protocols, xcb_atom_t ping)
{
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, protocols, XCB_ATOM_ATOM, 0, 32), nullptr);
    bool takes = false;
    if (reply) {
        const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / 4;
        for (int i = 0; i < count; ++i)
            takes = takes || atoms[i] == ping;
    }
    std::free(reply);
    return takes;
}

} // namespace

int main(int argc, char **argv)
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "bench_frozen_ping: no display\n");
        return 1;
    }
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t root = screen->root;
    const std::uint32_t mask =
        XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t protocols = Atom(c, "WM_PROTOCOLS");
    const xcb_atom_t ping = Atom(c, "_NET_WM_PING");

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto ms = [&](Clock::time_point t) {
        return std::chrono::duration<double, std::milli>(t - start).count();
    };
    std::map<std::uint32_t, Clock::time_point> sent;
    std::map<std::uint32_t, xcb_window_t> windowOf;
    std::map<xcb_window_t, Clock::time_point> destroyed;
    struct Result
    {
        xcb_window_t window;
        double at, trip;
        bool gone = false;
    };
    std::vector<Result> results;
    std::uint32_t serial = 1;
    auto next = start;
    for (;;) {
        pollfd input{0, POLLIN, 0};
        if (::poll(&input, 1, 0) > 0) {
            char byte;
            if (::read(0, &byte, 1) <= 0)
                break;
        }
        if (Clock::now() >= next) {
            next += std::chrono::milliseconds(10);
            xcb_query_tree_reply_t *tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
            if (tree) {
                const xcb_window_t *children = xcb_query_tree_children(tree);
                for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
                    if (destroyed.count(children[i]) ||
                        !TakesPing(c, children[i], protocols, ping))
                        continue;
                    xcb_client_message_event_t event{};
                    event.response_type = XCB_CLIENT_MESSAGE;
                    event.format = 32;
                    event.window = children[i];
                    event.type = protocols;
                    event.data.data32[0] = ping;
                    event.data.data32[1] = serial;
                    event.data.data32[2] = children[i];
                    xcb_send_event(c, 0, children[i], XCB_EVENT_MASK_NO_EVENT,
                                   reinterpret_cast<const char *>(&event));
                    sent[serial] = Clock::now();
                    windowOf[serial++] = children[i];
                }
                std::free(tree);
            }
            xcb_flush(c);
        }
        while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
            // The one window manager of the display: windows are mapped and placed as they ask.
            if ((event->response_type & 0x7F) == XCB_MAP_REQUEST) {
                const auto *map = reinterpret_cast<xcb_map_request_event_t *>(event);
                xcb_map_window(c, map->window);
                xcb_flush(c);
            }
            if ((event->response_type & 0x7F) == XCB_CONFIGURE_REQUEST) {
                const auto *configure = reinterpret_cast<xcb_configure_request_event_t *>(event);
                std::uint32_t values[7];
                int n = 0;
                const std::uint16_t mask = configure->value_mask;
                if (mask & XCB_CONFIG_WINDOW_X)
                    values[n++] = std::uint32_t(configure->x);
                if (mask & XCB_CONFIG_WINDOW_Y)
                    values[n++] = std::uint32_t(configure->y);
                if (mask & XCB_CONFIG_WINDOW_WIDTH)
                    values[n++] = configure->width;
                if (mask & XCB_CONFIG_WINDOW_HEIGHT)
                    values[n++] = configure->height;
                if (mask & XCB_CONFIG_WINDOW_BORDER_WIDTH)
                    values[n++] = configure->border_width;
                if (mask & XCB_CONFIG_WINDOW_SIBLING)
                    values[n++] = configure->sibling;
                if (mask & XCB_CONFIG_WINDOW_STACK_MODE)
                    values[n++] = configure->stack_mode;
                xcb_configure_window(c, configure->window, mask, values);
                xcb_flush(c);
            }
            if ((event->response_type & 0x7F) == XCB_DESTROY_NOTIFY) {
                const auto *gone = reinterpret_cast<xcb_destroy_notify_event_t *>(event);
                destroyed.emplace(gone->window, Clock::now());
            }
            if ((event->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
                const auto *message = reinterpret_cast<xcb_client_message_event_t *>(event);
                if (message->type == protocols && message->data.data32[0] == ping) {
                    const auto found = sent.find(message->data.data32[1]);
                    if (found != sent.end()) {
                        results.push_back({windowOf[found->first], ms(found->second),
                                           ms(Clock::now()) - ms(found->second)});
                        sent.erase(found);
                    }
                }
            }
            std::free(event);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (const auto &[serialSent, at] : sent) {
        const xcb_window_t window = windowOf[serialSent];
        const auto gone = destroyed.find(window);
        if (gone == destroyed.end())
            results.push_back({window, ms(at), -1.0});
        else if (gone->second > at)
            results.push_back({window, ms(at), ms(gone->second) - ms(at), true});
    }
    // Its clock (CLOCK_MONOTONIC, as the program's marks): where the times above count from.
    std::printf("start %lld\n",
                (long long)std::chrono::duration_cast<std::chrono::nanoseconds>(
                    start.time_since_epoch()).count());
    for (const Result &result : results)
        std::printf("%s %u %.1f %.1f\n", result.gone ? "gone" : "ping", unsigned(result.window),
                    result.at, result.trip);
    xcb_disconnect(c);
    return 0;
}
