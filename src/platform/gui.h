#pragma once
// The UI thread's toolkit: the main window with its web view, the loop and its wake-up, message
// boxes and the system browser. No toolkit type leaks out of this header.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace platform::gui {

namespace fs = std::filesystem;

// Opens the display; false when there is none. UI thread, before anything else here.
bool init(int &argc, char **&argv);

// Runs the loop until quit_loop; answers the code given there.
int run_loop();
void quit_loop(int code);
// Callable from any thread: the loop calls on_wake soon after, on the UI thread, never inside
// the caller (so a callback's own messages run after it). Several wake-ups may merge into one
// call. False once the loop has ended.
bool wake_ui();
void set_wake_handler(std::function<void()> on_wake);

struct WindowOptions {
    std::string title;
    int width = 0, height = 0;
    int min_width = 0, min_height = 0;
    // The window's own close request (the close itself is the caller's decision).
    std::function<void()> on_close_request;
    // The character preview as the toolkit laid it out, in the window's px: "view X,Y WxH
    // shown X,Y WxH" (view: the whole stage's place; shown: the view's own allocation, the part
    // drawn), or "hidden" while the view is kept but not drawn, or "gone". Only changes.
    std::function<void(const std::string &layout)> on_preview_layout;
};

// A rectangle of the page's viewport in CSS px.
struct PageRect {
    double x = 0, y = 0, width = 0, height = 0;
};

// A rectangle of the window in its own px.
struct PxRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
    bool operator==(const PxRect &) const = default;
};

// Where the whole stage lies (`view`, which may run past the window's edges) and the part of it
// the preview's view covers (`shown`: inside the stage, the visible part the page gave and the
// main view; empty when none is). Neither is larger than the main view, whatever the page
// asked: the preview's web process draws at that size.
struct PreviewLayout {
    PxRect view, shown;
};
PreviewLayout preview_layout(const PageRect &stage, const PageRect &visible, double zoom,
                             int main_width, int main_height);

struct SchemeResponse {
    int status = 404;
    std::string content_type;
    std::string body;
};

struct WebViewOptions {
    fs::path data_dir;  // website data and cache live under it
    std::string scheme; // custom scheme answered by `serve`
    std::function<SchemeResponse(std::string_view uri)> serve;
    // The page's own origin ("scheme://host"): only documents under it get the bridge script
    // and may send messages; the main view never leaves it.
    std::string origin;
    std::string bridge_script;
    std::string message_handler; // the page reaches it as window.webkit.messageHandlers.<name>
    std::function<void(std::string_view text)> on_message;
    std::string first_uri;
    // The web process ended before the first page was shown: the view cannot be used.
    std::function<void(const std::string &error)> on_failure;
};

// The main window as the event loop drives it. Failures of these operations are ignored.
class Window {
  public:
    virtual ~Window() = default;
    virtual void minimize() = 0;
    virtual void toggle_maximize() = 0;
    // A native move with the mouse, from the last button press on the page; nothing when the
    // button is no longer down.
    virtual void begin_drag() = 0;
    virtual void hide() = 0;
    // Visible, not minimised, in front.
    virtual void show() = 0;
    virtual void eval_script(const std::string &script) = 0;
    // Answers the zoom the view has afterwards.
    virtual double set_zoom(double factor) = 0;
    // The character preview: a view of its own (and so a web process of its own) laid over the
    // main view at the stage's rectangle of the page's viewport, drawn only within `visible`
    // (an empty one keeps the view and its state but draws nothing). The first call makes it
    // and loads the page's preview document; later calls only move, resize or clip it.
    virtual void show_preview(const PageRect &stage, const PageRect &visible) = 0;
    // Destroys the preview's view, so its web process ends; nothing when none is shown.
    virtual void hide_preview() = 0;
};

// Shown at once. Nothing when the window cannot be made.
std::unique_ptr<Window> create_main_window(const WindowOptions &opts);
// Fills the window (made by create_main_window) with the web view and loads the first page.
util::Status attach_web_view(Window &window, const WebViewOptions &opts);

// The Microsoft sign-in window: a top-level window of its own with the system's frame, holding a
// view on the main view's context (so the sign-in page's cookies persist) with its own content.
struct SignInWindowOptions {
    std::string title;
    int width = 0, height = 0; // inner size; the window is not resizable
    std::string first_uri;
    // Every navigation the view is about to start, before anything of it is requested; false
    // refuses it. Addresses other than http and https are refused whatever it answers.
    std::function<bool(const std::string &uri)> on_navigation;
    // The window's own close request (the close itself is the caller's decision).
    std::function<void()> on_close_request;
};

// Destroying it closes the view and the window.
class SignInWindow {
  public:
    virtual ~SignInWindow() = default;
};

// Not yet shown; it takes the main window's icon. Nothing when the window cannot be made.
std::unique_ptr<SignInWindow> create_sign_in_window(Window &main, const SignInWindowOptions &opts);
// Fills the window with its view (no bridge script, no message handler, and the custom scheme
// is not served to it), shows it and loads first_uri. Err: the web view host's text.
util::Status attach_sign_in_view(SignInWindow &window);

// The notification-area icon with its menu. A host that reports button events on the icon
// gives them as TrayIconEvent; AppIndicator reports none and serves clicks through the menu.
struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    enum class Button { None, Left, Right, Middle };
    enum class Phase { None, Down, Up };
    Kind kind = Kind::Click;
    Button button = Button::None;
    Phase phase = Phase::None;
};

struct TrayMenuItem {
    std::string id;
    std::string label;
};

struct TrayOptions {
    std::string id;                  // the icon's name towards the tray host
    std::string tooltip;             // the host shows it as the icon's title
    std::vector<TrayMenuItem> items; // plain, enabled, in this order
    // The item the host activates on its secondary click of the icon (the middle button).
    std::string secondary_item;
    std::function<void(const std::string &item_id)> on_menu;
    std::function<void(const TrayIconEvent &event)> on_icon;
};

// Destroying it removes the icon.
class TrayIcon {
  public:
    virtual ~TrayIcon() = default;
};

// UI thread. Nothing when the icon or the tray cannot be made.
std::unique_ptr<TrayIcon> create_tray_icon(const TrayOptions &opts);
// Whether a tray host runs that can show the icon (the session's StatusNotifierWatcher).
bool tray_host_running();

// Native file dialogs with one filter. UI thread only: the dialog is shown modal to `parent`
// (may be null) and on_done gets the chosen path, nothing when cancelled, from a later turn of
// the loop; the loop keeps running meanwhile.
struct FileDialogOptions {
    std::string title;
    bool executable = false; // open dialog: "Java" (a file named java) and any executable
    std::string filter_name;
    std::string filter_extension;             // without the dot
    std::vector<std::string> more_extensions; // in the same filter
    std::string proposed_name;                // save dialog only
};
using FileDialogDone = std::function<void(std::optional<fs::path> chosen)>;
void open_file_dialog(Window *parent, const FileDialogOptions &opts, FileDialogDone on_done);
// Asks before replacing an existing file.
void save_file_dialog(Window *parent, const FileDialogOptions &opts, FileDialogDone on_done);
// Chooses a folder; the filters are not used.
void folder_dialog(Window *parent, const FileDialogOptions &opts, FileDialogDone on_done);

// A desktop notification (freedesktop, through libnotify) with a title and one text line; a
// click on it runs on_click on the UI thread. Any thread: it is handed to the UI loop. Silent
// when no notification service answers.
void show_notification(const std::string &title, const std::string &body,
                       std::function<void()> on_click);

// A modal error box with one OK button and no owner window.
void error_box(const std::string &caption, const std::string &text);
// Opens the address in the user's default handler; false when that fails.
bool open_uri(const std::string &uri);

} // namespace platform::gui
