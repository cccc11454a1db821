/* The baseline for the memory comparison: a plain WebKitGTK window of the application's size showing a
 * small page, with every web view setting left at its default. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char* kPage =
    "<!doctype html><html><head><meta charset='utf-8'><title>bare</title></head>"
    "<body style='font-family:sans-serif'><h1>Hello</h1><p>A small page.</p></body></html>";

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 760);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
