// Print & Cut: a job appears in the hot folder complete and under a free name, or
// not at all; nothing is ever replaced; every failure leaves the folder as it was
// and says why in plain words. The send command around it reports what was sent.
#include "document/hot_folder.h"

#include "../export/export_fixtures.h"
#include "document/export.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <regex>
#include <thread>

namespace kl {
namespace {

using testing::DocFixture;
using testing::folder_entries;
using testing::read_bytes;
using testing::ScratchDir;
using testing::write_bytes;

// Wraps a std::errc in the generic category, so tests can write plain POSIX conditions and the
// failure tables can hold std::errc values until they are needed.
std::error_code err(std::errc e) { return std::make_error_code(e); }

// The real calls, with any of them made to fail and a hook before each move.
class ScriptedSystem final : public HotFolderSystem {
public:
    // An empty optional sends the call on to the real system; a set one is returned every time
    // that call is made, with nothing done on disk. Tests set these before publishing starts.
    std::optional<std::error_code> create_error, write_error, link_error, move_error;
    // Gets the target name, not the temporary one, and runs even when move_error is set.
    std::function<void(const std::filesystem::path& target)> before_move;
    // Freezes the clock, which makes the temporary name predictable because that name is built
    // from the process id and the time.
    std::optional<std::uint64_t> fixed_time;

    // A scripted error comes back before any file exists, so this case tests a failure with
    // nothing to clean up.
    std::expected<int, std::error_code> create_new(const std::filesystem::path& path) override
    {
        if (create_error)
            return std::unexpected(*create_error);
        return real().create_new(path);
    }
    std::error_code write_all(int fd, std::span<const std::byte> bytes) override
    {
        // By this point create_new has normally made a real file. Failing here leaves an empty
        // temporary file behind, which the publisher has to remove for the folder to look
        // untouched.
        return write_error ? *write_error : real().write_all(fd, bytes);
    }
    std::error_code flush(int fd) override { return real().flush(fd); }
    std::error_code close(int fd) override { return real().close(fd); }
    std::error_code link(const std::filesystem::path& existing, const std::filesystem::path& target) override
    {
        return link_error ? *link_error : real().link(existing, target);
    }
    std::error_code move_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) override
    {
        // The hook must come before the real move: a file it creates under the target name then
        // makes the move meet a name that was free a moment ago.
        if (before_move)
            before_move(to);
        return move_error ? *move_error : real().move_no_replace(from, to);
    }
    bool exists(const std::filesystem::path& path) override { return real().exists(path); }
    void remove(const std::filesystem::path& path) override { real().remove(path); }
    long process_id() const override { return real().process_id(); }
    std::uint64_t now_ns() const override { return fixed_time ? *fixed_time : real().now_ns(); }

private:
    static HotFolderSystem& real() { return posix_hot_folder_system(); }
};

// Number 1 carries no suffix, so a second job of the same design is the first to get one:
// candidate(2) gives "logo-cut-2.pdf".
TEST(HotFolderName, CandidatesNumberFromTwo)
{
    const HotFolderName name = hot_folder_name("logo-cut", "pdf");
    EXPECT_EQ(name.first, 1u);
    EXPECT_EQ(name.candidate(1), "logo-cut.pdf");
    EXPECT_EQ(name.candidate(2), "logo-cut-2.pdf");
    EXPECT_EQ(name.candidate(10000), "logo-cut-10000.pdf");
    // The leading dot is what JobWatcher relies on below to tell unfinished files from jobs.
    EXPECT_EQ(hot_folder_temporary_name(42, 1234567890123), ".kestraline-42-1234567890123.part");
}

TEST(CheckHotFolder, FolderFileMissingAndUnreachable)
{
    ScratchDir dir;
    write_bytes(dir / "file", "x");
    const auto s = [](const std::filesystem::path& p) { return p.string(); };
    // No value means the folder can be used; otherwise the result is the whole sentence shown to
    // the user.
    EXPECT_EQ(check_hot_folder(dir.path()), std::nullopt);
    EXPECT_EQ(check_hot_folder(dir / "file"), "Nothing was sent: the Print & Cut folder " + s(dir / "file")
                                                  + " is a file, not a folder. Choose the folder VersaWorks watches in "
                                                    "Settings.");
    EXPECT_EQ(check_hot_folder(dir / "gone"),
              "Nothing was sent: the Print & Cut folder " + s(dir / "gone")
                  + " doesn't exist. VersaWorks may have removed or renamed that queue, or the drive isn't connected. "
                    "Check the queue's hot folder in VersaWorks, then choose it in Settings.");
    // A path beneath a regular file fails with "Not a directory", which must be reported as
    // unreachable with the system's reason and not as a missing folder.
    EXPECT_EQ(check_hot_folder(dir / "file" / "queue"),
              "Nothing was sent: the Print & Cut folder " + s(dir / "file" / "queue")
                  + " can't be reached (Not a directory).");
}

TEST(Publish, TakesTheFirstFreeNameAndLeavesNoTemporaryFile)
{
    ScratchDir dir;
    write_bytes(dir / "logo-cut.pdf", "old 1");
    write_bytes(dir / "logo-cut-2.pdf", "old 2");
    std::filesystem::create_symlink(dir / "nowhere", dir / "logo-cut-3.pdf"); // a dangling link is taken too
    const auto published = publish_to_hot_folder(dir.path(), hot_folder_name("logo-cut", "pdf"), "new job");
    ASSERT_TRUE(published) << published.error().text;
    EXPECT_EQ(*published, dir / "logo-cut-4.pdf");
    EXPECT_EQ(read_bytes(*published), "new job");
    EXPECT_EQ(read_bytes(dir / "logo-cut.pdf"), "old 1");
    EXPECT_EQ(read_bytes(dir / "logo-cut-2.pdf"), "old 2");
    // Writing through the dangling link would have created its target, so the target's absence
    // shows that the link was treated as a taken name and not followed.
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
    // The lists compared here are in byte order: '-' sorts before '.', so "logo-cut-2.pdf" comes
    // ahead of "logo-cut.pdf".
    EXPECT_EQ(folder_entries(dir.path()),
              (std::vector<std::string>{"logo-cut-2.pdf", "logo-cut-3.pdf", "logo-cut-4.pdf", "logo-cut.pdf"}));
}

TEST(Publish, WithoutHardLinksTheCopyIsMovedWithoutReplacing)
{
    ScratchDir dir;
    write_bytes(dir / "logo-cut.pdf", "old");
    ScriptedSystem system;
    // A refused hard link is not a failure of the send; it makes the publisher fall back to
    // move_no_replace, the only call that reaches the hook below.
    system.link_error = err(std::errc::operation_not_permitted);
    // Another sender takes logo-cut-2.pdf between our check and our move.
    system.before_move = [&](const std::filesystem::path& target) {
        // The exists check keeps the hook from rewriting a file that is already there. With
        // logo-cut.pdf taken from the start and logo-cut-2.pdf taken by the hook, the real move
        // refuses to replace it and the job ends up as logo-cut-3.pdf.
        if (target.filename() == "logo-cut-2.pdf" && !std::filesystem::exists(target))
            write_bytes(target, "theirs");
    };
    const auto published = publish_to_hot_folder(dir.path(), hot_folder_name("logo-cut", "pdf"), "mine", system);
    ASSERT_TRUE(published) << published.error().text;
    EXPECT_EQ(*published, dir / "logo-cut-3.pdf");
    EXPECT_EQ(read_bytes(dir / "logo-cut-2.pdf"), "theirs");
    EXPECT_EQ(read_bytes(*published), "mine");
    EXPECT_EQ(folder_entries(dir.path()),
              (std::vector<std::string>{"logo-cut-2.pdf", "logo-cut-3.pdf", "logo-cut.pdf"}));
}

TEST(Publish, ATemporaryNameAlreadyTakenIsLeftAlone)
{
    ScratchDir dir;
    ScriptedSystem system;
    // With time and process id both fixed, the test can work out the temporary name in advance and
    // occupy it. Reading the clock again still gives 777, so the publisher has to get past the
    // collision some other way.
    system.fixed_time = 777;
    const auto taken = dir / hot_folder_temporary_name(system.process_id(), 777);
    write_bytes(taken, "another sender's bytes");
    const auto published = publish_to_hot_folder(dir.path(), hot_folder_name("a", "pdf"), "job", system);
    ASSERT_TRUE(published) << published.error().text;
    EXPECT_EQ(read_bytes(taken), "another sender's bytes");
    // The other sender's temporary file must stay, while the publisher's own must be gone. The dot
    // sorts before 'a', hence the order.
    EXPECT_EQ(folder_entries(dir.path()), (std::vector<std::string>{taken.filename().string(), "a.pdf"}));
}

TEST(Publish, FailuresLeaveTheFolderAsItWasAndSayWhy)
{
    // Each row names the step that fails, the category the error must carry and the words that end
    // up between "because" and the closing sentence of the message. An empty column leaves that
    // call real.
    const struct {
        const char* name;
        std::optional<std::errc> create, write, link, move;
        FileErrorCategory category;
        const char* reason;
    } cases[] = {
        {"full while writing", {}, std::errc::no_space_on_device, {}, {}, FileErrorCategory::storage_full,
         "the drive is full. Free some space on it"},
        {"read-only drive", std::errc::read_only_file_system, {}, {}, {}, FileErrorCategory::read_only_filesystem,
         "the drive is read-only"},
        {"refused", std::errc::permission_denied, {}, {}, {}, FileErrorCategory::permission_denied,
         "access to it was refused. The folder may be read-only, or another program (VersaWorks, a backup or "
         "antivirus tool) may be holding it"},
        {"folder gone", std::errc::no_such_file_or_directory, {}, {}, {}, FileErrorCategory::not_found,
         "it is no longer there. It may have been moved or renamed, or the drive was disconnected"},
        {"no links, move fails", {}, {}, std::errc::operation_not_permitted, std::errc::io_error,
         FileErrorCategory::other, "the drive reported an error"},
    };
    // Each case gets its own folder and its own system, so neither files nor scripted errors carry
    // over to the next row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        write_bytes(dir / "keep.pdf", "kept");
        ScriptedSystem system;
        if (c.create)
            system.create_error = err(*c.create);
        if (c.write)
            system.write_error = err(*c.write);
        // The last row needs both a link and a move error: the link refusal alone only selects the
        // fallback. The category it expects, other, comes from the move's io_error and not from
        // the link's operation_not_permitted.
        if (c.link)
            system.link_error = err(*c.link);
        if (c.move)
            system.move_error = err(*c.move);
        const auto published = publish_to_hot_folder(dir.path(), hot_folder_name("job", "pdf"), "bytes", system);
        ASSERT_FALSE(published);
        EXPECT_EQ(published.error().category, c.category);
        EXPECT_EQ(hot_folder_write_error(dir.path(), published.error()),
                  "Nothing was sent: Kestraline couldn't write to the Print & Cut folder " + dir.path().string()
                      + " because " + c.reason + ". Your artwork is still open; send again when the folder is ready.");
        // Only the file that was there before may remain. In the rows that fail at the write or
        // the move, a real temporary file had been created, so this also checks its removal.
        EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"keep.pdf"});
    }
}

TEST(Publish, ReadOnlyFolderOnDisk)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "permission bits don't bind root; the scripted refusal covers this";
    ScratchDir dir;
    const auto queue = dir / "queue";
    std::filesystem::create_directories(queue);
    // Mode 0555 still allows listing and entering the folder but not creating entries in it, so
    // the refusal comes from the file system itself and not from a script.
    std::filesystem::permissions(queue, std::filesystem::perms(0555));
    const auto published = publish_to_hot_folder(queue, hot_folder_name("job", "pdf"), "bytes");
    // Write permission is restored before the first ASSERT, which returns from the test on
    // failure, so the folder isn't left read-only on any path.
    std::filesystem::permissions(queue, std::filesystem::perms(0755));
    ASSERT_FALSE(published);
    EXPECT_EQ(published.error().category, FileErrorCategory::permission_denied);
    EXPECT_TRUE(folder_entries(queue).empty());
}

TEST(Publish, EveryNameTakenEndsAfterTenThousand)
{
    ScratchDir dir;
    ScriptedSystem system;
    // Every link attempt claims that the name is taken although the folder is empty, which
    // exhausts the names without creating thousands of files.
    system.link_error = err(std::errc::file_exists);
    std::uint32_t links = 0;
    // ScriptedSystem is final, so the counter wraps one and forwards each call instead of deriving
    // from it. It holds references, so the wrapped system and the counter must outlive it.
    class Counting final : public HotFolderSystem {
    public:
        Counting(ScriptedSystem& inner, std::uint32_t& links) : inner_(inner), links_(links) {}
        std::expected<int, std::error_code> create_new(const std::filesystem::path& p) override
        {
            return inner_.create_new(p);
        }
        std::error_code write_all(int fd, std::span<const std::byte> b) override { return inner_.write_all(fd, b); }
        std::error_code flush(int fd) override { return inner_.flush(fd); }
        std::error_code close(int fd) override { return inner_.close(fd); }
        std::error_code link(const std::filesystem::path& a, const std::filesystem::path& b) override
        {
            // Counts attempts, not successes: the forwarded call fails each time in this test.
            ++links_;
            return inner_.link(a, b);
        }
        std::error_code move_no_replace(const std::filesystem::path& a, const std::filesystem::path& b) override
        {
            return inner_.move_no_replace(a, b);
        }
        bool exists(const std::filesystem::path& p) override { return inner_.exists(p); }
        void remove(const std::filesystem::path& p) override { inner_.remove(p); }
        long process_id() const override { return inner_.process_id(); }
        std::uint64_t now_ns() const override { return inner_.now_ns(); }

    private:
        ScriptedSystem& inner_;
        std::uint32_t& links_;
    } counting(system, links);
    const auto published = publish_to_hot_folder(dir.path(), hot_folder_name("logo-cut", "pdf"), "x", counting);
    ASSERT_FALSE(published);
    // Pins the limit exactly. Without it the search for a free name would have no tested end.
    EXPECT_EQ(links, 10000u);
    EXPECT_EQ(published.error().text, "no free file name in the Print & Cut folder");
    EXPECT_EQ(published.error().category, FileErrorCategory::already_exists);
    EXPECT_NE(hot_folder_write_error(dir.path(), published.error())
                  .find("because every job name for this design is already taken. Clear old jobs from the folder."),
              std::string::npos);
    // The temporary file was really written before the links were tried, so giving up must remove
    // it as well.
    EXPECT_TRUE(folder_entries(dir.path()).empty());
}

// Watches a folder and checks every job name the moment it appears: the file
// under it must already be one of the complete payloads.
class JobWatcher {
public:
    // A hard link shows up as IN_CREATE, a rename as IN_MOVED_TO, and a job written directly under
    // its final name as IN_CLOSE_WRITE too, so either publishing route is noticed. The payloads
    // are copied, so the thread doesn't depend on the caller's vector.
    JobWatcher(const std::filesystem::path& folder, std::vector<std::string> payloads)
        : folder_(folder), payloads_(std::move(payloads))
    {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);
        // Started in the constructor body, when all members, including those declared later in the
        // class, are already initialised and the watch is in place.
        thread_ = std::thread([this] { run(); });
    }
    ~JobWatcher()
    {
        // The order matters: the flag lets run() finish, the join waits while it drains the events
        // still queued, and only then may the descriptor be closed, since the thread polls and
        // reads it until the end.
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    // With a negative descriptor poll() just times out, so the thread would see nothing and report
    // no problems. A test must check this first, or it could pass without watching anything.
    bool watching() const { return fd_ >= 0; }
    // Returns a copy made under the lock, because the thread may still be adding entries.
    std::vector<std::string> problems() const
    {
        std::lock_guard lock(mutex_);
        return problems_;
    }
    // Counts checks, not distinct files: one job can raise more than one event, so compare it with
    // a lower bound only.
    std::size_t checked() const { return checked_; }

private:
    void run()
    {
        // The alignment is needed because inotify_event records are read in place from this
        // buffer; the kernel pads the names so that the following records stay aligned.
        alignas(inotify_event) char buffer[64 * 1024];
        // After stop_ is set the loop goes on until no event is waiting, so jobs published just
        // before destruction are still checked.
        while (!stop_ || pending()) {
            pollfd p{fd_, POLLIN, 0};
            // The 20 ms limit bounds how long the destructor waits for the flag to be seen. A
            // timeout or an interrupted call simply goes round the loop again.
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            // Records vary in length: a fixed header plus len bytes of padded name. If read()
            // fails, n is -1 and the body is skipped.
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + e->len);
                // The length is tested first because an event with len 0 has no name bytes, and
                // looking at name[0] would read beyond the record.
                if (e->len == 0 || e->name[0] == '.')
                    continue; // temporary files may be incomplete
                check(e->name);
            }
        }
    }
    // A zero timeout makes this a plain question that never blocks the loop's exit.
    bool pending() const
    {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
    void check(const std::string& name)
    {
        ++checked_;
        // Reads the file at once, while a sender that wrote under the final name would still be
        // filling it; a partial job then matches no payload.
        const std::string bytes = read_bytes(folder_ / name);
        for (const auto& payload : payloads_)
            if (bytes == payload)
                return;
        // The file is read and compared without the lock, which guards only the list of problems.
        std::lock_guard lock(mutex_);
        problems_.push_back(name + " held " + std::to_string(bytes.size()) + " bytes that are no complete job");
    }

    std::filesystem::path folder_;
    std::vector<std::string> payloads_;
    int fd_ = -1;
    // Written by the destructor's thread and read by the watcher, so it is atomic; checked_ is
    // atomic for the same reason in the other direction.
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> checked_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> problems_;
    std::thread thread_;
};

TEST(Publish, ConcurrentSendsMakeDistinctCompleteJobs)
{
    const struct {
        const char* route;
        bool hard_links;
    } routes[] = {{"hard link", true}, {"copy and move", false}};
    for (const auto& route : routes) {
        SCOPED_TRACE(route.route);
        ScratchDir dir;
        // Each payload is 3 MiB (3145728 bytes) of a single letter: large enough to make a
        // half-written file likely to be caught, and different enough to expose a mix of the two
        // jobs.
        const std::vector<std::string> payloads{std::string(3 << 20, 'a'), std::string(3 << 20, 'b')};
        ScriptedSystem system;
        // Set before any sender starts. Both threads share this object and only read its fields,
        // so it needs no lock.
        if (!route.hard_links)
            system.link_error = err(std::errc::operation_not_permitted);
        constexpr int rounds = 5;
        {
            // The inner scope ends the watcher, and with it the thread, before the final listing
            // and before the scratch folder goes away.
            JobWatcher watcher(dir.path(), payloads);
            ASSERT_TRUE(watcher.watching());
            for (int round = 0; round < rounds; ++round) {
                std::array<std::expected<std::filesystem::path, HotFolderError>, 2> results;
                // Each thread writes only its own array element, and the results are read after
                // both joins, so no lock is needed. Both ask for the same name on purpose, to make
                // them compete for it.
                std::thread first([&] {
                    results[0] = publish_to_hot_folder(dir.path(), hot_folder_name("logo-cut", "pdf"), payloads[0],
                                                       system);
                });
                std::thread second([&] {
                    results[1] = publish_to_hot_folder(dir.path(), hot_folder_name("logo-cut", "pdf"), payloads[1],
                                                       system);
                });
                first.join();
                second.join();
                ASSERT_TRUE(results[0] && results[1]);
                EXPECT_NE(*results[0], *results[1]);
                EXPECT_EQ(read_bytes(*results[0]), payloads[0]);
                EXPECT_EQ(read_bytes(*results[1]), payloads[1]);
            }
            // The watcher is still running when its results are read, so it gets a moment to work
            // through the last events.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(watcher.problems(), std::vector<std::string>{});
            // Five rounds of two senders make 10 jobs, each of which must have been checked at
            // least once.
            EXPECT_GE(watcher.checked(), std::size_t(2 * rounds));
        }
        const auto names = folder_entries(dir.path());
        // Exactly 10 entries may remain: more would be leftover temporary files, fewer would mean
        // that one job replaced another.
        ASSERT_EQ(names.size(), std::size_t(2 * rounds)) << "temporary files were left behind";
        for (const auto& name : names)
            EXPECT_TRUE(std::regex_match(name, std::regex("logo-cut(-[0-9]+)?\\.pdf"))) << name;
    }
}

// The send command over a document, written in place and on a worker.
class Send : public ::testing::TestWithParam<bool> {
protected:
    // The parameter chooses between writing on a worker and writing in place. Every test starts
    // with an existing, empty queue folder and PDF as the format.
    void SetUp() override
    {
        if (GetParam())
            f.write_on_workers();
        queue = f.dir / "queue";
        std::filesystem::create_directories(queue);
        set_folder(queue);
    }
    // Format 0 sends a PDF and 1 an EPS. The borrow of the state ends with this function, before a
    // send needs the state itself.
    void set_folder(std::optional<std::filesystem::path> folder, int format = 0)
    {
        auto state = f.ctx.app.state->borrow_mut();
        state->settings.print_cut_dir = std::move(folder);
        state->settings.print_cut_format = format;
    }

    // Waiting in settle() is part of sending: on a worker the file, status and log may not be
    // there yet when the command returns. It also lets a test pass a system that lives on its own
    // stack.
    void send(bool cut_only, HotFolderSystem& system = posix_hot_folder_system())
    {
        send_to_hot_folder(f.ctx, cut_only, system);
        f.settle();
    }

    DocFixture f;
    std::filesystem::path queue;
};

TEST_P(Send, NoFolderOpensTheSettingsWindow)
{
    set_folder(std::nullopt);
    f.set_output(testing::traced_job(100, 100));
    send(false);
    EXPECT_EQ(f.status(), "Set a Print & Cut folder in Settings first.");
    EXPECT_TRUE(f.window->get_settings_open());
    EXPECT_EQ(f.window->get_settings_print_cut_status().toStdString(), "Not set (optional)");
    EXPECT_EQ(f.window->get_settings_output_dir_status().toStdString(), "Will be created");

    // An empty path counts as no folder, just like a missing value. The window is closed first, so
    // the last check proves that this second send opened it again.
    set_folder(std::filesystem::path());
    f.window->set_settings_open(false);
    send(false);
    EXPECT_TRUE(f.window->get_settings_open());
}

TEST_P(Send, AFolderThatIsAFileStopsTheSend)
{
    write_bytes(f.dir / "file", "x");
    set_folder(f.dir / "file");
    f.set_output(testing::traced_job(100, 100));
    send(false);
    const std::string message = "Nothing was sent: the Print & Cut folder " + (f.dir / "file").string()
                                + " is a file, not a folder. Choose the folder VersaWorks watches in Settings.";
    EXPECT_EQ(f.status(), message);
    // The log repeats the user's message word for word after its prefix, and is the only entry:
    // the send stopped before any write was tried.
    EXPECT_EQ(f.log(), std::vector<std::string>{"[print & cut] " + message});
}

TEST_P(Send, TracedJobGoesUnderTheNextNumber)
{
    write_bytes(queue / "photo-trace.pdf", "1");
    write_bytes(queue / "photo-trace-2.pdf", "2");
    // At 300 ppi, 3000 x 1500 px is 10 x 5 inches, which gives the 254.00 × 127.00 mm expected in
    // the log line.
    f.open_source(f.dir / "photo.png", 300);
    f.set_output(testing::traced_job(3000, 1500));
    send(false);
    const auto job = queue / "photo-trace-3.pdf";
    EXPECT_EQ(f.status(), "Sent photo-trace-3.pdf to the Print & Cut folder.");
    EXPECT_EQ(f.window->get_saved_file_text().toStdString(), job.string());
    EXPECT_TRUE(read_bytes(job).starts_with("%PDF-"));
    ASSERT_EQ(f.log().size(), 1u) << f.log_text();
    EXPECT_TRUE(std::regex_match(f.log()[0], std::regex("\\[print & cut\\] " + job.string()
                                                        + " · [0-9.]+ (B|KB) · 254\\.00 × 127\\.00 mm · [0-9]+ ms")))
        << f.log()[0];

    // Numbering is per full file name: three PDFs of this design don't take "photo-trace.eps", so
    // the EPS gets no number.
    set_folder(queue, 1); // EPS
    send(false);
    EXPECT_TRUE(read_bytes(queue / "photo-trace.eps").starts_with("%!PS-Adobe-3.0 EPSF-3.0"));
    EXPECT_EQ(f.status(), "Sent photo-trace.eps to the Print & Cut folder.");
}

TEST_P(Send, PrintOnlyArtworkTellsWhatIsLeftOut)
{
    // The sentences add up by case: no cut line is always mentioned, the file's own cut lines only
    // when the artwork is sent too, and the named spot lines only when a name is set. A cut-only
    // send mentions neither of the last two, even with "Kiss" set.
    const struct {
        bool cut_only;
        std::string spots;
        std::string log_note;
        std::string sentences;
    } cases[] = {
        {false, "", " · no cut line (print only); the file's own 2 cut line(s) left out",
         " No cut line is set, so it will print only. The file's own cut lines are left out too."},
        {false, "Kiss", " · no cut line (print only); the file's own 2 cut line(s) left out",
         " No cut line is set, so it will print only. The file's own cut lines are left out too, and its Kiss lines "
         "aren't printed."},
        {true, "Kiss", " · no cut line (print only)", " No cut line is set, so it will print only."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentences);
        // Emptying the queue keeps the expected name at logo-cut.pdf; otherwise the second case
        // would be sent as logo-cut-2.pdf. The log is cleared so that each case can expect a
        // single line.
        for (const auto& name : folder_entries(queue))
            std::filesystem::remove(queue / name);
        f.ctx.app.state->borrow_mut()->log_lines.clear();
        // No cut layer is passed, so the two cut lines inside the file don't count as a cut line
        // for the job.
        f.open_artwork(testing::import_artwork({.own_cut_lines = 2}), f.dir / "logo.pdf");
        f.window->set_other_spot_names_text(QString::fromStdString(c.spots));
        send(c.cut_only);
        EXPECT_EQ(f.status(), "Sent logo-cut.pdf to the Print & Cut folder." + c.sentences);
        ASSERT_EQ(f.log().size(), 1u) << f.log_text();
        EXPECT_NE(f.log()[0].find(" mm" + c.log_note + " · "), std::string::npos) << f.log()[0];
    }
}

TEST_P(Send, EpsThatCantCarryTheArtworkIsSentAsPdf)
{
    // EPS is asked for, but the stamp makes the send switch to PDF. The status has to explain the
    // change, and the listing shows that no EPS was left beside it.
    set_folder(queue, 1);
    f.open_artwork(testing::import_artwork({.stamp = true}), f.dir / "logo.pdf",
                   {*tracer::new_cut_layer("CutContour", {testing::square(5, 5, 195, 95)})});
    send(false);
    EXPECT_EQ(f.status(),
              "Sent logo-cut.pdf to the Print & Cut folder. It is a PDF, not EPS: EPS can't keep this file's printing "
              "stamps or markup (annotations). VersaWorks prints and cuts the PDF the same way, with the cut line and "
              "spot colours.");
    EXPECT_EQ(folder_entries(queue), std::vector<std::string>{"logo-cut.pdf"});
}

TEST_P(Send, FullFolderLeavesNothingAndSaysSo)
{
    f.set_output(testing::traced_job(100, 100));
    ScriptedSystem full;
    full.write_error = err(std::errc::no_space_on_device);
    send(false, full);
    const std::string message = "Nothing was sent: Kestraline couldn't write to the Print & Cut folder " + queue.string()
                                + " because the drive is full. Free some space on it. Your artwork is still open; send "
                                  "again when the folder is ready.";
    EXPECT_EQ(f.status(), message);
    EXPECT_EQ(f.window->get_notice_text().toStdString(), message);
    // The log keeps the system's own error text and the category, while the status and the notice
    // give the user the plain wording.
    EXPECT_EQ(f.log(), std::vector<std::string>{"[print & cut] write failed in " + queue.string()
                                                 + ": No space left on device (StorageFull)"});
    EXPECT_TRUE(folder_entries(queue).empty());
    // A failed send must not name a saved file, since nothing exists to open.
    EXPECT_EQ(f.window->get_saved_file_text().toStdString(), "");
}

TEST_P(Send, RefusedWhileThePreviewUpdates)
{
    f.set_output(testing::traced_job(100, 100));
    // Having a deadline set at all marks a retrace as outstanding, so the send is refused even
    // though this one has already been reached.
    f.ctx.app.state->borrow_mut()->retrace_deadline = std::chrono::steady_clock::now();
    send(false);
    EXPECT_EQ(f.status(),
              "The preview is still updating. Export or send when it's ready, so the file matches your settings.");
    EXPECT_TRUE(folder_entries(queue).empty());
}

// Runs every Send test twice, with false for in place and true for a worker, so both ways must
// give the same files, messages and log.
INSTANTIATE_TEST_SUITE_P(InPlaceAndOnAWorker, Send, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "on_a_worker" : "in_place"; });

} // namespace
} // namespace kl
