/*
 * Keeps the records of an optional package on disk: where its components lie, which settings were
 * chosen, and whether the installed files are intact. Settings and install markers pass through
 * JSON, and a record with a malformed part is refused as a whole. Saving goes through a temporary
 * file and a rename. An installation can be checked quickly by file sizes or thoroughly by digest,
 * and both checks look in the folder that component_dir picks. State lives in the file system, so
 * results can change between calls.
 */
#include "aipkg/package_folder.h"
#include "aipkg/package_settings.h"
#include "aipkg/record_json.h"

#include "platform/environment.h"
#include "platform/folders.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <unistd.h>

namespace aipkg {

namespace fs = std::filesystem;
using OJson = nlohmann::ordered_json;

namespace {

// A file that cannot be opened gives nothing, while an empty file gives an empty string.
std::optional<std::string> read_whole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return std::move(out).str();
}

// Looks at the entry itself and does not follow links, so a link whose target is gone still counts
// as present.
bool present(const fs::path& p)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec)) && !ec;
}

std::string errno_text(int err) { return std::generic_category().message(err); }

// A record is an object of named members or an array of its members in order:
// the members named by `keys`, null where an object leaves one out; nothing for
// anything else, an array of another length included.
template <std::size_t N>
std::optional<std::array<const Json*, N>> record_members(const Json& record, const std::array<const char*, N>& keys)
{
    // The pointers lead into `record`, which must outlive the result.
    std::array<const Json*, N> out{};
    if (record.is_object()) {
        for (std::size_t i = 0; i < N; ++i) {
            const auto it = record.find(keys[i]);
            out[i] = it == record.end() ? nullptr : &*it;
        }
    } else if (record.is_array() && record.size() == N) {
        for (std::size_t i = 0; i < N; ++i)
            out[i] = &record[i];
    } else {
        return std::nullopt;
    }
    return out;
}

} // namespace

fs::path ai_package_dir()
{
    // The per-user local data folder; never the shared temporary folder, because
    // the package holds libraries the helper loads.
    return platform::app_data_root(platform::process_environment(), "LOCALAPPDATA") / "Tessaval" / "AI Package";
}

std::optional<fs::path> program_package_dir()
{
    std::error_code ec;
    // This link names the running executable, so the folder is found beside the program whatever
    // the current directory is. The path is only built here; component_dir checks that it exists.
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !self.has_parent_path())
        return std::nullopt;
    return self.parent_path() / "AI Package";
}

// The per-user folder wins as soon as anything stands there, even a damaged component. The folder
// beside the program is used only if it holds the component as a directory; failing both, the
// per-user path is returned although nothing is there.
fs::path component_dir(std::string_view id)
{
    const fs::path primary = ai_package_dir() / "components" / fs::path(std::string(id));
    if (present(primary))
        return primary;
    if (const auto program = program_package_dir()) {
        const fs::path alt = *program / "components" / fs::path(std::string(id));
        std::error_code ec;
        if (fs::is_directory(alt, ec))
            return alt;
    }
    return primary;
}

fs::path component_dir(const AiModelEntry& model) { return component_dir(model.id); }
fs::path component_dir(const AiRuntimePackage& runtime) { return component_dir(runtime.id); }

std::string settings_to_json(const PkgSettings& settings)
{
    OJson j = OJson::object();
    // Having no model is written as an explicit null, which settings_from_json reads back as no
    // model.
    j["model"] = settings.model ? OJson(*settings.model) : OJson(nullptr);
    j["backend"] = settings.backend;
    OJson tests = OJson::array();
    for (const auto& t : settings.tests)
        tests.push_back(self_test_to_json(t));
    j["tests"] = std::move(tests);
    return j.dump(2);
}

// A member left out keeps its default, but one of the wrong type rejects the whole text. Null is
// accepted for the model alone: {"model": null} is fine, {"backend": null} is not.
std::optional<PkgSettings> settings_from_json(std::string_view text)
{
    const auto parsed = parse_record_json(text);
    if (!parsed)
        return std::nullopt;
    const auto members = record_members<3>(*parsed, {"model", "backend", "tests"});
    if (!members)
        return std::nullopt;
    const auto [model, backend, tests] = *members;
    PkgSettings out;
    if (model && !model->is_null()) {
        if (!model->is_string())
            return std::nullopt;
        out.model = model->get<std::string>();
    }
    if (backend) {
        if (!backend->is_string())
            return std::nullopt;
        out.backend = backend->get<std::string>();
    }
    if (tests) {
        if (!tests->is_array())
            return std::nullopt;
        for (const auto& entry : *tests) {
            auto test = self_test_from_json(entry);
            if (!test)
                return std::nullopt;
            out.tests.push_back(std::move(*test));
        }
    }
    return out;
}

// A missing file and an unreadable record both give default settings, so the caller cannot tell
// them apart.
PkgSettings load_ai_package_settings()
{
    const auto text = read_whole(ai_package_dir() / "settings.json");
    if (!text)
        return {};
    return settings_from_json(*text).value_or(PkgSettings{});
}

// Readers see either the old record or the complete new one, never a half-written file. The
// target's folder must already exist.
std::expected<void, std::string> write_record_atomically(const fs::path& target, std::string_view text)
{
    // A new temporary of a random name, never an existing file or a link: whatever
    // stands at a guessable name is neither written through nor removed.
    thread_local std::mt19937_64 bits{std::random_device{}()};
    fs::path temp;
    int fd = -1;
    // Only a name already taken is worth another try; any other error, such as a missing folder,
    // ends the loop at once.
    for (int tries = 0; fd < 0 && tries < 16; ++tries) {
        // The temporary sits in the target's own folder because rename cannot move a file across
        // file systems.
        temp = target.parent_path() / ("." + target.filename().string() + "." + std::to_string(getpid()) + "-" +
                                       std::to_string(bits()) + ".tmp");
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return std::unexpected(temp.string() + ": " + errno_text(errno));
    // The error number is passed by value, so close and unlink cannot change the one reported.
    auto fail = [&](int err) -> std::expected<void, std::string> {
        ::close(fd);
        ::unlink(temp.c_str());
        return std::unexpected(target.string() + ": " + errno_text(err));
    };
    std::size_t done = 0;
    while (done < text.size()) {
        // write may take fewer bytes than asked, so the loop goes on from `done`; a call
        // interrupted by a signal is repeated from the same place.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // an incomplete file.
    if (::fsync(fd) != 0)
        return fail(errno);
    // `fail` is not used from here on because it would close the descriptor a second time.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(target.string() + ": " + errno_text(err));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return std::unexpected(target.string() + ": " + errno_text(err));
    }
    return {};
}

std::expected<void, std::string> save_ai_package_settings(const PkgSettings& settings)
{
    const fs::path dir = ai_package_dir();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return std::unexpected(dir.string() + ": " + ec.message());
    return write_record_atomically(dir / "settings.json", settings_to_json(settings));
}

// Both names must match, so results of the same model on another device stay.
void remove_self_tests(std::vector<SelfTest>& tests, std::string_view model, std::string_view device)
{
    std::erase_if(tests, [&](const SelfTest& t) { return t.model == model && t.device == device; });
}

// Each file becomes a pair of name and size, such as ["a.bin", 1024], the form
// install_marker_from_json expects.
std::string install_marker_to_json(const Marker& marker)
{
    OJson j = OJson::object();
    j["id"] = marker.id;
    OJson files = OJson::array();
    for (const auto& [name, size] : marker.files)
        files.push_back(OJson::array({name, size}));
    j["files"] = std::move(files);
    return j.dump(2);
}

std::optional<Marker> install_marker_from_json(std::string_view text)
{
    const auto parsed = parse_record_json(text);
    if (!parsed)
        return std::nullopt;
    const auto members = record_members<2>(*parsed, {"id", "files"});
    if (!members)
        return std::nullopt;
    const auto [id, files] = *members;
    // Unlike in the settings, both members are required here.
    if (!id || !files || !id->is_string() || !files->is_array())
        return std::nullopt;
    Marker m;
    m.id = id->get<std::string>();
    for (const auto& f : *files) {
        // A size has to be a whole number without a sign: -1 or 1024.0 rejects the marker.
        if (!f.is_array() || f.size() != 2 || !f[0].is_string() || !f[1].is_number_unsigned())
            return std::nullopt;
        m.files.emplace_back(f[0].get<std::string>(), f[1].get<std::uint64_t>());
    }
    return m;
}

// No folder gives the default state; a folder without a readable marker is damaged. Sizes alone
// are compared, which is quick but misses a change that keeps the length; verify_component_files
// reads the contents.
InstallState load_install_marker(ComponentRef component)
{
    const fs::path dir = component_dir(component.id);
    if (!present(dir))
        return {};
    const auto text = read_whole(dir / "component.json");
    const auto marker = text ? install_marker_from_json(*text) : std::nullopt;
    if (!marker)
        return {InstallState::Kind::Damaged, "installation record missing"};
    for (const auto& [name, size] : marker->files) {
        std::error_code ec;
        const auto length = fs::file_size(dir / fs::path(name), ec);
        if (ec) {
            // An error does not always mean absence: a directory or a dangling link under that
            // name also has no size, and is reported as the wrong size.
            if (!present(dir / fs::path(name)))
                return {InstallState::Kind::Damaged, name + " is missing"};
            return {InstallState::Kind::Damaged, name + " has the wrong size"};
        }
        if (length != size)
            return {InstallState::Kind::Damaged, name + " has the wrong size"};
    }
    return {InstallState::Kind::Installed, {}};
}

// Stops at the first file that fails.
std::expected<void, std::string> verify_component_files(ComponentRef component)
{
    const fs::path dir = component_dir(component.id);
    for (const auto& file : component.files) {
        // Entries with a member list are passed over, so success says nothing about them.
        if (!file.members.empty())
            continue;
        const fs::path path = dir / fs::path(file.file_name);
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
        if (!f)
            return std::unexpected(file.file_name + ": " + errno_text(errno));
        // There are two layers: an outer error means the check could not be done, an inner false
        // that the contents differ.
        const auto match = verify_file_digest(f.get(), file);
        if (!match)
            return std::unexpected(match.error());
        if (!*match)
            return std::unexpected(file.file_name + " does not match its published hash");
    }
    return {};
}

// Having nothing to remove counts as success. Only the per-user folder goes, so component_dir may
// still find components beside the program. After an error, part of the folder may already be
// gone.
std::expected<void, std::string> remove_ai_package()
{
    const fs::path dir = ai_package_dir();
    if (!present(dir))
        return {};
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (ec)
        return std::unexpected("could not remove " + dir.string() + " (" + ec.message() +
                               "); close the AI tool first");
    return {};
}

} // namespace aipkg
