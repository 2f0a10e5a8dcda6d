// Lets go of large values on a thread of its own: a rebuild replaces a scene of
// 20 000 shapes and its drawing, whose freeing would otherwise hold up the frame
// that shows the new picture. What is queued is let go in the order given; at the
// program's end the queue is emptied before the thread stops.
#pragma once

#include <memory>

namespace kl {

// Drops `value` later, on the releasing thread (at once when that thread cannot
// be had). Other owners keep the value alive as before.
void release_later(std::shared_ptr<const void> value);

} // namespace kl
