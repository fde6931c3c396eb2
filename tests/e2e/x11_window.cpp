// Plays the user and the window manager for the end-to-end tests: finds the program's
// window by process id, reports its title and client-area size, and asks it to close the
// way a window manager's close button does (a WM_DELETE_WINDOW client message).
//
//   x11_window info <pid> [timeout-ms]   prints "<width> <height> <icon> <title>" once mapped,
//                                        <icon> being the first window icon's size, WxH
//   x11_window class <pid>               prints "<instance> <class>", the window's WM_CLASS
//   x11_window close <pid>               sends WM_DELETE_WINDOW
//   x11_window cover <pid>               maps a window of its own over the program's, prints
//                                        its id once it shows, and keeps it until stdin ends
//   x11_window above <pid> <id>          prints "above" when the program's window is stacked
//                                        above window <id>, else "below"
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace {

Display* display = nullptr;

std::optional<unsigned long> cardinal(Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) != Success ||
      !data) {
    return std::nullopt;
  }
  std::optional<unsigned long> value;
  if (format == 32 && count == 1) value = *reinterpret_cast<unsigned long*>(data);
  XFree(data);
  return value;
}

bool accepts_delete(Window window, Atom delete_window) {
  Atom* protocols = nullptr;
  int count = 0;
  if (!XGetWMProtocols(display, window, &protocols, &count)) return false;
  bool found = false;
  for (int i = 0; i < count; ++i) found = found || protocols[i] == delete_window;
  XFree(protocols);
  return found;
}

// The mapped toplevel of the process that takes close requests (GTK's hidden leader
// window carries the same process id but no protocols).
Window find(Window under, unsigned long pid, Atom pid_atom, Atom delete_window) {
  XWindowAttributes attributes;
  if (XGetWindowAttributes(display, under, &attributes) && attributes.map_state == IsViewable &&
      cardinal(under, pid_atom) == pid && accepts_delete(under, delete_window)) {
    return under;
  }
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, under, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && !found; ++i) found = find(children[i], pid, pid_atom, delete_window);
  if (children) XFree(children);
  return found;
}

std::string title(Window window) {
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string text;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 1024, False, utf8,
                         &type, &format, &count, &after, &data) == Success &&
      data) {
    text.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return text;
}

// The size of the first image in _NET_WM_ICON (width, height, then the pixels), or "none".
std::string icon_size(Window window) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string size = "none";
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0, 2, False,
                         XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data) {
    auto* values = reinterpret_cast<unsigned long*>(data);
    if (format == 32 && count == 2) size = std::to_string(values[0]) + "x" + std::to_string(values[1]);
    XFree(data);
  }
  return size;
}

int ignore_errors(Display*, XErrorEvent*) {
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s info|class|close|cover <pid> [timeout-ms] | above <pid> <id>\n", argv[0]);
    return 2;
  }
  std::string command = argv[1];
  unsigned long pid = std::strtoul(argv[2], nullptr, 10);
  std::string command_arg = argc > 3 ? argv[3] : "";
  int timeout_ms = argc > 3 && command != "above" ? std::atoi(argv[3]) : 10000;
  display = XOpenDisplay(nullptr);
  if (!display) {
    std::fputs("cannot open display\n", stderr);
    return 2;
  }
  // Windows come and go while the tree is walked.
  XSetErrorHandler(ignore_errors);
  Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);

  Window window = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!(window = find(DefaultRootWindow(display), pid, pid_atom, delete_window))) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "no window of process %lu\n", pid);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  if (command == "info") {
    XWindowAttributes attributes;
    XGetWindowAttributes(display, window, &attributes);
    std::printf("%d %d %s %s\n", attributes.width, attributes.height, icon_size(window).c_str(),
                title(window).c_str());
  } else if (command == "class") {
    XClassHint hint{};
    if (!XGetClassHint(display, window, &hint)) {
      std::fprintf(stderr, "the window of process %lu has no WM_CLASS\n", pid);
      return 1;
    }
    std::printf("%s %s\n", hint.res_name, hint.res_class);
    XFree(hint.res_name);
    XFree(hint.res_class);
  } else if (command == "close") {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(delete_window);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
  } else if (command == "cover") {
    XWindowAttributes attributes;
    XGetWindowAttributes(display, window, &attributes);
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    Window cover = XCreateSimpleWindow(display, DefaultRootWindow(display), x, y, attributes.width,
                                       attributes.height, 0, 0, 0);
    XMapRaised(display, cover);
    XSync(display, False);
    XWindowAttributes shown{};
    while (XGetWindowAttributes(display, cover, &shown) && shown.map_state != IsViewable) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::printf("%lu\n", cover);
    std::fflush(stdout);
    char ignored[64];
    while (std::fread(ignored, 1, sizeof ignored, stdin) > 0) {
    }
    XDestroyWindow(display, cover);
    XSync(display, False);
  } else if (command == "above") {
    // Without a window manager every toplevel is a child of the root, listed bottom first.
    Window other = std::strtoul(command_arg.c_str(), nullptr, 10);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    int mine = -1;
    int theirs = -1;
    for (unsigned int i = 0; i < count; ++i) {
      if (children[i] == window) mine = static_cast<int>(i);
      if (children[i] == other) theirs = static_cast<int>(i);
    }
    if (children) XFree(children);
    if (mine < 0 || theirs < 0) {
      std::fprintf(stderr, "window %lu or %lu is not a child of the root\n", window, other);
      return 1;
    }
    std::printf("%s\n", mine > theirs ? "above" : "below");
  } else {
    std::fprintf(stderr, "unknown command %s\n", command.c_str());
    return 2;
  }
  XCloseDisplay(display);
  return 0;
}
