/*
 * Turns an UpdateError into a readable sentence; Rejected and Failed errors are expected to carry
 * a complete sentence in their text and pass through unchanged, while Signature ignores it.
 */
#include "update/update_error.h"

namespace update {

std::string update_error_text(const UpdateError& error)
{
    switch (error.kind) {
    case UpdateErrorKind::Signature: return "the update information isn't signed by Kestraline, so it was ignored";
    case UpdateErrorKind::Damaged: return "the download was damaged (" + error.text + "); nothing was changed";
    case UpdateErrorKind::Unreachable: return "couldn't reach the update server (" + error.text + ")";
    case UpdateErrorKind::Rejected:
    case UpdateErrorKind::Failed: break;
    }
    return error.text;
}

} // namespace update
