// The image library (libvips and its hundred or so dependencies) is opened
// only when a file first needs it: mapping it costs a whole-process trace of a
// PNG or JPEG, which our own readers decode, more than some of its stages.
// Its functions are called through the table below, filled once by load().
// Include only where the library's headers are on the include path.
#pragma once

#include "tracer/error.h"

#include <vips/vips.h>

namespace kl::vips {

#define KL_VIPS_FUNCTIONS(X)                                                                                       \
    X(vips_init)                                                                                                   \
    X(vips_version)                                                                                                \
    X(vips_error_buffer)                                                                                           \
    X(vips_error_clear)                                                                                            \
    X(vips_cache_set_max)                                                                                          \
    X(vips_concurrency_set)                                                                                        \
    X(vips_foreign_find_load)                                                                                      \
    X(vips_foreign_find_save_buffer)                                                                               \
    X(vips_pngload)                                                                                                \
    X(vips_jpegload)                                                                                               \
    X(vips_gifload)                                                                                                \
    X(vips_webpload)                                                                                               \
    X(vips_tiffload)                                                                                               \
    X(vips_magickload)                                                                                             \
    X(vips_jpegsave_buffer)                                                                                        \
    X(vips_image_write_to_buffer)                                                                                  \
    X(vips_image_new_from_memory)                                                                                  \
    X(vips_image_new_from_memory_copy)                                                                             \
    X(vips_image_copy_memory)                                                                                      \
    X(vips_image_write_to_memory)                                                                                  \
    X(vips_image_get_width)                                                                                        \
    X(vips_image_get_height)                                                                                       \
    X(vips_image_get_bands)                                                                                        \
    X(vips_image_get_format)                                                                                       \
    X(vips_image_get_coding)                                                                                       \
    X(vips_image_get_interpretation)                                                                               \
    X(vips_image_get_filename)                                                                                     \
    X(vips_image_hasalpha)                                                                                         \
    X(vips_image_get_typeof)                                                                                       \
    X(vips_image_get_blob)                                                                                         \
    X(vips_image_set_blob_copy)                                                                                    \
    X(vips_colourspace)                                                                                            \
    X(vips_cast)                                                                                                   \
    X(vips_bandjoin_const1)                                                                                        \
    X(vips_extract_band)                                                                                           \
    X(vips_extract_area)                                                                                           \
    X(vips_premultiply)                                                                                            \
    X(vips_unpremultiply)                                                                                          \
    X(vips_resize)                                                                                                 \
    X(vips_embed)                                                                                                  \
    X(g_object_ref)                                                                                                \
    X(g_object_unref)                                                                                              \
    X(g_signal_connect_data)                                                                                       \
    X(g_free)

struct Library {
#define KL_VIPS_POINTER(name) decltype(&::name) name = nullptr;
    KL_VIPS_FUNCTIONS(KL_VIPS_POINTER)
#undef KL_VIPS_POINTER
};

// The library, opened and started on the first call; else "the image library
// could not be loaded: " and the loader's reason (missing, or of another
// interface version). Safe from any thread. g_object_ref is a macro of glib's:
// call it as (lib.g_object_ref)(image).
tracer::Result<const Library*> load();

// The library load() gave: only where an image of it is already held.
const Library& loaded();

} // namespace kl::vips
