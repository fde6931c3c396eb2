/*
 * Builds native menus out of GTK widgets and turns a chosen item into a report to the core and,
 * for a standard action, an operation on the window. Creating an item makes its widget from the
 * setup, and a menu then inserts that widget into its shell. Accelerators travel separately: a
 * menu passes its accelerator group down to its items, and an item passes it on to its submenu, so
 * a whole tree is bound or unbound from the top. When GTK activates an item, the handler climbs
 * from the widget to its window, reports the choice and then performs the action. Menus and items
 * each own one reference to their widget, which their destructors give back.
 */
#include "platform/gtk/menu.hpp"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <map>
#include <string>

#include "platform/gtk/window.hpp"
#include "platform/gtk/main_thread.hpp"

namespace valdrun::platform::gtk {

namespace {

// W3C key codes to GDK key names, for those whose names differ; letters, digits and
// function keys are computed.
const std::map<std::string, const char*, std::less<>>& gdk_key_names() {
  // Built once, on the first call. The std::less<> comparator lets find() take a string_view
  // without making a std::string first.
  static const std::map<std::string, const char*, std::less<>> table{
      {"Enter", "Return"},          {"Space", "space"},           {"Escape", "Escape"},
      {"Tab", "Tab"},               {"Backspace", "BackSpace"},   {"Delete", "Delete"},
      {"Insert", "Insert"},         {"Home", "Home"},             {"End", "End"},
      {"PageUp", "Page_Up"},        {"PageDown", "Page_Down"},    {"ArrowLeft", "Left"},
      {"ArrowRight", "Right"},      {"ArrowUp", "Up"},            {"ArrowDown", "Down"},
      {"PrintScreen", "Print"},     {"ScrollLock", "Scroll_Lock"}, {"Pause", "Pause"},
      {"CapsLock", "Caps_Lock"},    {"NumLock", "Num_Lock"},      {"ContextMenu", "Menu"},
      {"NumpadAdd", "KP_Add"},      {"NumpadSubtract", "KP_Subtract"}, {"NumpadMultiply", "KP_Multiply"},
      {"NumpadDivide", "KP_Divide"}, {"NumpadDecimal", "KP_Decimal"}, {"NumpadEnter", "KP_Enter"},
      {"NumpadEqual", "KP_Equal"},  {"Minus", "minus"},           {"Equal", "equal"},
      {"BracketLeft", "bracketleft"}, {"BracketRight", "bracketright"}, {"Backslash", "backslash"},
      {"Semicolon", "semicolon"},   {"Quote", "apostrophe"},      {"Comma", "comma"},
      {"Period", "period"},         {"Slash", "slash"},           {"Backquote", "grave"},
      {"AudioVolumeUp", "XF86AudioRaiseVolume"}, {"AudioVolumeDown", "XF86AudioLowerVolume"},
      {"AudioVolumeMute", "XF86AudioMute"}, {"MediaPlayPause", "XF86AudioPlay"},
      {"MediaStop", "XF86AudioStop"}, {"MediaTrackNext", "XF86AudioNext"},
      {"MediaTrackPrevious", "XF86AudioPrev"},
  };
  return table;
}

// Turns a key code into a GDK keyval by way of a GDK key name. The length tests keep the computed
// cases to a single trailing character: "NumpadAdd" has nine characters, so it skips the Numpad
// branch and is found in the table.
guint keyval_of(std::string_view code) {
  std::string name;
  if (code.starts_with("Key") && code.size() == 4) {
    // The lower-case name stands for the key without Shift: "KeyQ" gives 'Q' - 'A' + 'a', which is
    // "q".
    name = static_cast<char>(code[3] - 'A' + 'a');
  } else if (code.starts_with("Digit") && code.size() == 6) {
    name = code.substr(5);
  } else if (code.starts_with("Numpad") && code.size() == 7) {
    // "Numpad5" becomes "KP_5", a different keyval from the "5" that "Digit5" gives.
    name = "KP_" + std::string(code.substr(6));
  } else if (auto found = gdk_key_names().find(code); found != gdk_key_names().end()) {
    name = found->second;
  } else {
    name = code;  // F1 ... F24
  }
  // A name GDK does not know gives GDK_KEY_VoidSymbol, not an error.
  return gdk_keyval_from_name(name.c_str());
}

GdkModifierType modifiers_of(const MenuAccelerator& accelerator) {
  // Gathered in an int because C++ does not turn an OR of enumerators back into the enum by
  // itself. Ctrl with Shift is 4 | 1 = 5.
  int mods = 0;
  if (accelerator.ctrl) mods |= GDK_CONTROL_MASK;
  if (accelerator.shift) mods |= GDK_SHIFT_MASK;
  if (accelerator.alt) mods |= GDK_MOD1_MASK;
  if (accelerator.super) mods |= GDK_SUPER_MASK;
  return static_cast<GdkModifierType>(mods);
}

// Returns a new reference that the caller must release, or null for an icon without pixels. A size
// of 0 or less keeps the picture's own dimensions, as the about dialog wants for its logo.
GdkPixbuf* pixbuf_of(const MenuIcon& icon, int size) {
  if (icon.rgba.empty() || icon.width == 0 || icon.height == 0) return nullptr;
  // g_bytes_new copies the pixels, so the pixbuf stays valid after the icon is gone.
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  // Four bytes a pixel with no padding between rows: a picture 16 pixels wide has a row stride of
  // 64 bytes.
  GdkPixbuf* full = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                              static_cast<int>(icon.height), static_cast<int>(icon.width) * 4);
  g_bytes_unref(bytes);
  if (size <= 0 || (static_cast<int>(icon.width) == size && static_cast<int>(icon.height) == size)) return full;
  // The result is a square whatever the source's shape: 32 by 16 pixels at size 16 come out as 16
  // by 16, without keeping the proportions.
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(full, size, size, GDK_INTERP_BILINEAR);
  g_object_unref(full);
  return scaled;
}

// System icons by their names on the page, as freedesktop icon names where one fits.
const char* themed_icon(std::string_view name) {
  static const std::map<std::string, const char*, std::less<>> table{
      {"Add", "list-add"},          {"Remove", "list-remove"},         {"Bookmarks", "bookmark-new"},
      {"Caution", "dialog-warning"}, {"Computer", "computer"},         {"Folder", "folder"},
      {"GoLeft", "go-previous"},    {"GoRight", "go-next"},           {"Home", "go-home"},
      {"Info", "dialog-information"}, {"LockLocked", "changes-prevent"}, {"LockUnlocked", "changes-allow"},
      {"Network", "network-workgroup"}, {"Refresh", "view-refresh"},  {"RefreshFreestanding", "view-refresh"},
      {"StopProgress", "process-stop"}, {"StopProgressFreestanding", "process-stop"},
      {"TrashEmpty", "user-trash"}, {"TrashFull", "user-trash-full"}, {"User", "avatar-default"},
      {"EnterFullScreen", "view-fullscreen"}, {"ExitFullScreen", "view-restore"},
      {"Share", "emblem-shared"},   {"PreferencesGeneral", "preferences-system"},
      {"Bluetooth", "bluetooth"},   {"Everyone", "system-users"},     {"UserGroup", "system-users"},
  };
  auto found = table.find(name);
  // Null tells show_icon() that there is no themed picture, and the item then shows none.
  return found == table.end() ? nullptr : found->second;
}

void show_about(GtkWindow* parent, const AboutInfo& info) {
  GtkAboutDialog* dialog = GTK_ABOUT_DIALOG(gtk_about_dialog_new());
  if (info.name) gtk_about_dialog_set_program_name(dialog, info.name->c_str());
  if (info.version) gtk_about_dialog_set_version(dialog, info.version->c_str());
  if (info.comments) gtk_about_dialog_set_comments(dialog, info.comments->c_str());
  if (info.copyright) gtk_about_dialog_set_copyright(dialog, info.copyright->c_str());
  if (info.license) gtk_about_dialog_set_license(dialog, info.license->c_str());
  if (info.website) gtk_about_dialog_set_website(dialog, info.website->c_str());
  if (info.website_label) gtk_about_dialog_set_website_label(dialog, info.website_label->c_str());
  if (!info.authors.empty()) {
    // These pointers borrow from info.authors and are needed only during the call below, as GTK
    // takes its own copy of the list.
    std::vector<const char*> authors;
    for (const auto& author : info.authors) authors.push_back(author.c_str());
    // GTK finds the end of the list by this null entry.
    authors.push_back(nullptr);
    gtk_about_dialog_set_authors(dialog, authors.data());
  }
  if (info.icon) {
    if (GdkPixbuf* logo = pixbuf_of(*info.icon, 0)) {
      gtk_about_dialog_set_logo(dialog, logo);
      // The dialog holds its own reference to the logo, so the one from pixbuf_of() is released
      // here.
      g_object_unref(logo);
    }
  }
  if (parent) gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // No nested loop waits for the dialog: show_about() returns at once, and the dialog destroys
  // itself on its first response, closing included.
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(GTK_WIDGET(dialog));
}

// What a standard item does to the window it was chosen in.
void perform(GtkWindow* window, StandardAction action, const AboutInfo& about) {
  // Editing commands go to the window's web view. With no host window, no content, or content of
  // another kind, the command is dropped.
  auto edit = [&](const char* command) {
    auto* host = GtkHostWindow::from(window);
    GtkWidget* content = host ? host->content() : nullptr;
    if (content && WEBKIT_IS_WEB_VIEW(content)) webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(content), command);
  };
  // A window not yet realized has no GdkWindow. Its state then counts as 0, so Fullscreen enters
  // full screen instead of leaving it.
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  auto state = native ? gdk_window_get_state(native) : static_cast<GdkWindowState>(0);
  switch (action) {
    case StandardAction::Copy: edit(WEBKIT_EDITING_COMMAND_COPY); break;
    case StandardAction::Cut: edit(WEBKIT_EDITING_COMMAND_CUT); break;
    case StandardAction::Paste: edit(WEBKIT_EDITING_COMMAND_PASTE); break;
    case StandardAction::SelectAll: edit(WEBKIT_EDITING_COMMAND_SELECT_ALL); break;
    case StandardAction::Undo: edit(WEBKIT_EDITING_COMMAND_UNDO); break;
    case StandardAction::Redo: edit(WEBKIT_EDITING_COMMAND_REDO); break;
    case StandardAction::Minimize: gtk_window_iconify(window); break;
    case StandardAction::Maximize:
      if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
      } else {
        gtk_window_maximize(window);
      }
      break;
    case StandardAction::Fullscreen:
      if (state & GDK_WINDOW_STATE_FULLSCREEN) {
        gtk_window_unfullscreen(window);
      } else {
        gtk_window_fullscreen(window);
      }
      break;
    case StandardAction::Hide: gtk_widget_hide(GTK_WIDGET(window)); break;
    // The same request as the user's close: the window's delete-event asks the core.
    case StandardAction::CloseWindow: gtk_window_close(window); break;
    case StandardAction::About: show_about(window, about); break;
    // Quit is the core's. Linux desktops have no application-wide hiding of other programs,
    // showing them all again, or a services menu: those items do nothing here.
    case StandardAction::Quit:
    case StandardAction::HideOthers:
    case StandardAction::ShowAll:
    case StandardAction::Services:
    case StandardAction::Separator:
      break;
  }
}

}  // namespace

// Converts '&' mnemonics to GTK's '_' form. "&File" becomes "_File", "Save && Quit" becomes "Save
// & Quit", and a literal underscore is doubled, so "a_b" becomes "a__b" and does not underline the
// b.
std::string gtk_mnemonic(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '&') {
      if (i + 1 < text.size() && text[i + 1] == '&') {
        out += '&';
        // Steps over the second '&' of the pair, which would otherwise be read as the start of a
        // mnemonic.
        ++i;
      } else {
        out += '_';
      }
    } else if (c == '_') {
      out += "__";
    } else {
      out += c;
    }
  }
  return out;
}

// Climbs from an item to the window its menu belongs to. For an entry in a File submenu the path
// is entry, popup menu, File item, menu bar, then the bar's ancestors up to the window. The result
// is null when the climb ends at something other than a window, as for an item not placed in a
// menu.
GtkWindow* window_of_menu_item(GtkWidget* item) {
  GtkWidget* widget = item;
  while (widget) {
    GtkWidget* parent = gtk_widget_get_parent(widget);
    if (GTK_IS_MENU(parent)) {
      // A menu's own toplevel is its popup window: go on from what it hangs from.
      widget = gtk_menu_get_attach_widget(GTK_MENU(parent));
    } else if (parent == nullptr) {
      return GTK_IS_WINDOW(widget) ? GTK_WINDOW(widget) : nullptr;
    } else {
      widget = parent;
    }
  }
  // Reached when a popup menu is attached to no widget.
  return nullptr;
}

// --- Menus -------------------------------------------------------------------------------

GtkHostMenu::~GtkHostMenu() {
  GtkWidget* shell = handle();
  if (!shell) return;
  // Our items are removed already; the core detached the menu from its window first.
  if (GTK_IS_MENU(shell) && gtk_menu_get_attach_widget(GTK_MENU(shell))) gtk_menu_detach(GTK_MENU(shell));
  // Destroying makes GTK let go of the shell; the unref then gives back the reference taken in
  // make_impl().
  gtk_widget_destroy(shell);
  g_object_unref(shell);
}

GtkWidget* GtkHostMenu::make_impl(MenuForm form) {
  // New widgets start with a floating reference. Sinking it makes this menu an owner, so the shell
  // survives being detached from a window or parent item.
  return GTK_WIDGET(g_object_ref_sink(form == MenuForm::Bar ? gtk_menu_bar_new() : gtk_menu_new()));
}

void GtkHostMenu::place_impl(GtkHostMenuItem& item, std::size_t position) {
  gtk_menu_shell_insert(GTK_MENU_SHELL(handle()), item.widget(), static_cast<gint>(position));
}

void GtkHostMenu::unplace_impl(GtkHostMenuItem& item, std::size_t) {
  // The parent check makes this harmless for an item that is not in this shell. Removal drops only
  // the container's reference; the item keeps its widget for placing again.
  if (gtk_widget_get_parent(item.widget()) == handle()) gtk_container_remove(GTK_CONTAINER(handle()), item.widget());
}

void GtkHostMenu::adopted_impl(GtkHostMenuItem& item) {
  // An item added after the menu was bound picks up the current group here; while the menu is
  // unbound, this passes null.
  item.bind(group_);
}

void GtkHostMenu::released_impl(GtkHostMenuItem& item) {
  item.bind(nullptr);
}

void GtkHostMenu::bind(GtkAccelGroup* group) {
  // Kept as well as passed on, because items adopted later read it.
  group_ = group;
  for (auto* item : items()) item->bind(group);
}

// --- Items -------------------------------------------------------------------------------

GtkHostMenuItem::GtkHostMenuItem(const MenuItemSetup& setup, Task on_chosen)
    : NativeMenuItemBase(setup, std::move(on_chosen)) {
  using Kind = MenuItemSetup::Kind;
  // A separator gets no label, picture or handler, which is why the methods below test label_ and
  // image_ before using them.
  if (setup.kind == Kind::Standard && setup.action == StandardAction::Separator) {
    item_ = gtk_separator_menu_item_new();
  } else {
    item_ = setup.kind == Kind::Check ? gtk_check_menu_item_new() : gtk_menu_item_new();
    // A box of an optional picture and an accelerator label, so that any item can show an icon.
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    image_ = gtk_image_new();
    label_ = gtk_accel_label_new("");
    gtk_label_set_xalign(GTK_LABEL(label_), 0.0F);
    gtk_box_pack_start(GTK_BOX(box), image_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), label_, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(item_), box);
    // Shows the picture widget too, so this must come before the icon update below, which hides it
    // again when there is no icon.
    gtk_widget_show_all(box);
    shown_impl(Change::Text);
    shown_impl(Change::Icon);
    show_accelerator();
    if (setup.kind == Kind::Check) {
      setting_ = true;
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item_), setup.checked);
      setting_ = false;
    }
    if (setup.kind == Kind::Submenu) {
      submenu_ = std::make_unique<GtkHostMenu>();
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item_), submenu_->as_menu());
    }
    g_signal_connect(item_, "activate", G_CALLBACK(on_activate), this);
  }
  // Takes ownership of the floating widget, so that removing it from a menu does not free it. The
  // destructor's unref matches this.
  g_object_ref_sink(item_);
  gtk_widget_set_sensitive(item_, setup.enabled);
  gtk_widget_show(item_);
}

GtkHostMenuItem::~GtkHostMenuItem() {
  // Must run first: removing the accelerators needs the widget and the submenu still in place.
  bind(nullptr);
  // The handler holds a raw pointer to this object, so it has to go before the object does.
  g_signal_handlers_disconnect_by_data(item_, this);
  // submenu_ is destroyed only after this body, when item_ is gone. Taking it off first keeps the
  // item's destruction from destroying the submenu's shell as well, and leaves that to the
  // submenu's own destructor.
  if (submenu_) gtk_menu_item_set_submenu(GTK_MENU_ITEM(item_), nullptr);
  gtk_widget_destroy(item_);
  g_object_unref(item_);
}

void GtkHostMenuItem::shown_impl(Change change) {
  switch (change) {
    case Change::Text:
      if (label_) gtk_label_set_text_with_mnemonic(GTK_LABEL(label_), gtk_mnemonic(setup_.text).c_str());
      break;
    case Change::Enabled: gtk_widget_set_sensitive(item_, setup_.enabled); break;
    case Change::Checked:
      if (!GTK_IS_CHECK_MENU_ITEM(item_)) break;
      // Changing the check mark from code also emits "activate"; the flag makes on_activate()
      // ignore that, so it is not reported as a user's choice.
      setting_ = true;
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item_), setup_.checked);
      setting_ = false;
      break;
    case Change::Accelerator: {
      // Saved because bind(nullptr) clears group_. Unbinding and binding again is what replaces
      // the key: bind() with the group already in use returns at once.
      GtkAccelGroup* group = group_;
      bind(nullptr);
      show_accelerator();
      bind(group);
      break;
    }
    case Change::Icon: show_icon(); break;
  }
}

void GtkHostMenuItem::show_accelerator() {
  if (!label_) return;
  if (setup_.accelerator) {
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label_), keyval_of(setup_.accelerator->code),
                              modifiers_of(*setup_.accelerator));
  } else {
    // Key 0 without modifiers clears the combination shown by an earlier accelerator.
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label_), 0, static_cast<GdkModifierType>(0));
  }
}

void GtkHostMenuItem::show_icon() {
  const auto& icon = setup_.icon;
  if (!image_) return;
  gtk_image_clear(GTK_IMAGE(image_));
  bool shown = false;
  // A system name takes precedence over pixels: if it has no themed match, the item shows no
  // picture, even if the icon carries pixels.
  if (icon && !icon->system_name.empty()) {
    if (const char* name = themed_icon(icon->system_name)) {
      gtk_image_set_from_icon_name(GTK_IMAGE(image_), name, GTK_ICON_SIZE_MENU);
      shown = true;
    }
  } else if (icon) {
    // Stays in use if GTK cannot tell the menu icon size.
    int size = 16;
    gtk_icon_size_lookup(GTK_ICON_SIZE_MENU, &size, nullptr);
    if (GdkPixbuf* pixbuf = pixbuf_of(*icon, size)) {
      gtk_image_set_from_pixbuf(GTK_IMAGE(image_), pixbuf);
      g_object_unref(pixbuf);
      shown = true;
    }
  }
  // A hidden picture takes up no room in the box, so the label moves to its place.
  gtk_widget_set_visible(image_, shown);
}

// Moves the item and its submenu to another accelerator group, or to none when group is null.
void GtkHostMenuItem::bind(GtkAccelGroup* group) {
  if (group_ == group) return;
  if (group_ && bound_) {
    // Uses the combination recorded when it was added, not setup_, which may already hold a new
    // one that the group does not know.
    gtk_widget_remove_accelerator(item_, group_, keyval_of(bound_->code), modifiers_of(*bound_));
  }
  bound_.reset();
  // Kept even when the item has no accelerator, so that one set later can be bound to it.
  group_ = group;
  if (group_ && setup_.accelerator) {
    // Not "visible": the label shows the combination itself, also where nothing is bound.
    gtk_widget_add_accelerator(item_, "activate", group_, keyval_of(setup_.accelerator->code),
                               modifiers_of(*setup_.accelerator), static_cast<GtkAccelFlags>(0));
    bound_ = setup_.accelerator;
  }
  if (submenu_) submenu_->bind(group);
}

void GtkHostMenuItem::on_activate(GtkMenuItem*, gpointer data) {
  auto* self = static_cast<GtkHostMenuItem*>(data);
  // Opening a submenu also activates its item, but that is not a choice.
  if (self->setting_ || self->submenu_) return;
  guarded([&] {
    // Read before the report: the core may let go of this item while it hears of the choice.
    GtkWindow* window = window_of_menu_item(self->item_);
    Choice choice = self->choice();
    // The report may lead to the window being destroyed. This reference keeps the object valid for
    // perform() afterwards, while self is not touched again once the report has run.
    if (window) g_object_ref(window);
    if (choice.report) choice.report();
    if (choice.action && window) perform(window, *choice.action, choice.about);
    if (window) g_object_unref(window);
  });
}

}  // namespace valdrun::platform::gtk
