// Writing the model file's records; the layout is in model/model_codec.h.
#include <span>

#include "model/model_codec.h"

namespace velmoraine {
namespace {

template <class T, class Write>
void write_list(ByteWriter& out, const std::vector<T>& elements, Write&& write) {
    out.list(std::span<const T>(elements), write);
}

// A fitted tree's node list, each node as its record.
template <class Write>
void write_nodes(ByteWriter& out, const FittedNodes& nodes, Write&& write) {
    out.varint(nodes.size());
    nodes.for_each_node([&](std::size_t, const TreeNode& node) { write(out, node); });
}

void write_u64(ByteWriter& out, std::uint64_t value) {
    out.varint(value);
}
void write_f32(ByteWriter& out, float value) {
    out.f32(value);
}
void write_string(ByteWriter& out, const std::string& text) {
    out.string(text);
}

void write_values(ByteWriter& out, const Values& values) {
    out.varint(values.index());
    if (const auto* numeric = std::get_if<values::Numeric>(&values)) {
        write_list(out, numeric->levels, write_f32);
    } else {
        write_list(out, std::get<values::Categories>(values).levels, write_string);
    }
}

void write_tree(ByteWriter& out, const Tree& tree) {
    write_nodes(out, tree.nodes, write_regression_node);
}

void write_class_tree(ByteWriter& out, const ClassTree& tree) {
    write_nodes(out, tree.nodes, write_class_node);
    write_list(out, tree.leaf_values, write_f32);
    out.varint(tree.n_classes);
}

void write_forest(ByteWriter& out, const Forest& forest) {
    write_list(out, forest.trees, write_tree);
    out.varint(forest.n_features);
    write_list(out, forest.feature_importances, write_f32);
}

void write_classifier_forest(ByteWriter& out, const ClassifierForest& forest) {
    write_list(out, forest.trees, write_class_tree);
    out.varint(forest.n_features);
    out.varint(forest.n_classes);
    write_list(out, forest.feature_importances, write_f32);
}

void write_metadata(ByteWriter& out, const ModelMetadata& metadata) {
    write_list(out, metadata.markers, write_saved_value);
    write_list(out, metadata.one_hot_groups, [](ByteWriter& w, const auto& group) {
        w.string(group.first);
        write_list(w, group.second, write_u64);
    });
    write_list(out, metadata.date_columns, [](ByteWriter& w, const auto& date) {
        w.varint(date.first);
        w.string(date.second);
    });
    write_list(out, metadata.named_values, [](ByteWriter& w, const auto& named) {
        w.string(named.first);
        write_saved_value(w, named.second);
    });
}

struct ModelWriter {
    ByteWriter& out;

    void operator()(const view::Regression& model) const {
        write_encoder(out, model.encoder);
        write_forest(out, model.forest);
        write_metadata(out, model.metadata);
    }
    void operator()(const view::Classification& model) const {
        write_encoder(out, model.encoder);
        write_classifier_forest(out, model.forest);
        write_metadata(out, model.metadata);
        out.list(model.classes, write_saved_value);
    }
};

}  // namespace

void write_envelope(ByteWriter& out, std::string_view version, const ModelView& model) {
    out.string(version);
    out.varint(model.model.index());
    std::visit(ModelWriter{out}, model.model);
}

void write_encoder(ByteWriter& out, const Encoder& encoder) {
    write_list(out, encoder.columns, write_column);
    write_list(out, encoder.input_names, write_string);
    write_list(out, encoder.inputs, write_input_column);
    out.boolean(encoder.allow_new_missing);
    write_list(out, encoder.cutoff_values, write_f32);
    write_list(out, encoder.cutoff_offsets, write_u64);
    write_list(out, encoder.encoded_to_raw, write_u64);
    write_list(out, encoder.feature_group_ids, write_u64);
}

void write_column(ByteWriter& out, const Column& column) {
    out.string(column.name);
    write_values(out, column.values);
    out.boolean(column.integral);
    write_optional_f32(out, column.fill_value);
    out.boolean(column.fill_category.has_value());
    if (column.fill_category) {
        out.string(*column.fill_category);
    }
    out.boolean(column.has_missing);
    write_list(out, column.features, write_feature_kind);
}

void write_feature_kind(ByteWriter& out, const FeatureKind& kind) {
    out.varint(kind.index());
    if (const auto* dummy = std::get_if<feature::Dummy>(&kind)) {
        out.varint(dummy->level);
    }
}

void write_input_column(ByteWriter& out, const InputColumn& input) {
    out.varint(input.index());
    if (const auto* direct = std::get_if<input::Direct>(&input)) {
        out.varint(direct->input);
    } else if (const auto* one_hot = std::get_if<input::OneHot>(&input)) {
        write_list(out, one_hot->members, write_u64);
        write_list(out, one_hot->member_names, write_string);
    } else {
        const auto& part = std::get<input::DatePart>(input);
        out.varint(part.input);
        out.string(part.format);
        out.u8(part.part);
    }
}

void write_regression_node(ByteWriter& out, const TreeNode& node) {
    out.word32(node.threshold);
    out.f32(node.value);
    out.varint(node.left);
    out.varint(node.feature_word);
}

void write_class_node(ByteWriter& out, const TreeNode& node) {
    out.word32(node.threshold);
    out.varint(node.leaf_block());
    out.varint(node.left);
    out.varint(node.feature_word);
}

void write_saved_value(ByteWriter& out, const SavedValue& value) {
    out.u8(value.kind);
    out.string(value.text);
}

void write_optional_f32(ByteWriter& out, const std::optional<float>& value) {
    out.boolean(value.has_value());
    if (value) {
        out.f32(*value);
    }
}

}  // namespace velmoraine
