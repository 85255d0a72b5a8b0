/*
 * Loads Pango at run time and keeps its functions as typed pointers in one shared table. Callers
 * reach them through pango(), which opens the library on first use.
 */
#include "reports/pango_api.hpp"

namespace meridora::reports {

// For layout_new this initialises the member layout_new from the symbol "pango_layout_new", typed
// after the header's declaration. decltype does not evaluate its operand, so the program needs no
// link to Pango. The lib member has to be declared before the function members, since members are
// initialised in order of declaration.
#define MERIDORA_PANGO_FN(name) name(lib.function<decltype(&::pango_##name)>("pango_" #name))
// The dependencies' functions (libpango's, GLib's) are found through pangocairo's handle.
PangoApi::PangoApi()
    : lib(MERIDORA_PANGOCAIRO_LIBRARY, "Pango"),
      MERIDORA_PANGO_FN(cairo_font_map_new),
      MERIDORA_PANGO_FN(cairo_context_set_resolution),
      MERIDORA_PANGO_FN(cairo_context_set_font_options),
      MERIDORA_PANGO_FN(cairo_show_layout),
      MERIDORA_PANGO_FN(cairo_show_layout_line),
      MERIDORA_PANGO_FN(font_map_create_context),
      MERIDORA_PANGO_FN(context_get_metrics),
      MERIDORA_PANGO_FN(font_description_new),
      MERIDORA_PANGO_FN(font_description_free),
      MERIDORA_PANGO_FN(font_description_set_family),
      MERIDORA_PANGO_FN(font_description_set_weight),
      MERIDORA_PANGO_FN(font_description_set_absolute_size),
      MERIDORA_PANGO_FN(font_metrics_get_ascent),
      MERIDORA_PANGO_FN(font_metrics_get_descent),
      MERIDORA_PANGO_FN(font_metrics_unref),
      MERIDORA_PANGO_FN(layout_new),
      MERIDORA_PANGO_FN(layout_set_text),
      MERIDORA_PANGO_FN(layout_set_font_description),
      MERIDORA_PANGO_FN(layout_get_font_description),
      MERIDORA_PANGO_FN(layout_set_width),
      MERIDORA_PANGO_FN(layout_set_wrap),
      MERIDORA_PANGO_FN(layout_set_ellipsize),
      MERIDORA_PANGO_FN(layout_get_extents),
      MERIDORA_PANGO_FN(layout_get_baseline),
      MERIDORA_PANGO_FN(layout_get_context),
      MERIDORA_PANGO_FN(layout_get_line_count),
      MERIDORA_PANGO_FN(layout_get_line_readonly),
      MERIDORA_PANGO_FN(layout_line_get_extents),
      object_unref(lib.function<decltype(&::g_object_unref)>("g_object_unref")) {}
#undef MERIDORA_PANGO_FN

// The static is built once, even with several threads calling; if its constructor throws, the next
// call tries again.
const PangoApi& pango() {
    static const PangoApi api;
    return api;
}

}  // namespace meridora::reports
