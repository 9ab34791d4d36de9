// Widget text through Pango and Cairo: each line is laid out on one line,
// centred in its rectangle and drawn into an 8-bit alpha surface whose
// coverage is laid over the layer.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <memory>
#include <string>

#include "kr/engine/platform/text_rasterizer.hpp"

namespace kr::engine::platform {

namespace {

// The free function is a template argument, so the deleter holds no state and the pointers stay as
// small as plain ones.
template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const {
    if (p) Free(p);
  }
};
// g_object_unref takes an untyped pointer, which doesn't fit the deleter's signature; this wrapper
// does.
void unref_object(GObject* o) { g_object_unref(o); }
using Surface = std::unique_ptr<cairo_surface_t, Deleter<cairo_surface_t, cairo_surface_destroy>>;
using Context = std::unique_ptr<cairo_t, Deleter<cairo_t, cairo_destroy>>;
using FontDescription =
    std::unique_ptr<PangoFontDescription, Deleter<PangoFontDescription, pango_font_description_free>>;
using Object = std::unique_ptr<GObject, Deleter<GObject, unref_object>>;

// The widget faces are those of another desktop; these installed ones take
// their place (Noto Sans CJK for Chinese text, a plain sans for the clock),
// with fontconfig's choice behind them.
std::string family_for(std::string_view face) {
  // Pango takes a comma-separated list and tries the families in order.
  if (face == "Microsoft YaHei UI") return "Noto Sans CJK SC, Noto Sans CJK, DejaVu Sans, sans-serif";
  if (face == "Segoe UI Variable") return "DejaVu Sans, Noto Sans CJK SC, sans-serif";
  return std::string(face) + ", sans-serif";
}

class PangoTextRasterizer final : public TextRasterizer {
 public:
  // Draws into a surface of its own and touches `layer` only in the last loop, so a false return
  // leaves the layer as it was. A rectangle wholly outside the layer returns true and changes
  // nothing.
  bool rasterize(std::string_view line, std::string_view face, int px, int weight, const TextRect& rect,
                 Coverage& layer) override {
    const int width = static_cast<int>(layer.width), height = static_cast<int>(layer.height);
    if (width <= 0 || height <= 0 || layer.values.size() != std::size_t(width) * height || px <= 0) return false;
    // A new surface starts fully transparent, so afterwards only the drawn text has coverage.
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_A8, width, height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return false;
    Context cr(cairo_create(surface.get()));
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return false;

    Object layout_object(G_OBJECT(pango_cairo_create_layout(cr.get())));
    auto* layout = PANGO_LAYOUT(layout_object.get());
    FontDescription font(pango_font_description_new());
    pango_font_description_set_family(font.get(), family_for(face).c_str());
    // An absolute size is in Pango units of the device, so the text is `px` pixels high in font
    // size whatever the screen's resolution setting.
    pango_font_description_set_absolute_size(font.get(), static_cast<double>(px) * PANGO_SCALE);
    pango_font_description_set_weight(font.get(), static_cast<PangoWeight>(std::clamp(weight, 100, 1000)));
    pango_layout_set_font_description(layout, font.get());
    // Keeps a line break inside the text from starting a second line.
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    // The length is passed because a string_view need not end in NUL.
    pango_layout_set_text(layout, line.data(), static_cast<int>(line.size()));

    int text_w = 0, text_h = 0;
    pango_layout_get_pixel_size(layout, &text_w, &text_h);
    const int rect_w = rect.right - rect.left, rect_h = rect.bottom - rect.top;
    cairo_rectangle(cr.get(), rect.left, rect.top, rect_w, rect_h);
    // Text larger than the rectangle is cut at its edges and doesn't spill over neighbouring text.
    cairo_clip(cr.get());
    cairo_set_source_rgba(cr.get(), 1, 1, 1, 1);
    // In a rectangle 100 wide, text 60 wide starts 20 in; text 130 wide starts 15 before the left
    // edge and loses both ends to the clip.
    cairo_move_to(cr.get(), rect.left + (rect_w - text_w) / 2, rect.top + (rect_h - text_h) / 2);
    pango_cairo_show_layout(cr.get(), layout);
    // Pending drawing must be finished before the pixels are read directly.
    cairo_surface_flush(surface.get());

    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    // Cairo may pad its rows, so the surface is indexed by stride, while the layer's rows are
    // exactly `width` long.
    const int stride = cairo_image_surface_get_stride(surface.get());
    if (data == nullptr) return false;
    // Visits only the part of the rectangle inside the layer, which keeps both indexes in range
    // when the rectangle sticks out.
    for (int y = std::max(rect.top, 0); y < std::min(rect.bottom, height); ++y) {
      for (int x = std::max(rect.left, 0); x < std::min(rect.right, width); ++x) {
        const unsigned c = data[static_cast<std::size_t>(y) * stride + x];
        if (c == 0) continue;
        auto& d = layer.values[static_cast<std::size_t>(y) * width + x];
        // Lays the new coverage over the old, so overlapping texts add up without passing 255: 128
        // over 100 gives 128 + 100 * 127 / 255 = 177.
        d = static_cast<std::uint8_t>(c + d * (255 - c) / 255);
      }
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<TextRasterizer> create_text_rasterizer() { return std::make_unique<PangoTextRasterizer>(); }

}  // namespace kr::engine::platform
