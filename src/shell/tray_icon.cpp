/*
 * Draws the logo with cairo and stores it as a PNG in the user's runtime folder for the tray.
 * write_tray_icon calls logo_pixbuf, saves the picture, and returns the folder with the icon's
 * name without ".png".
 */
#include "shell/tray_icon.hpp"

#include <gtk/gtk.h>

#include <unistd.h>
#include <cmath>

namespace wavelark::shell {

// The caller owns the returned pixbuf and must unref it; null means that drawing failed.
GdkPixbuf* logo_pixbuf(int size) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, size / 64.0, size / 64.0);  // drawn on the logo's 64 x 64 view box

  auto rgb = [cr](unsigned hex) {
    // Splits 0xRRGGBB into cairo's 0 to 1 range: 0x3DDC97 gives 61, 220 and 151, each divided by
    // 255.
    cairo_set_source_rgb(cr, ((hex >> 16) & 0xff) / 255.0, ((hex >> 8) & 0xff) / 255.0, (hex & 0xff) / 255.0);
  };
  // Rounded square, radius 16.
  const double r = 16;
  cairo_new_sub_path(cr);
  cairo_arc(cr, 64 - r, r, r, -M_PI / 2, 0);
  cairo_arc(cr, 64 - r, 64 - r, r, 0, M_PI / 2);
  cairo_arc(cr, r, 64 - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  rgb(0x0B3D3A);
  cairo_fill(cr);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  // The arc.
  cairo_move_to(cr, 18, 34);
  cairo_curve_to(cr, 24, 20, 40, 20, 46, 34);
  cairo_set_line_width(cr, 4);
  rgb(0x3DDC97);
  cairo_stroke(cr);
  // The dot.
  cairo_arc(cr, 32, 38, 6, 0, 2 * M_PI);
  rgb(0xF4F7F6);
  cairo_fill(cr);
  // Two short strokes.
  cairo_move_to(cr, 26, 22);
  cairo_line_to(cr, 29, 28);
  cairo_move_to(cr, 38, 22);
  cairo_line_to(cr, 35, 28);
  cairo_set_line_width(cr, 3);
  rgb(0x7BE0C0);
  cairo_stroke(cr);

  cairo_destroy(cr);
  cairo_surface_flush(surface);
  GdkPixbuf* pixbuf = nullptr;
  // Cairo keeps the first error in the surface and ignores later drawing, so one check at the end
  // is enough.
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS)
    pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
  cairo_surface_destroy(surface);
  return pixbuf;
}

Result<TrayIconFile> write_tray_icon() {
  GdkPixbuf* pixbuf = logo_pixbuf(32);
  if (!pixbuf) return fail("cannot draw the tray icon");
  const char* base = g_get_user_runtime_dir();
  gchar* folder = g_build_filename(base, "wavelark", nullptr);
  // Mode 0700 keeps the folder to this user. If it cannot be created, the save below fails and
  // reports the error.
  g_mkdir_with_parents(folder, 0700);
  gchar* file = g_build_filename(folder, "wavelark-tray.png", nullptr);
  GError* error = nullptr;
  const gboolean ok = gdk_pixbuf_save(pixbuf, file, "png", &error, nullptr);
  g_object_unref(pixbuf);
  TrayIconFile out{folder, "wavelark-tray"};
  g_free(file);
  g_free(folder);
  if (!ok) {
    std::string text = error ? error->message : "cannot write the tray icon";
    if (error) g_error_free(error);
    return fail(text);
  }
  return out;
}

}  // namespace wavelark::shell
