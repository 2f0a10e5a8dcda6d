// Every change that the update library makes to files passes through one point.
// Tests use it to stop the process, or to fail the operation, at each change in
// turn, and to take the waits between retries out of the clock. Nothing is
// installed by default: the operations then simply run.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

namespace update {

enum class MutationKind {
    CreateFolders, // path and its missing parents
    WriteFile,     // create or truncate path, write, flush
    CopyFile,      // a blob copied to a new file at path
    Rename,        // path onto to
    RemoveFile,    // path
    RemoveTree,    // path with everything in it
    RemoveFolder,  // path, only when empty
};

struct Mutation {
    MutationKind kind;
    std::filesystem::path path;
    std::filesystem::path to; // renames only
};

enum class MutationVerdict { Proceed, Fail };

struct MutationHooks {
    // Called before each change; Fail makes the change fail with an I/O error.
    std::function<MutationVerdict(const Mutation&)> before;
    // Replaces the waits between retries.
    std::function<void(std::chrono::milliseconds)> sleep;
};

// Installs hooks for the whole process (nullptr removes them). The hooks must
// outlive their installation.
void set_mutation_hooks(const MutationHooks* hooks);

} // namespace update
