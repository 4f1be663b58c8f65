// The tray of the real program with a tray host on the session bus: closing hides the window,
// and the tray (or a later start) brings it back or ends the program.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <future>

#include "main/gui_harness.h"
#include "support/fake_server.h"
#include "support/temp_env.h"
#include "util/json.h"

namespace {

using namespace guitest;

// The text stops before the answer's value, so whatever the page's call with id 1 resolves to, the
// line matches.
constexpr const char *kFirstAnswer = "eval> window.__zeltoResolve(1, true, ";

// The text given becomes the whole launcher.json, so a test puts everything it needs into one
// document, and does so before the launcher starts.
void write_settings(const testkit::TempEnv &env, const std::string &json) {
    testkit::write_all(env.data_dir() / "launcher.json", json);
}

// A failed ASSERT leaves only this helper: the failure is recorded with the launcher's log, and
// the calling test goes on.
void expect_page_ready(Child &app) {
    ASSERT_TRUE(app.wait_line_with(kFirstAnswer)) << app.all_lines();
}

// With `wait`, xdotool's --sync blocks until a matching window is visible, up to the 15 s limit. A
// check that the window is hidden must pass false, or it would sit out the whole limit.
bool window_visible(const XServer &x, bool wait) {
    std::vector<std::string> argv{"xdotool", "search"};
    if (wait)
        argv.push_back("--sync");
    for (const char *a : {"--onlyvisible", "--name", "Zelto Launcher"})
        argv.push_back(a);
    return tool_output(argv, x.display(), 15s).has_value();
}

// GDBus checks incoming calls against this description before on_method sees them, so a method or
// property must be declared here to be served, and with the types that on_method and on_get use.
const char *kWatcherXml = R"(<node>
  <interface name='org.kde.StatusNotifierWatcher'>
    <method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>
    <method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>
    <property name='RegisteredStatusNotifierItems' type='as' access='read'/>
    <property name='IsStatusNotifierHostRegistered' type='b' access='read'/>
    <property name='ProtocolVersion' type='i' access='read'/>
    <signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>
    <signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>
    <signal name='StatusNotifierHostRegistered'/>
  </interface>
</node>)";

// The order of Notify's inputs matters: on_method picks them by index, 3 for the summary, 4 for
// the body and 5 for the actions.
const char *kNotificationsXml = R"(<node>
  <interface name='org.freedesktop.Notifications'>
    <method name='GetCapabilities'><arg type='as' direction='out'/></method>
    <method name='Notify'>
      <arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>
      <arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>
      <arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>
      <arg type='u' direction='out'/>
    </method>
    <method name='CloseNotification'><arg type='u' direction='in'/></method>
    <method name='GetServerInformation'>
      <arg type='s' direction='out'/><arg type='s' direction='out'/>
      <arg type='s' direction='out'/><arg type='s' direction='out'/>
    </method>
    <signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>
    <signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>
  </interface>
</node>)";

// One Notify call as the notification service received it.
struct Shown {
    // Counts from 1 in order of arrival; click_notification sends it back to say which
    // notification was clicked.
    guint32 id = 0;
    std::string summary, body;
    std::vector<std::string> actions; // key, label, key, label...
};

// A private session bus with a tray host on it: it owns the watcher's name, takes the items'
// registrations and can click them the way a panel does.
class FakeTrayHost {
  public:
    // The steps depend on each other: the daemon prints its address, the thread connects to that
    // address, and the constructor returns only when both bus names are owned. A launcher started
    // afterwards therefore finds the watcher at once.
    FakeTrayHost() {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2");
        bus_.emplace(std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                              "--print-address=3"},
                     std::map<std::string, std::string>{}, false, p[1]);
        // Our copy of the write end has to go before reading: with it open, a daemon that died
        // without printing would never give end of file, and read_line would wait out its 30 s.
        close(p[1]);
        address_ = read_line(p[0]);
        close(p[0]);
        if (address_.empty())
            throw std::runtime_error("dbus-daemon gave no address");

        // The promise lives on this stack and the thread holds a reference to it, so the
        // constructor must wait for the answer before it returns.
        std::promise<bool> ready;
        auto started = ready.get_future();
        thread_ = std::thread([this, &ready] { serve(ready); });
        if (!started.get())
            throw std::runtime_error("the tray host could not start");
    }
    // The loop is stopped and the thread joined before the connection is released, because the
    // handlers run on that thread and use this object's members.
    ~FakeTrayHost() {
        if (loop_)
            g_main_loop_quit(loop_);
        if (thread_.joinable())
            thread_.join();
        if (conn_)
            g_object_unref(conn_);
    }

    const std::string &address() const { return address_; }

    // The first notification once one was shown.
    std::optional<Shown> wait_notification(std::chrono::milliseconds timeout) {
        std::unique_lock lk(mu_);
        // The entry is left in the list, so a second call answers the same first notification. A
        // timeout gives nullopt.
        cv_.wait_for(lk, timeout, [&] { return !shown_.empty(); });
        return shown_.empty() ? std::nullopt : std::optional<Shown>(shown_.front());
    }
    size_t notifications() {
        std::lock_guard lk(mu_);
        return shown_.size();
    }
    // What a notification server sends when the user clicks the notification itself.
    void click_notification(guint32 id) {
        GError *error = nullptr;
        // With no destination named, the signal is broadcast to whoever listens on the bus. The
        // key "default" has to be among the actions the launcher offered, which the notification
        // test checks first.
        g_dbus_connection_emit_signal(conn_, nullptr, "/org/freedesktop/Notifications",
                                      "org.freedesktop.Notifications", "ActionInvoked",
                                      g_variant_new("(us)", id, "default"), &error);
        if (error) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
        }
    }

    // The item's bus name and object path once it registered.
    std::optional<std::pair<std::string, std::string>>
    wait_item(std::chrono::milliseconds timeout) {
        std::unique_lock lk(mu_);
        // on_method overwrites the item on each registration, so this answers the latest one, or
        // nullopt after the timeout.
        cv_.wait_for(lk, timeout, [&] { return item_.has_value(); });
        return item_;
    }

    // `ends_the_program`: a call after which the item may leave the bus before it answers.
    GVariant *call(const std::string &dest, const std::string &path, const char *iface,
                   const char *method, GVariant *args, const char *reply_type,
                   bool ends_the_program = false) {
        GError *error = nullptr;
        // Blocks the test's thread for up to 10 s while the host's own thread keeps serving calls
        // from the launcher. A floating `args` is consumed here; the reply belongs to the caller,
        // who must unref it.
        GVariant *r = g_dbus_connection_call_sync(conn_, dest.c_str(), path.c_str(), iface, method,
                                                  args, G_VARIANT_TYPE(reply_type),
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        // The bus answers NoReply when the called program disconnects before replying, which is a
        // fair outcome of choosing the quit entry. Other errors still fail the test, and so does
        // this one when the caller did not expect the program to end.
        if (error && ends_the_program &&
            g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY)) {
            g_error_free(error);
            return nullptr;
        }
        if (error) {
            ADD_FAILURE() << method << ": " << error->message;
            g_error_free(error);
        }
        return r;
    }

    // An item's property, as text for strings and object paths.
    std::string property(const std::string &dest, const std::string &path, const char *name) {
        // Get wraps the value in a variant, so there are two references to release: the reply and
        // the value taken out of it. A property of another type gives the same empty text as a
        // failed call.
        GVariant *r = call(dest, path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
        if (!r)
            return {};
        GVariant *v = nullptr;
        g_variant_get(r, "(v)", &v);
        std::string out = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ||
                                  g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)
                              ? g_variant_get_string(v, nullptr)
                              : "";
        g_variant_unref(v);
        g_variant_unref(r);
        return out;
    }

  private:
    static std::string read_line(int fd) {
        std::string line;
        char c;
        const auto end = Clock::now() + 30s;
        // Non-blocking reads let the loop look at its deadline; a blocking read on a silent daemon
        // would never come back to it.
        fcntl(fd, F_SETFL, O_NONBLOCK);
        while (Clock::now() < end) {
            const ssize_t n = ::read(fd, &c, 1);
            if (n == 1) {
                if (c == '\n')
                    break;
                line.push_back(c);
            } else if (n == 0) {
                // End of file: what was read so far is the answer, and the constructor treats an
                // empty one as failure.
                break;
            } else {
                std::this_thread::sleep_for(10ms);
            }
        }
        return line;
    }

    // Serves both registered objects and tells calls apart by method name alone, which works
    // because the two interfaces share no name. It runs on the thread of serve, and each path must
    // answer `inv` exactly once, or the caller waits for its timeout.
    static void on_method(GDBusConnection *, const gchar *sender, const gchar *, const gchar *,
                          const gchar *method, GVariant *params, GDBusMethodInvocation *inv,
                          gpointer self_ptr) {
        auto *self = static_cast<FakeTrayHost *>(self_ptr);
        if (g_strcmp0(method, "GetCapabilities") == 0) {
            const gchar *caps[] = {"actions", "body", nullptr};
            g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps));
            return;
        }
        if (g_strcmp0(method, "GetServerInformation") == 0) {
            g_dbus_method_invocation_return_value(
                inv, g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
            return;
        }
        if (g_strcmp0(method, "Notify") == 0) {
            // The "&s" format borrows pointers into `params` without copying; building `shown`
            // copies the text, so nothing kept afterwards depends on the message.
            const gchar *summary = nullptr, *body = nullptr;
            GVariant *actions = g_variant_get_child_value(params, 5);
            g_variant_get_child(params, 3, "&s", &summary);
            g_variant_get_child(params, 4, "&s", &body);
            Shown shown{.summary = summary, .body = body};
            // The array is flat and is kept that way: an action with key "default" and label
            // "Show" becomes two neighbouring entries.
            for (gsize i = 0; i < g_variant_n_children(actions); ++i) {
                const gchar *a = nullptr;
                g_variant_get_child(actions, i, "&s", &a);
                shown.actions.emplace_back(a);
            }
            g_variant_unref(actions);
            std::lock_guard lk(self->mu_);
            // The size is read under the same lock as the push, so ids stay unique: the first call
            // gets 1, the next 2. The id of a notification to be replaced is not looked at, so a
            // replacing call also adds an entry.
            shown.id = guint32(self->shown_.size() + 1);
            self->shown_.push_back(shown);
            self->cv_.notify_all();
            g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", shown.id));
            return;
        }
        if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            const gchar *arg = nullptr;
            // An argument "/a/b" sent by ":1.7" is stored as {":1.7", "/a/b"}; an argument
            // "org.example.Item" is stored as {"org.example.Item", "/StatusNotifierItem"}.
            g_variant_get(params, "(&s)", &arg);
            // Either an object path on the caller's connection or a bus name.
            std::pair<std::string, std::string> item =
                arg[0] == '/' ? std::pair<std::string, std::string>{sender, arg}
                              : std::pair<std::string, std::string>{arg, "/StatusNotifierItem"};
            std::lock_guard lk(self->mu_);
            self->item_ = item;
            self->cv_.notify_all();
        }
        // The empty answer for methods without a result: the item's registration, which falls
        // through to here once stored, and the declared methods that need no action, such as
        // CloseNotification.
        g_dbus_method_invocation_return_value(inv, nullptr);
    }

    static GVariant *on_get(GDBusConnection *, const gchar *, const gchar *, const gchar *,
                            const gchar *name, GError **, gpointer) {
        if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0)
            return g_variant_new_boolean(TRUE);
        if (g_strcmp0(name, "ProtocolVersion") == 0)
            return g_variant_new_int32(0);
        // What remains is RegisteredStatusNotifierItems, answered with an empty list whether or
        // not an item has registered; the test side uses wait_item instead.
        return g_variant_new_strv(nullptr, 0);
    }

    void serve(std::promise<bool> &ready) {
        GMainContext *ctx = g_main_context_new();
        // GDBus delivers an object's calls to the context that was the thread's default when the
        // object was registered, so this must come before the registrations for the loop below to
        // serve them.
        g_main_context_push_thread_default(ctx);
        GError *error = nullptr;
        // The message bus flag makes GLib introduce itself to the daemon and get a unique name;
        // without it the names could not be requested. The test's thread may use conn_ once
        // `ready` is set.
        conn_ = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        GDBusNodeInfo *node = conn_ ? g_dbus_node_info_new_for_xml(kWatcherXml, &error) : nullptr;
        // The slots are method call, property read and property write; the last is null because
        // the declared properties are all read-only.
        static const GDBusInterfaceVTable vtable = {on_method, on_get, nullptr, {}};
        // A registration id is above 0 and 0 means failure. The object is put on the connection
        // before the name is requested, so whoever sees the name appear finds the object behind
        // it.
        bool ok = node && g_dbus_connection_register_object(conn_, "/StatusNotifierWatcher",
                                                            node->interfaces[0], &vtable, this,
                                                            nullptr, &error) > 0;
        if (ok) {
            // Flag 4 is D-Bus's "do not queue": if the name is taken, the request fails at once
            // instead of waiting in line, and the code is then not 1.
            GVariant *r = g_dbus_connection_call_sync(
                conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
            guint32 code = 0;
            if (r) {
                g_variant_get(r, "(u)", &code);
                g_variant_unref(r);
            }
            ok = code == 1; // the primary owner
        }
        // Each step runs only if the one before succeeded, so `error` is still null whenever it is
        // passed on, as GLib requires. A failure skips the rest and reaches set_value as false.
        GDBusNodeInfo *notify_node =
            ok ? g_dbus_node_info_new_for_xml(kNotificationsXml, &error) : nullptr;
        ok = notify_node && g_dbus_connection_register_object(
                                conn_, "/org/freedesktop/Notifications", notify_node->interfaces[0],
                                &vtable, this, nullptr, &error) > 0;
        if (ok) {
            GVariant *r = g_dbus_connection_call_sync(
                conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
            guint32 code = 0;
            if (r) {
                g_variant_get(r, "(u)", &code);
                g_variant_unref(r);
            }
            ok = code == 1;
        }
        if (notify_node)
            g_dbus_node_info_unref(notify_node);
        if (error)
            g_error_free(error);
        if (node)
            g_dbus_node_info_unref(node);
        // The loop has to exist before `ready` is set, since the destructor may want to quit it at
        // any time after that. Calls arriving before it runs wait in the context.
        loop_ = g_main_loop_new(ctx, FALSE);
        // This lets the constructor go on, and its promise may be gone right after, so `ready`
        // must not be touched below.
        ready.set_value(ok);
        if (ok)
            g_main_loop_run(loop_);
        g_main_context_pop_thread_default(ctx);
        g_main_loop_unref(loop_);
        g_main_context_unref(ctx);
    }

    // Declared first and so destroyed last: the daemon outlives the thread and the connection that
    // use it.
    std::optional<Child> bus_;
    std::string address_;
    std::thread thread_;
    GDBusConnection *conn_ = nullptr;
    GMainLoop *loop_ = nullptr;
    // Guards item_ and shown_, which the D-Bus thread writes and the test's thread reads. One
    // condition variable serves both, so each waiter checks its own condition.
    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<std::pair<std::string, std::string>> item_;
    std::vector<Shown> shown_;
};

// The labels and ids of the top-level entries of a dbusmenu, in order.
std::vector<std::pair<int, std::string>> menu_entries(FakeTrayHost &host, const std::string &dest,
                                                      const std::string &menu_path) {
    std::vector<std::pair<int, std::string>> out;
    // Asks for the tree below the root entry 0, to full depth (-1) and with all properties (an
    // empty list of names). The reply is a revision followed by the root as id, properties and
    // children.
    GVariant *r =
        host.call(dest, menu_path, "com.canonical.dbusmenu", "GetLayout",
                  g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
    if (!r)
        return out;
    GVariant *layout = g_variant_get_child_value(r, 1);
    GVariant *children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        // Each child comes boxed in a variant and has to be unwrapped before its id (0) and
        // properties (1) can be read.
        GVariant *boxed = g_variant_get_child_value(children, i);
        GVariant *child = g_variant_get_variant(boxed);
        gint32 id = 0;
        GVariant *props = nullptr;
        g_variant_get_child(child, 0, "i", &id);
        props = g_variant_get_child_value(child, 1);
        const gchar *label = nullptr;
        // Entries without a label, such as separators, are left out, so an index into the result
        // counts labelled entries only. The label is borrowed from `props` and copied before that
        // is released.
        if (g_variant_lookup(props, "label", "&s", &label))
            out.emplace_back(id, label);
        g_variant_unref(props);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(r);
    return out;
}

std::unique_ptr<Child> start_with_bus(const XServer &x, const std::string &bus,
                                      std::map<std::string, std::string> extra = {}) {
    auto env = gui_env(x.display());
    // The launcher is started directly, without dbus-run-session, which would give it a bus of its
    // own where the fake host is not present.
    env["DBUS_SESSION_BUS_ADDRESS"] = bus;
    // insert keeps keys that are already there: `extra` can add variables but not replace those of
    // gui_env or the bus address.
    env.insert(extra.begin(), extra.end());
    return std::make_unique<Child>(std::vector<std::string>{launcher_path().string()}, env, true);
}

TEST(GuiTray, WithATrayHostCloseHidesAndTheTrayBringsTheWindowBackOrQuits) {
    testkit::TempEnv env;
    write_settings(env, R"({"settings": {"minimizeToTray": true}})");
    // The host is up before the launcher, so the watcher's name is already owned when the tray
    // icon looks for it.
    FakeTrayHost host;
    XServer x;
    auto app = start_with_bus(x, host.address());
    expect_page_ready(*app);

    const auto item = host.wait_item(30s);
    ASSERT_TRUE(item) << "the tray icon registered with the host\n" << app->all_lines();
    const auto &[dest, path] = *item;
    EXPECT_EQ(host.property(dest, path, "Title"), "Zelto Launcher");
    EXPECT_EQ(host.property(dest, path, "Status"), "Active");
    const std::string menu = host.property(dest, path, "Menu");
    const auto entries = menu_entries(host, dest, menu);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].second, "Открыть");
    EXPECT_EQ(entries[1].second, "Выход");

    click_close_button(x, *app);
    // No exit within 3 s shows that the program survived the close, and it also gives the window
    // time to disappear before the check that does not wait.
    EXPECT_FALSE(app->wait_exit(3s)) << "hidden, still running\n" << app->all_lines();
    EXPECT_FALSE(window_visible(x, false));

    // The host's click on the icon (AppIndicator's secondary activation) shows it again.
    if (GVariant *r = host.call(dest, path, "org.kde.StatusNotifierItem", "SecondaryActivate",
                                g_variant_new("(ii)", 0, 0), "()"))
        g_variant_unref(r);
    EXPECT_TRUE(window_visible(x, true));

    // A later start brings it back as well.
    click_close_button(x, *app);
    ASSERT_FALSE(app->wait_exit(2s));
    // With an empty DISPLAY this start has no X server to open a window on, so the window that
    // appears must be the first program's, and the second one has to end with 0.
    Child second({launcher_path().string()}, {{"DISPLAY", ""}}, false);
    EXPECT_EQ(second.wait_exit(30s), 0);
    EXPECT_TRUE(window_visible(x, true));

    // Hidden once more, "Открыть" brings it back too.
    click_close_button(x, *app);
    ASSERT_FALSE(app->wait_exit(2s));
    // Sends what a panel sends when a menu entry is chosen: the entry's id, the event name, an
    // unused value and a zero timestamp. `quits` lets the call go unanswered.
    auto click = [&](int id, bool quits = false) {
        if (GVariant *r = host.call(
                dest, menu, "com.canonical.dbusmenu", "Event",
                g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), "()", quits))
            g_variant_unref(r);
    };
    click(entries[0].first);
    EXPECT_TRUE(window_visible(x, true));

    // "Выход" ends the program even while the window is hidden.
    click_close_button(x, *app);
    ASSERT_FALSE(app->wait_exit(2s));
    click(entries[1].first, true);
    EXPECT_EQ(app->wait_exit(30s), 0) << app->all_lines();
}

// AppIndicator hears from the tray host before its own session bus connection arrives, the
// order a loaded machine gives now and then: its first start fails (GLib's assertion in the
// log), and the icon still registers and serves its menu.
TEST(GuiTray, TheIconRegistersWhenTheHostAnswersBeforeTheBusConnection) {
    testkit::TempEnv env;
    write_settings(env, R"({"settings": {"minimizeToTray": true}})");
    FakeTrayHost host;
    XServer x;
    auto app = start_with_bus(x, host.address(), {{"LD_PRELOAD", ZELTO_TRAY_BUS_LATE}});
    expect_page_ready(*app);

    const auto item = host.wait_item(30s);
    // Proves that the awkward order really happened; without this line the test could pass on an
    // ordinary start and show nothing. It stands before the check of `item` so that a failed setup
    // is reported as such.
    ASSERT_TRUE(app->wait_line_with("g_dbus_proxy_new: assertion", 15s))
        << "the first start was made to fail\n"
        << app->all_lines();
    ASSERT_TRUE(item) << "the tray icon registered with the host\n" << app->all_lines();
    const auto &[dest, path] = *item;
    EXPECT_EQ(host.property(dest, path, "Status"), "Active");
    const std::string menu = host.property(dest, path, "Menu");
    const auto entries = menu_entries(host, dest, menu);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].second, "Выход");
    if (GVariant *r = host.call(
            dest, menu, "com.canonical.dbusmenu", "Event",
            g_variant_new("(isvu)", entries[1].first, "clicked", g_variant_new_int32(0), 0u), "()",
            true))
        g_variant_unref(r);
    EXPECT_EQ(app->wait_exit(30s), 0) << app->all_lines();
}

TEST(GuiTray, ClickingAPackUpdateNotificationShowsTheWindowOnThatPack) {
    testkit::TempEnv env;
    testkit::FakeServer site;
    using util::Json;
    // The feed offers version 1.1 of a pack that the settings below record as installed at 1.0;
    // that difference is what leads to the notification, and its title and text come from the
    // name, version and changelog here.
    const Json packs = Json::array(
        {Json{{"id", "main"},
              {"name", "Основная"},
              {"versions", Json::array({Json{{"version", "1.1"}, {"changelog", "Новое"}}})}}});
    site.route(
        "/packs/modpacks.json",
        testkit::Reply::ok(Json{{"version", 3}, {"packs", packs}}.dump(), "application/json"));
    testkit::write_endpoints(env.root(), {{"https://zelto.su/", site.url("/")}});
    write_settings(env, R"({"settings": {"minimizeToTray": true},
                            "installed": {"main": {"version": "1.0"}}})");
    FakeTrayHost host;
    XServer x;
    auto app = start_with_bus(x, host.address(), {{"ZELTO_TEST_NOTIFIER_WAIT_MS", "1500"}});
    expect_page_ready(*app);
    ASSERT_TRUE(host.wait_item(30s)) << app->all_lines();
    // The window is hidden first, so that its return later can only be the effect of the click on
    // the notification.
    click_close_button(x, *app);
    ASSERT_FALSE(app->wait_exit(2s)) << app->all_lines();
    ASSERT_FALSE(window_visible(x, false));

    const auto shown = host.wait_notification(30s);
    ASSERT_TRUE(shown) << app->all_lines();
    EXPECT_EQ(shown->summary, "Вышла Основная 1.1");
    EXPECT_EQ(shown->body, "Новое");
    ASSERT_GE(shown->actions.size(), 2u);
    // click_notification sends exactly this key, so the launcher must have offered it for the
    // click to mean anything.
    EXPECT_EQ(shown->actions[0], "default");

    host.click_notification(shown->id);
    EXPECT_TRUE(window_visible(x, true));
    EXPECT_TRUE(app->wait_line_with("eval> window.__zeltoEmit(\"open-pack\", \"main\")", 15s))
        << app->all_lines();
    // Later rounds do not announce the same version again.
    std::this_thread::sleep_for(4s);
    // Each Notify call adds an entry, even one that replaces an older notification, so a repeated
    // announcement would make this 2.
    EXPECT_EQ(host.notifications(), 1u);
}

} // namespace
