#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "model/saved_model.h"
#include "model_fixture.h"

namespace velmoraine {
namespace {

using testing::class_leaf_node;
using testing::leaf_node;
using testing::split_node;

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

template <class Model>
struct Case {
    const char* what;
    std::function<void(Model&)> change;
    const char* message;  // null: passes
};

template <class Model>
void check_cases(SavedModel (*make)(), std::initializer_list<Case<Model>> cases) {
    for (const auto& c : cases) {
        SavedModel model = make();
        c.change(std::get<Model>(model.model));
        const Status status = model.validate();
        if (c.message == nullptr) {
            EXPECT_TRUE(status) << c.what << ": " << status.error().message;
        } else {
            ASSERT_FALSE(status) << c.what;
            EXPECT_EQ(status.error().message, c.message) << c.what;
        }
    }
}

TEST(ValidateRegressionModel, ReportsTheFirstBrokenRule) {
    using M = saved::Regression;
    constexpr const char* index = "saved forest contains an invalid node index";
    constexpr const char* backward = "saved forest contains a node whose child does not follow it";
    const auto tree = [](std::vector<TreeNode> nodes) {
        return [=](M& m) { m.forest.trees[0].nodes = nodes; };
    };
    check_cases<M>(
        testing::small_regression,
        {
            {"as saved", [](M&) {}, nullptr},
            {"encoder first",
             [](M& m) {
                 m.encoder.input_names.clear();
                 m.forest.trees.clear();
             },
             "saved preprocessing schema dimensions are invalid"},
            {"no trees", [](M& m) { m.forest.trees.clear(); }, "saved forest contains no trees"},
            {"n_features differs", [](M& m) { m.forest.n_features = 4; },
             "saved forest feature dimensions are inconsistent"},
            {"an importance too few", [](M& m) { m.forest.feature_importances.pop_back(); },
             "saved forest feature dimensions are inconsistent"},
            {"empty tree", [](M& m) { m.forest.trees.push_back(Tree{}); },
             "saved forest contains an empty tree"},
            {"NaN leaf value", tree({split_node(0, 1), leaf_node(nan), leaf_node(0)}),
             "saved forest contains a non-finite value"},
            {"infinite threshold", tree({split_node(0, 1, -inf), leaf_node(0), leaf_node(0)}),
             "saved forest contains a non-finite value"},
            {"non-finite reported before a bad index",
             tree({split_node(0, 2, nan), leaf_node(0), leaf_node(0)}),
             "saved forest contains a non-finite value"},
            {"left 1 of 3 nodes", tree({split_node(0, 1), leaf_node(0), leaf_node(0)}), nullptr},
            {"left 2 of 3 nodes", tree({split_node(0, 2), leaf_node(0), leaf_node(0)}), index},
            {"feature n_features", tree({split_node(3, 1), leaf_node(0), leaf_node(0)}), index},
            {"equality split below n_features",
             tree({split_node(2 | TreeNode::equality_bit, 1), leaf_node(0), leaf_node(0)}),
             nullptr},
            {"equality split at n_features",
             tree({split_node(3 | TreeNode::equality_bit, 1), leaf_node(0), leaf_node(0)}), index},
            {"right child wrapping round to the root",
             tree({split_node(0, 0xFFFFFFFFu), leaf_node(0), leaf_node(0)}), index},
            {"root its own child", tree({split_node(0, 0), leaf_node(0), leaf_node(0)}), backward},
            {"node its own child",
             tree({split_node(0, 1), split_node(0, 1), leaf_node(0), leaf_node(0), leaf_node(0)}),
             backward},
            {"cycle back to the root",
             tree({split_node(0, 1), split_node(0, 0), leaf_node(0), leaf_node(0)}), backward},
            {"markers one short", [](M& m) { m.metadata.markers.pop_back(); },
             "saved missing-value metadata has the wrong length"},
            {"tree checked before markers",
             [](M& m) {
                 m.metadata.markers.pop_back();
                 m.forest.trees.push_back(Tree{});
             },
             "saved forest contains an empty tree"},
            {"invalid marker", [](M& m) { m.metadata.markers[1] = {2, "true"}; },
             "saved model contains an invalid boolean"},
            {"group members and date columns inside the inputs",
             [](M& m) {
                 m.metadata.one_hot_groups = {{"g", {1, 2}}};
                 m.metadata.date_columns = {{2, ""}};
             },
             nullptr},
            {"group member past the inputs",
             [](M& m) { m.metadata.one_hot_groups = {{"g", {1, 3}}}; },
             "saved one-hot group metadata names a column that does not exist"},
            {"date column past the inputs", [](M& m) { m.metadata.date_columns = {{3, ""}}; },
             "saved date column metadata names a column that does not exist"},
            {"markers checked before groups",
             [](M& m) {
                 m.metadata.markers[1] = {2, "true"};
                 m.metadata.one_hot_groups = {{"g", {99}}};
             },
             "saved model contains an invalid boolean"},
            {"named values unchecked", [](M& m) { m.metadata.named_values = {{"v", {200, ""}}}; },
             nullptr},
        });
}

TEST(ValidateClassificationModel, ReportsTheFirstBrokenRule) {
    using M = saved::Classification;
    constexpr const char* tree_dims = "saved classifier tree dimensions are invalid";
    constexpr const char* index = "saved classifier contains an invalid node index";
    const auto nodes = [](std::vector<TreeNode> list) {
        return [=](M& m) { m.forest.trees[0].nodes = list; };
    };
    check_cases<M>(
        testing::small_classification,
        {
            {"as saved", [](M&) {}, nullptr},
            {"one class", [](M& m) { m.forest.n_classes = 1; },
             "saved classifier dimensions are invalid"},
            {"no trees", [](M& m) { m.forest.trees.clear(); },
             "saved classifier dimensions are invalid"},
            {"n_features differs", [](M& m) { m.forest.n_features = 2; },
             "saved classifier feature dimensions are inconsistent"},
            {"tree with another class count", [](M& m) { m.forest.trees[0].n_classes = 4; },
             tree_dims},
            {"leaf values not whole blocks",
             [](M& m) { m.forest.trees[0].leaf_values.push_back(0); }, tree_dims},
            {"empty tree", nodes({}), tree_dims},
            {"NaN leaf value", [](M& m) { m.forest.trees[0].leaf_values[3] = nan; },
             "saved classifier contains a non-finite value"},
            {"NaN threshold",
             nodes({split_node(2, 1, nan), class_leaf_node(0), class_leaf_node(1)}), index},
            {"leaf block past the blocks",
             nodes({split_node(2, 1), class_leaf_node(0), class_leaf_node(2)}), index},
            {"left 2 of 3 nodes", nodes({split_node(2, 2), class_leaf_node(0), class_leaf_node(1)}),
             index},
            {"feature n_features",
             nodes({split_node(3, 1), class_leaf_node(0), class_leaf_node(1)}), index},
            {"cycle back to the root",
             nodes({split_node(0, 1), split_node(0, 0), class_leaf_node(0), class_leaf_node(1)}),
             "saved classifier contains a node whose child does not follow it"},
            {"three classes for two", [](M& m) { m.classes.push_back({5, "maybe"}); },
             "saved classifier class dimensions are inconsistent"},
            {"invalid class label", [](M& m) { m.classes[0] = {3, "1.5"}; },
             "saved model contains an invalid integer"},
            {"labels checked before markers",
             [](M& m) {
                 m.classes[0] = {9, ""};
                 m.metadata.markers.clear();
             },
             "saved model contains an unknown scalar type"},
            {"markers one short", [](M& m) { m.metadata.markers.pop_back(); },
             "saved missing-value metadata has the wrong length"},
            {"invalid marker", [](M& m) { m.metadata.markers[2] = {4, "x"}; },
             "saved model contains an invalid float"},
            {"group member past the inputs",
             [](M& m) { m.metadata.one_hot_groups = {{"g", {0, 3}}}; },
             "saved one-hot group metadata names a column that does not exist"},
        });
}

}  // namespace
}  // namespace velmoraine
