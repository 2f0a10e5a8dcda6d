/*
 * Checks how the queue is turned into what the list shows: first plain labels and row records,
 * then the models built from them, read back by role name. A NestQueue brings together the
 * designs, their saved sources and the edited index, and rows match these up by position.
 */
#include "smartnest/queue_rows.h"

#include <gtest/gtest.h>

namespace kl {
namespace {

tracer::NestDesign design(std::string name, std::uint64_t copies)
{
    tracer::NestDesign d;
    d.name = std::move(name);
    d.copies = copies;
    return d;
}

TEST(NestQueueLabels, CopiesTimesNameInQueueOrder)
{
    std::vector<tracer::NestDesign> designs{design("badge", 3), design("", 12), design("logo", 1)};
    // An empty name still leaves the count, the sign and the trailing space, so the label "12 × "
    // is expected.
    const auto labels = nest_queue_labels(NestQueue{designs, {}, std::nullopt});
    EXPECT_EQ(labels, (std::vector<std::string>{"3 \u00d7 badge", "12 \u00d7 ", "1 \u00d7 logo"}));
    EXPECT_TRUE(nest_queue_labels(NestQueue{}).empty());
}

TEST(NestQueueRows, SavedStateAndEditingFollowTheirIndexes)
{
    std::vector<tracer::NestDesign> designs{design("a", 1), design("b", 2), design("c", 3), design("d", 4)};
    const auto source = std::make_shared<const QueuedDesignSource>();
    // Shorter than the queue: the last entry has no element at all.
    std::vector<std::shared_ptr<const QueuedDesignSource>> saved{source, nullptr, source};

    // A row is editable only if its saved source exists and isn't null, so "b" and "d" both come
    // out false for different reasons. Index 2 marks "c" alone as being edited.
    const auto rows = nest_queue_rows(NestQueue{designs, saved, std::size_t{2}});
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], (NestQueueRow{"a", 1, true, false}));
    EXPECT_EQ(rows[1], (NestQueueRow{"b", 2, false, false}));
    EXPECT_EQ(rows[2], (NestQueueRow{"c", 3, true, true}));
    EXPECT_EQ(rows[3], (NestQueueRow{"d", 4, false, false}));

    for (const auto& row : nest_queue_rows(NestQueue{designs, saved, std::nullopt}))
        EXPECT_FALSE(row.editing);
}

TEST(NestQueueRows, CopiesKeepTheirLow32Bits)
{
    std::vector<tracer::NestDesign> designs{design("big", (std::uint64_t{1} << 32) + 7)};
    // The design counts copies in 64 bits and the row keeps the low 32, so 2^32 + 7 comes out as
    // 7.
    EXPECT_EQ(nest_queue_rows(NestQueue{designs, {}, std::nullopt})[0].copies, 7);
}

TEST(NestQueueRows, PublishedModelsCarryTheRoles)
{
    std::vector<tracer::NestDesign> designs{design("badge", 3)};
    std::vector<std::shared_ptr<const QueuedDesignSource>> saved{std::make_shared<const QueuedDesignSource>()};
    const NestQueue queue{designs, saved, std::size_t{0}};
    const Rows records = queue_rows_model(nest_queue_rows(queue));
    ASSERT_EQ(records.count(), 1);
    EXPECT_EQ(records.model()->value(0, "name").toString(), "badge");
    EXPECT_EQ(records.model()->value(0, "copies").toInt(), 3);
    EXPECT_TRUE(records.model()->value(0, "editable").toBool());
    EXPECT_TRUE(records.model()->value(0, "editing").toBool());

    // The labels model takes the rows as well, so one entry offers both the combined text and the
    // bare name.
    const Rows labels = queue_labels_model(nest_queue_labels(queue), nest_queue_rows(queue));
    EXPECT_EQ(labels.model()->value(0, "text").toString(), QString::fromUtf8("3 \u00d7 badge"));
    EXPECT_EQ(labels.model()->value(0, "name").toString(), "badge");
}

} // namespace
} // namespace kl
