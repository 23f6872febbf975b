// Handle tables: a value that was removed, or whose slot has since been reused, finds nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "core/handles.h"

namespace {

struct Item {
    int id;
};
using Table = skv::HandleTable<Item, skv::HandleKind::Window>;

TEST(HandleTableTest, LooksOnlyAtLiveObjects) {
    Table table;
    const std::uint32_t gone = table.Add(std::make_shared<Item>(Item{7}));
    table.Remove(gone);
    const std::uint32_t reused = table.Add(std::make_shared<Item>(Item{7}));
    const std::uint32_t other = table.Add(std::make_shared<Item>(Item{8}));
    ASSERT_EQ(skv::HandleSlotOf(gone), skv::HandleSlotOf(reused));

    EXPECT_EQ(table.Peek(gone), nullptr);
    ASSERT_NE(table.Peek(reused), nullptr);
    EXPECT_EQ(table.Peek(reused)->id, 7);

    // A stale value and a flagged one come first, each naming an object that would match.
    const std::uint32_t values[] = {gone, other | 1u, other, reused};
    auto withId = [](int id) { return [id](const Item& item) { return item.id == id; }; };
    EXPECT_EQ(table.FirstOf(values, withId(7)), reused);
    EXPECT_EQ(table.FirstOf(values, withId(8)), other);
    EXPECT_EQ(table.FirstOf(values, withId(9)), 0u);
}

}  // namespace
