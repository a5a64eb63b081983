#include "tree/node_check.h"

#include <gtest/gtest.h>

namespace velmoraine {
namespace {

TreeNode split(std::uint32_t feature_word, std::uint32_t left) {
    return TreeNode{.threshold = 0, .value = 0.0f, .left = left, .feature_word = feature_word};
}

TEST(SplitLinkFault, ChildrenMustFollowTheNodeInsideTheList) {
    const struct {
        TreeNode node;
        std::size_t index;
        std::size_t node_count;
        SplitLinkFault fault;
    } cases[] = {
        {TreeNode{.left = 7}, 3, 5, SplitLinkFault::none},  // leaves are not checked
        {split(0, 1), 0, 3, SplitLinkFault::none},
        {split(0, 2), 0, 3, SplitLinkFault::out_of_range},
        {split(0, 3), 1, 5, SplitLinkFault::none},
        {split(3, 1), 0, 3, SplitLinkFault::out_of_range},  // feature 3 of 3
        {split(2 | TreeNode::equality_bit, 1), 0, 3, SplitLinkFault::none},
        {split(0x7FFFFFFE, 1), 0, 3, SplitLinkFault::out_of_range},
        {split(0, 0xFFFFFFFFu), 0, 3, SplitLinkFault::out_of_range},  // right would wrap to 0
        {split(0, 0), 0, 3, SplitLinkFault::backward_child},
        {split(0, 2), 2, 5, SplitLinkFault::backward_child},
        {split(0, 1), 2, 5, SplitLinkFault::backward_child},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(split_link_fault(c.node, c.index, c.node_count, 3), c.fault)
            << c.index << " left " << c.node.left;
    }
}

}  // namespace
}  // namespace velmoraine
