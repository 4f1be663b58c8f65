// Native file dialogs on GtkFileChooserNative (the desktop portal's dialog where one runs). They
// are shown without a nested loop: the answer comes from the "response" signal.
#include "platform/linux/gui/gui_internal.h"

namespace platform::gui {

namespace {

// Shows the open, save and folder choosers and passes the answer to a callback. The three public
// functions differ only in the action they give show_dialog, which builds the chooser, sets its
// filters and moves the callback into a heap record. That record travels as the signal's user data
// until on_response takes it back, releases the dialog and runs the callback last. The call
// normally returns before the user has answered; if no dialog can be created, the callback gets
// nullopt from inside the call.
struct PendingDialog {
    GtkFileChooserNative *dialog = nullptr;
    FileDialogDone on_done;
};

void on_response(GtkNativeDialog *dialog, gint response, gpointer data) {
    // Owned here from now on: freed whatever the callback does.
    std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog *>(data));
    // Stays empty on cancel, on close, or when the chooser has no local filename to give.
    std::optional<fs::path> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar *name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = fs::path(name);
            g_free(name);
        }
    }
    // The record is freed below, so this handler must not run again with the same pointer.
    g_signal_handlers_disconnect_by_data(dialog, data);
    gtk_native_dialog_destroy(dialog);
    // Destroying a native dialog does not drop the reference that its constructor returned; this
    // does.
    g_object_unref(pending->dialog);
    // Moved out so the record is gone before the callback runs, which may then open another
    // dialog.
    FileDialogDone done = std::move(pending->on_done);
    pending.reset();
    if (done)
        done(std::move(chosen));
}

// "*.zip" as a pattern that also takes "*.ZIP" and "*.Zip": GTK 3's globs match case exactly.
std::string any_case_pattern(const std::string &extension) {
    // The extension comes without its dot: "zip" gives "*.[zZ][iI][pP]" and "7z" gives "*.7[zZ]".
    std::string pattern = "*.";
    for (char c : extension) {
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        // Digits and non-ASCII bytes have no case here and are copied as they are, so UTF-8
        // sequences stay whole.
        if (lower == upper)
            pattern += c;
        else
            pattern += std::string("[") + lower + upper + "]";
    }
    return pattern;
}

// Only patterns and MIME types: the desktop portal behind GtkFileChooserNative takes no
// custom filter function.
void add_executable_filters(GtkFileChooser *chooser) {
    GtkFileFilter *java = gtk_file_filter_new();
    gtk_file_filter_set_name(java, "Java");
    // No wildcard: only a file named exactly "java" matches.
    gtk_file_filter_add_pattern(java, "java");
    gtk_file_chooser_add_filter(chooser, java);
    GtkFileFilter *any = gtk_file_filter_new();
    gtk_file_filter_set_name(any, "Программы");
    for (const char *type : {"application/x-executable", "application/x-sharedlib",
                             "application/x-pie-executable", "application/x-shellscript"})
        gtk_file_filter_add_mime_type(any, type);
    gtk_file_chooser_add_filter(chooser, any);
}

void show_dialog(Window *parent, const FileDialogOptions &opts, GtkFileChooserAction action,
                 FileDialogDone on_done) {
    const bool save = action == GTK_FILE_CHOOSER_ACTION_SAVE;
    // Stays null when the parent is null or another kind of Window; the dialog is then shown
    // without an owner and not modal.
    GtkWindow *owner = nullptr;
    if (auto *main = dynamic_cast<GtkMainWindow *>(parent))
        owner = main->gtk_window();
    GtkFileChooserNative *dialog =
        gtk_file_chooser_native_new(opts.title.c_str(), owner, action, nullptr, nullptr);
    if (!dialog) {
        if (on_done)
            on_done(std::nullopt);
        return;
    }
    GtkFileChooser *chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    // For opening, the executable filters win over an extension filter. Saving ignores the
    // executable flag, and choosing a folder gets no filter at all.
    if (action == GTK_FILE_CHOOSER_ACTION_OPEN && opts.executable) {
        add_executable_filters(chooser);
    } else if (action != GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER && !opts.filter_extension.empty()) {
        GtkFileFilter *filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, opts.filter_name.c_str());
        gtk_file_filter_add_pattern(filter, any_case_pattern(opts.filter_extension).c_str());
        for (const auto &more : opts.more_extensions)
            gtk_file_filter_add_pattern(filter, any_case_pattern(more).c_str());
        gtk_file_chooser_add_filter(chooser, filter); // takes the floating reference
    }
    if (save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!opts.proposed_name.empty())
            gtk_file_chooser_set_current_name(chooser, opts.proposed_name.c_str());
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), owner != nullptr);
    // The record also keeps the dialog pointer, whose reference on_response releases.
    auto pending = std::make_unique<PendingDialog>(PendingDialog{dialog, std::move(on_done)});
    // The response handler takes it back.
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending.release());
    // Shown only after the handler is connected, so no answer can be missed.
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

} // namespace

void open_file_dialog(Window *parent, const FileDialogOptions &opts, FileDialogDone on_done) {
    show_dialog(parent, opts, GTK_FILE_CHOOSER_ACTION_OPEN, std::move(on_done));
}

void save_file_dialog(Window *parent, const FileDialogOptions &opts, FileDialogDone on_done) {
    show_dialog(parent, opts, GTK_FILE_CHOOSER_ACTION_SAVE, std::move(on_done));
}

void folder_dialog(Window *parent, const FileDialogOptions &opts, FileDialogDone on_done) {
    show_dialog(parent, opts, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, std::move(on_done));
}

} // namespace platform::gui
