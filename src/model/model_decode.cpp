// Reading the model file's records; the layout is in model/model_codec.h. Every list gives
// the least number of bytes one of its elements can take, so that a count the input cannot
// hold is refused before anything is reserved for it.
//
// Node lists and f32 lists are nearly all of a file's bytes, so they have fast paths: a node
// is decoded straight from the bytes while a node of the longest form still fits, and f32
// values are copied in chunks of at most 1 MiB. Anything irregular (an integer starting with
// FD, 254 or 255, the last few bytes of the input) goes through the checked ByteReader path,
// which reports it.
#include <algorithm>
#include <bit>

#include "model/model_codec.h"

namespace velmoraine {
namespace {

// Least encoded sizes of the list elements.
constexpr std::size_t min_u64 = 1;
constexpr std::size_t min_f32 = 4;
constexpr std::size_t min_string = 1;
constexpr std::size_t min_saved_value = 2;       // kind, empty text
constexpr std::size_t min_feature_kind = 1;      // Value
constexpr std::size_t min_input_column = 2;      // Direct with a one-byte index
constexpr std::size_t min_column = 8;            // one byte per field, two for values
constexpr std::size_t min_regression_node = 10;  // two f32, two one-byte integers
constexpr std::size_t min_class_node = 7;        // f32, three one-byte integers
constexpr std::size_t min_tree = 1;              // empty node list
constexpr std::size_t min_class_tree = 3;        // empty lists, one-byte class count
constexpr std::size_t min_one_hot_group = 2;     // empty name, empty list
constexpr std::size_t min_date_column = 2;       // one-byte index, empty format
constexpr std::size_t min_named_value = 3;       // empty name, SavedValue

std::uint64_t read_u64(ByteReader& in) {
    return in.u64();
}
std::string read_string(ByteReader& in) {
    return in.string();
}

std::uint32_t load_u32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// A variable-length u32 in one of the forms 0-250, FB, FC, or false (nothing consumed).
bool plain_u32(const std::uint8_t*& p, std::uint32_t& out) {
    const std::uint8_t lead = *p;
    if (lead <= 250) {
        out = lead;
        p += 1;
    } else if (lead == 251) {
        out = std::uint32_t{p[1]} | std::uint32_t{p[2]} << 8;
        p += 3;
    } else if (lead == 252) {
        out = load_u32(p + 1);
        p += 5;
    } else {
        return false;
    }
    return true;
}

// The longest node form: four fixed bytes and three u32 in the FC form (class nodes).
constexpr std::size_t max_node_size = 4 + 3 * 5;

// One node from `p`, which holds at least max_node_size bytes; false when a field is not in
// a plain form.
template <bool class_node>
bool plain_node(const std::uint8_t*& p, TreeNode& node) {
    node.threshold = load_u32(p);
    p += 4;
    if constexpr (class_node) {
        std::uint32_t block = 0;
        if (!plain_u32(p, block)) {
            return false;
        }
        node.set_leaf_block(block);
    } else {
        node.value = std::bit_cast<float>(load_u32(p));
        p += 4;
    }
    return plain_u32(p, node.left) && plain_u32(p, node.feature_word);
}

// The node list of one tree, read into `nodes`, a buffer that the trees of a forest share: a
// tree keeps its nodes packed, and the records it is read as are only passing through.
template <bool class_node>
void read_nodes(ByteReader& in, std::vector<TreeNode>& nodes) {
    const std::size_t n = in.count(class_node ? min_class_node : min_regression_node);
    nodes.clear();
    nodes.reserve(std::min(n, max_list_reservation / sizeof(TreeNode)));
    while (nodes.size() < n && in.ok()) {
        const std::span<const std::uint8_t> bytes = in.unread();
        const std::uint8_t* p = bytes.data();
        TreeNode node;
        if (bytes.size() >= max_node_size && plain_node<class_node>(p, node)) {
            in.skip(static_cast<std::size_t>(p - bytes.data()));
        } else {
            node = class_node ? read_class_node(in) : read_regression_node(in);
        }
        nodes.push_back(node);
    }
}

std::vector<float> read_f32_list(ByteReader& in) {
    // The count check leaves 4 bytes per value in the input, so every value decodes.
    const std::size_t n = in.count(min_f32);
    std::vector<float> values;
    constexpr std::size_t chunk = max_list_reservation / sizeof(float);
    while (values.size() < n && in.ok()) {
        const std::size_t start = values.size();
        const std::size_t take = std::min(chunk, n - start);
        values.resize(start + take);
        const std::uint8_t* p = in.unread().data();
        for (std::size_t i = 0; i < take; ++i, p += 4) {
            values[start + i] = std::bit_cast<float>(load_u32(p));
        }
        in.skip(4 * take);
    }
    return values;
}
std::vector<std::uint64_t> read_u64_list(ByteReader& in) {
    return read_list<std::uint64_t>(in, min_u64, read_u64);
}
std::vector<std::string> read_string_list(ByteReader& in) {
    return read_list<std::string>(in, min_string, read_string);
}

Values read_values(ByteReader& in) {
    if (in.variant(2, "the column values") == 0) {
        return values::Numeric{read_f32_list(in)};
    }
    return values::Categories{read_string_list(in)};
}

Tree read_tree(ByteReader& in, std::vector<TreeNode>& nodes) {
    read_nodes<false>(in, nodes);
    return Tree{FittedNodes(std::span<const TreeNode>(nodes))};
}

ClassTree read_class_tree(ByteReader& in, std::vector<TreeNode>& nodes) {
    ClassTree tree;
    read_nodes<true>(in, nodes);
    tree.nodes = FittedNodes(std::span<const TreeNode>(nodes));
    tree.leaf_values = read_f32_list(in);
    tree.n_classes = in.u64();
    return tree;
}

Forest read_forest(ByteReader& in) {
    Forest forest;
    std::vector<TreeNode> nodes;
    forest.trees =
        read_list<Tree>(in, min_tree, [&](ByteReader& r) { return read_tree(r, nodes); });
    forest.n_features = in.u64();
    forest.feature_importances = read_f32_list(in);
    return forest;
}

ClassifierForest read_classifier_forest(ByteReader& in) {
    ClassifierForest forest;
    std::vector<TreeNode> nodes;
    forest.trees = read_list<ClassTree>(in, min_class_tree,
                                        [&](ByteReader& r) { return read_class_tree(r, nodes); });
    forest.n_features = in.u64();
    forest.n_classes = in.u64();
    forest.feature_importances = read_f32_list(in);
    return forest;
}

ModelMetadata read_metadata(ByteReader& in) {
    using Group = std::pair<std::string, std::vector<std::uint64_t>>;
    using Date = std::pair<std::uint64_t, std::string>;
    using Named = std::pair<std::string, SavedValue>;
    ModelMetadata metadata;
    metadata.markers = read_list<SavedValue>(in, min_saved_value, read_saved_value);
    metadata.one_hot_groups = read_list<Group>(in, min_one_hot_group, [](ByteReader& r) {
        std::string name = r.string();
        return Group{std::move(name), read_u64_list(r)};
    });
    metadata.date_columns = read_list<Date>(in, min_date_column, [](ByteReader& r) {
        const std::uint64_t input = r.u64();
        return Date{input, r.string()};
    });
    metadata.named_values = read_list<Named>(in, min_named_value, [](ByteReader& r) {
        std::string name = r.string();
        return Named{std::move(name), read_saved_value(r)};
    });
    return metadata;
}

std::vector<SavedValue> read_saved_values(ByteReader& in) {
    return read_list<SavedValue>(in, min_saved_value, read_saved_value);
}

SavedModel read_model(ByteReader& in) {
    if (in.variant(2, "the saved model") == 0) {
        saved::Regression model;
        model.encoder = read_encoder(in);
        model.forest = read_forest(in);
        model.metadata = read_metadata(in);
        return SavedModel{std::move(model)};
    }
    saved::Classification model;
    model.encoder = read_encoder(in);
    model.forest = read_classifier_forest(in);
    model.metadata = read_metadata(in);
    model.classes = read_saved_values(in);
    return SavedModel{std::move(model)};
}

}  // namespace

Envelope read_envelope(ByteReader& in) {
    std::string version = in.string();
    return Envelope{std::move(version), read_model(in)};
}

Encoder read_encoder(ByteReader& in) {
    Encoder encoder;
    encoder.columns = read_list<Column>(in, min_column, read_column);
    encoder.input_names = read_string_list(in);
    encoder.inputs = read_list<InputColumn>(in, min_input_column, read_input_column);
    encoder.allow_new_missing = in.boolean();
    encoder.cutoff_values = read_f32_list(in);
    encoder.cutoff_offsets = read_u64_list(in);
    encoder.encoded_to_raw = read_u64_list(in);
    encoder.feature_group_ids = read_u64_list(in);
    return encoder;
}

Column read_column(ByteReader& in) {
    Column column;
    column.name = in.string();
    column.values = read_values(in);
    column.integral = in.boolean();
    if (in.present()) {
        column.fill_value = in.f32();
    }
    if (in.present()) {
        column.fill_category = in.string();
    }
    column.has_missing = in.boolean();
    column.features = read_list<FeatureKind>(in, min_feature_kind, read_feature_kind);
    return column;
}

FeatureKind read_feature_kind(ByteReader& in) {
    switch (in.variant(3, "a column feature")) {
        case 1:
            return feature::Dummy{in.u32()};
        case 2:
            return feature::MissingIndicator{};
        default:
            return feature::Value{};
    }
}

InputColumn read_input_column(ByteReader& in) {
    switch (in.variant(3, "an input column")) {
        case 1: {
            input::OneHot one_hot;
            one_hot.members = read_u64_list(in);
            one_hot.member_names = read_string_list(in);
            return one_hot;
        }
        case 2: {
            input::DatePart part;
            part.input = in.u64();
            part.format = in.string();
            part.part = in.u8();
            return part;
        }
        default:
            return input::Direct{in.u64()};
    }
}

TreeNode read_regression_node(ByteReader& in) {
    TreeNode node;
    node.threshold = in.word32();
    node.value = in.f32();
    node.left = in.u32();
    node.feature_word = in.u32();
    return node;
}

TreeNode read_class_node(ByteReader& in) {
    TreeNode node;
    node.threshold = in.word32();
    node.set_leaf_block(in.u32());
    node.left = in.u32();
    node.feature_word = in.u32();
    return node;
}

SavedValue read_saved_value(ByteReader& in) {
    const std::uint8_t kind = in.u8();
    return SavedValue{kind, in.string()};
}

}  // namespace velmoraine
