// Another program's part in a paste: owns the clipboard with the text given on the command
// line, prints "ready", and serves it until it is ended.
//
//   clipboard_owner <text>
#include <gtk/gtk.h>

#include <cstdio>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: clipboard_owner <text>\n");
    return 2;
  }
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), argv[1], -1);
  gtk_clipboard_store(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  std::printf("ready\n");
  std::fflush(stdout);
  gtk_main();
  return 0;
}
