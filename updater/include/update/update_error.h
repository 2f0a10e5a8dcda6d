// The failure of every update operation, in both the updater and the update
// client of the main program: a kind and, for all kinds but Signature, a text
// for the user (a lower-case clause without a final full stop).
#pragma once

#include <expected>
#include <string>

namespace update {

enum class UpdateErrorKind {
    Signature,   // the signature is missing, unreadable, malformed or does not verify
    Rejected,    // the release or update information is not acceptable here
    Damaged,     // a copied or downloaded file does not match what was signed
    Unreachable, // the update server could not be reached (update client only)
    Failed,      // any other failure of reading, writing, replacing or restoring

    // The update client's names for the same kinds.
    Unsigned = Signature,
    Invalid = Rejected,
    Network = Unreachable,
    Local = Failed,
};

struct UpdateError {
    UpdateErrorKind kind = UpdateErrorKind::Failed;
    std::string text;

    static UpdateError signature() { return {UpdateErrorKind::Signature, {}}; }
    static UpdateError rejected(std::string t) { return {UpdateErrorKind::Rejected, std::move(t)}; }
    static UpdateError damaged(std::string t) { return {UpdateErrorKind::Damaged, std::move(t)}; }
    static UpdateError unreachable(std::string t) { return {UpdateErrorKind::Unreachable, std::move(t)}; }
    static UpdateError failed(std::string t) { return {UpdateErrorKind::Failed, std::move(t)}; }

    friend bool operator==(const UpdateError&, const UpdateError&) = default;
};

template <typename T>
using UpdateResult = std::expected<T, UpdateError>;

inline std::unexpected<UpdateError> fail_update(UpdateError e) { return std::unexpected(std::move(e)); }

// The one sentence that the update prompt shows for an error of the update client.
[[nodiscard]] std::string update_error_text(const UpdateError& error);

} // namespace update
