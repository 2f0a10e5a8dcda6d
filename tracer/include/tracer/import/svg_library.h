// The SVG renderer (librsvg, with pango, gdk-pixbuf, libxml2 and gio behind it)
// is opened only when a drawing is first read: mapping it at start-up cost
// every process, a trace of a PNG included, several milliseconds on one thread.
// Its functions, and the few of glib's and gio's that go with a handle, are
// called through the table below, filled once by load().
#pragma once

#include "tracer/error.h"

#include <librsvg/rsvg.h> // with gio's and glib's headers

namespace tracer::svg {

#define KL_SVG_FUNCTIONS(X)                                                                                        \
    X(rsvg_handle_new_from_data)                                                                                   \
    X(rsvg_handle_new_from_stream_sync)                                                                            \
    X(rsvg_handle_set_dpi)                                                                                         \
    X(rsvg_handle_get_intrinsic_size_in_pixels)                                                                    \
    X(rsvg_handle_get_intrinsic_dimensions)                                                                        \
    X(rsvg_handle_get_geometry_for_layer)                                                                          \
    X(rsvg_handle_render_document)                                                                                 \
    X(g_object_unref)                                                                                              \
    X(g_error_free)                                                                                                \
    X(g_file_new_for_path)                                                                                         \
    X(g_memory_input_stream_new_from_data)

struct Library {
#define KL_SVG_POINTER(name) decltype(&::name) name = nullptr;
    KL_SVG_FUNCTIONS(KL_SVG_POINTER)
#undef KL_SVG_POINTER
};

// The library, opened on the first call; else "the SVG library could not be
// loaded: " and the loader's reason. Safe from any thread.
Result<const Library*> load();

// The library load() gave: only where a handle of it is already held.
const Library& loaded();

} // namespace tracer::svg
