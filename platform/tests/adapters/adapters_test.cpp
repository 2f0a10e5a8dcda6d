/*
 * Checks adapter enumeration against a made-up folder tree in place of the system's own. Each test
 * builds the card folders it needs, opens the enumeration on that root and reads slots by index
 * until the end status.
 */
#include "platform/adapters.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Owns a folder named after the process id, created on construction and removed with all its
// contents on destruction. Two live trees in one process would share the folder.
class DrmTree {
public:
    DrmTree() : root_(fs::temp_directory_path() / ("drm-" + std::to_string(::getpid()))) { fs::create_directories(root_); }
    ~DrmTree() { fs::remove_all(root_); }
    const fs::path& root() const { return root_; }
    void card(const std::string& name, const std::string& uevent, const std::string& vram = {})
    {
        const fs::path device = root_ / name / "device";
        fs::create_directories(device);
        // An empty text leaves the file out altogether, while the device folder still exists; this
        // is how a card without a description is made.
        if (!uevent.empty())
            std::ofstream(device / "uevent") << uevent;
        if (!vram.empty())
            std::ofstream(device / "mem_info_vram_total") << vram;
    }

private:
    fs::path root_;
};

std::u16string text(const std::u16string& field)
{
    // Cuts the padding at the first NUL; without one, find gives npos and the whole field is
    // returned.
    return field.substr(0, field.find(u'\0'));
}

} // namespace

TEST(AdapterEnumeration, CardsInNumberOrderWithWhatTheDriverReports)
{
    DrmTree tree;
    // Made first, and also first in plain text order, yet expected last: the order must come from
    // the numbers 2, 3, 10.
    tree.card("card10", "DRIVER=simpledrm\n");
    tree.card("card2", "DRIVER=amdgpu\nPCI_ID=1002:73FF\n", "8573157376\n");
    tree.card("card2-DP-1", "DRIVER=amdgpu\n");  // a connector, not an adapter
    tree.card("card3", "");                      // no description
    fs::create_directories(tree.root() / "renderD128");

    const auto adapters = platform::open_adapter_enumeration(tree.root());
    ASSERT_TRUE(adapters);
    using Status = platform::AdapterSlot::Status;

    const auto first = adapters->adapter(0);
    ASSERT_EQ(first.status, Status::Described);
    // The field keeps a fixed length of 128 whatever the name, so the comparisons go through
    // text().
    EXPECT_EQ(first.description.description.size(), 128u);
    EXPECT_EQ(text(first.description.description), u"amdgpu (1002:73FF)");
    EXPECT_EQ(first.description.dedicated_video_memory, 8573157376u);
    EXPECT_EQ(first.description.flags, 0u);

    // card3 keeps its slot although nothing describes it, so card10 stays at index 2.
    EXPECT_EQ(adapters->adapter(1).status, Status::Undescribed);

    const auto third = adapters->adapter(2);
    ASSERT_EQ(third.status, Status::Described);
    EXPECT_EQ(text(third.description.description), u"simpledrm");
    // No memory file was written for this card, which must read as zero and not as a failure.
    EXPECT_EQ(third.description.dedicated_video_memory, 0u);
    EXPECT_EQ(third.description.flags, platform::kAdapterFlagSoftware);

    // The connector and the render node took no slot, so three cards end at index 3.
    EXPECT_EQ(adapters->adapter(3).status, Status::End);
    // No compute device of the Windows kind exists here.
    EXPECT_FALSE(adapters->probe_device(0).created);
}

TEST(AdapterEnumeration, MissingSystemFolderMeansNoFactory)
{
    EXPECT_EQ(platform::open_adapter_enumeration("/nonexistent/drm"), nullptr);
}
