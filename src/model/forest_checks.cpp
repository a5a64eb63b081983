// ModelView::validate: the encoder, then the forest, then the labels and markers. Every
// node link is checked once here so that traversal of a loaded tree can trust it: inner
// nodes name a feature below n_features and children that follow them inside the list
// (tree/node_check.h), class leaves name a block inside leaf_values.
#include <bit>
#include <cmath>

#include "model/saved_model.h"
#include "model/validate.h"
#include "tree/node_check.h"

namespace velmoraine {
namespace {

// Neither NaN nor infinite: the exponent bits are not all ones.
bool finite_bits(std::uint32_t bits) {
    return (bits & 0x7F800000u) != 0x7F800000u;
}

// Every node passes: finite threshold and value, sound links. One branch-free pass over the
// list, which is all a valid tree costs; the ordered checks below run only to name a fault.
bool all_nodes_sound(const FittedNodes& nodes, std::uint64_t n_features) {
    unsigned sound = 1;
    nodes.for_each_node([&](std::size_t i, const TreeNode& node) {
        sound &= unsigned{finite_bits(node.threshold)} &
                 unsigned{finite_bits(std::bit_cast<std::uint32_t>(node.value))} &
                 unsigned{split_links_sound(node, i, nodes.size(), n_features)};
    });
    return sound != 0;
}

Status check_tree(const Tree& tree, std::uint64_t n_features) {
    if (tree.nodes.empty()) {
        return fail("saved forest contains an empty tree");
    }
    if (all_nodes_sound(tree.nodes, n_features)) {
        return {};
    }
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
        const TreeNode node = tree.nodes[i];
        if (!finite_bits(node.threshold) || !std::isfinite(node.value)) {
            return fail("saved forest contains a non-finite value");
        }
        switch (split_link_fault(node, i, tree.nodes.size(), n_features)) {
            case SplitLinkFault::none:
                break;
            case SplitLinkFault::out_of_range:
                return fail("saved forest contains an invalid node index");
            case SplitLinkFault::backward_child:
                return fail("saved forest contains a node whose child does not follow it");
        }
    }
    return {};
}

// The metadata's column indices name input columns, as the Python layer reads them back.
Status check_metadata_columns(const ModelMetadata& metadata, std::size_t n_inputs) {
    for (const auto& group : metadata.one_hot_groups) {
        for (const std::uint64_t member : group.second) {
            if (member >= n_inputs) {
                return fail("saved one-hot group metadata names a column that does not exist");
            }
        }
    }
    for (const auto& date : metadata.date_columns) {
        if (date.first >= n_inputs) {
            return fail("saved date column metadata names a column that does not exist");
        }
    }
    return {};
}

// The metadata that every model kind checks last.
Status check_metadata(const ModelMetadata& metadata, std::size_t n_inputs) {
    if (metadata.markers.size() != n_inputs) {
        return fail("saved missing-value metadata has the wrong length");
    }
    VLM_TRY(validate_saved_values(metadata.markers));
    return check_metadata_columns(metadata, n_inputs);
}

Status check_model(const view::Regression& model) {
    VLM_TRY(validate_loaded_encoder(model.encoder));
    const Forest& forest = model.forest;
    if (forest.trees.empty()) {
        return fail("saved forest contains no trees");
    }
    if (model.encoder.encoded_to_raw.size() != forest.n_features ||
        forest.feature_importances.size() != forest.n_features) {
        return fail("saved forest feature dimensions are inconsistent");
    }
    for (const Tree& tree : forest.trees) {
        VLM_TRY(check_tree(tree, forest.n_features));
    }
    return check_metadata(model.metadata, model.encoder.input_names.size());
}

bool class_node_ok(const TreeNode& node, std::size_t blocks) {
    return finite_bits(node.threshold) && (!node.is_leaf() || node.leaf_block() < blocks);
}

Status check_class_tree(const ClassTree& tree, std::uint64_t n_features, std::uint64_t n_classes) {
    if (tree.nodes.empty() || tree.n_classes != n_classes ||
        tree.leaf_values.size() % n_classes != 0) {
        return fail("saved classifier tree dimensions are invalid");
    }
    for (const float value : tree.leaf_values) {
        if (!std::isfinite(value)) {
            return fail("saved classifier contains a non-finite value");
        }
    }
    const std::size_t blocks = tree.leaf_values.size() / n_classes;
    unsigned sound = 1;
    tree.nodes.for_each_node([&](std::size_t i, const TreeNode& node) {
        sound &= unsigned{class_node_ok(node, blocks)} &
                 unsigned{split_links_sound(node, i, tree.nodes.size(), n_features)};
    });
    if (sound != 0) {
        return {};
    }
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
        const TreeNode node = tree.nodes[i];
        const SplitLinkFault fault = split_link_fault(node, i, tree.nodes.size(), n_features);
        if (!class_node_ok(node, blocks) || fault == SplitLinkFault::out_of_range) {
            return fail("saved classifier contains an invalid node index");
        }
        if (fault == SplitLinkFault::backward_child) {
            return fail("saved classifier contains a node whose child does not follow it");
        }
    }
    return {};
}

Status check_model(const view::Classification& model) {
    VLM_TRY(validate_loaded_encoder(model.encoder));
    const ClassifierForest& forest = model.forest;
    if (forest.trees.empty() || forest.n_classes < 2) {
        return fail("saved classifier dimensions are invalid");
    }
    if (model.encoder.encoded_to_raw.size() != forest.n_features ||
        forest.feature_importances.size() != forest.n_features) {
        return fail("saved classifier feature dimensions are inconsistent");
    }
    for (const ClassTree& tree : forest.trees) {
        VLM_TRY(check_class_tree(tree, forest.n_features, forest.n_classes));
    }
    if (model.classes.size() != forest.n_classes) {
        return fail("saved classifier class dimensions are inconsistent");
    }
    VLM_TRY(validate_saved_values(model.classes));
    return check_metadata(model.metadata, model.encoder.input_names.size());
}

}  // namespace

Status ModelView::validate() const {
    return std::visit([](const auto& m) { return check_model(m); }, model);
}

}  // namespace velmoraine
