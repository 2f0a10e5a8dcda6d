// How the JPEG library's reports are taken, for every decode and encode of
// ours: an error jumps back to where the caller set `jump`, a warning is
// noted in `warned`, nothing is printed.
#pragma once

#include <cstdio> // jpeglib.h needs FILE

#include <jpeglib.h>

#include <csetjmp>

namespace kl::jpeg {

struct Reports {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    bool warned;
};

[[noreturn]] inline void on_error(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<Reports*>(info->err)->jump, 1);
}

inline void on_message(j_common_ptr info, int level)
{
    if (level < 0)
        reinterpret_cast<Reports*>(info->err)->warned = true;
}

inline void say_nothing(j_common_ptr) {}

// The error manager to give a library object whose reports go to `reports`.
inline jpeg_error_mgr* reporting_to(Reports& reports)
{
    jpeg_error_mgr* err = jpeg_std_error(&reports.base);
    reports.base.error_exit = on_error;
    reports.base.emit_message = on_message;
    reports.base.output_message = say_nothing;
    reports.warned = false;
    return err;
}

} // namespace kl::jpeg
