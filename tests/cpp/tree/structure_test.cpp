#include <gtest/gtest.h>

#include "../support/trees.h"
#include "tree/tree.h"

namespace velmoraine {
namespace {

using fixtures::leaf;
using fixtures::split;

TEST(TreeStructure, CountsNodesLeavesAndDepth) {
    struct Case {
        const char* name;
        Tree tree;
        TreeStructure expected;
    };
    const Case cases[] = {
        {"single leaf", Tree{{leaf(1.0f)}}, {1, 1, 0}},
        {"stump", fixtures::stump(0, 0.5f, 2.0f, 1.0f, 3.0f), {3, 2, 1}},
        // Each right child splits again: depth grows by one per split.
        {"right chain",
         Tree{{split(0, 0.0f, 1, 0.0f), leaf(1.0f), split(1, 0.0f, 3, 0.0f), leaf(2.0f),
               split(2, 0.0f, 5, 0.0f, true), leaf(3.0f), leaf(4.0f)}},
         {7, 4, 3}},
        // Both children split: a full tree of depth 2.
        {"balanced",
         Tree{{split(0, 0.0f, 1, 0.0f), split(1, 0.0f, 3, 0.0f), split(1, 0.0f, 5, 0.0f),
               leaf(1.0f), leaf(2.0f), leaf(3.0f), leaf(4.0f)}},
         {7, 4, 2}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.tree.structure(), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace velmoraine
