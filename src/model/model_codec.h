// The records of the model file, field by field, in file order. Each write_ function
// appends one record; each read_ function reads one, leaving any fault in the reader.
//
//   Envelope:       version string, SavedModel
//   SavedModel:     choice 0 Regression (Encoder, Forest, ModelMetadata),
//                   1 Classification (Encoder, ClassifierForest, ModelMetadata, classes)
//   Encoder:        columns, input_names, inputs, allow_new_missing, cutoff_values,
//                   cutoff_offsets, encoded_to_raw, feature_group_ids
//   Column:         name, values (0 Numeric f32 list, 1 Categories string list), integral,
//                   fill_value (optional f32), fill_category (optional string), has_missing,
//                   features (0 Value, 1 Dummy u32 level, 2 MissingIndicator)
//   InputColumn:    0 Direct u64, 1 OneHot (u64 list, string list), 2 DatePart (u64, string, u8)
//   Forest:         trees (each a node list), n_features u64, feature_importances f32 list
//   ClassifierForest: trees (each nodes, leaf_values f32 list, n_classes u64), n_features,
//                   n_classes, feature_importances
//   TreeNode:       threshold f32, value (f32 regression, u32 class), left u32, feature word u32
//   ModelMetadata:  markers, one_hot_groups (string, u64 list), date_columns (u64, string),
//                   named_values (string, SavedValue)
//   SavedValue:     kind u8, text string
//
// Example: a regression leaf of value 1.5 is 00 00 00 00 00 00 C0 3F 00 FC FF FF FF FF.
#pragma once

#include <string_view>

#include "model/byte_reader.h"
#include "model/byte_writer.h"
#include "model/saved_model.h"

namespace velmoraine {

void write_envelope(ByteWriter& out, std::string_view version, const ModelView& model);
// The envelope of a model file with this library's version; the header is the writer's
// prefix.
void write_model_file(ByteWriter& out, const ModelView& model);
void write_encoder(ByteWriter& out, const Encoder& encoder);
void write_column(ByteWriter& out, const Column& column);
void write_feature_kind(ByteWriter& out, const FeatureKind& kind);
void write_input_column(ByteWriter& out, const InputColumn& input);
void write_regression_node(ByteWriter& out, const TreeNode& node);
void write_class_node(ByteWriter& out, const TreeNode& node);
void write_saved_value(ByteWriter& out, const SavedValue& value);
void write_optional_f32(ByteWriter& out, const std::optional<float>& value);

[[nodiscard]] Envelope read_envelope(ByteReader& in);
[[nodiscard]] Encoder read_encoder(ByteReader& in);
[[nodiscard]] Column read_column(ByteReader& in);
[[nodiscard]] FeatureKind read_feature_kind(ByteReader& in);
[[nodiscard]] InputColumn read_input_column(ByteReader& in);
[[nodiscard]] TreeNode read_regression_node(ByteReader& in);
[[nodiscard]] TreeNode read_class_node(ByteReader& in);
[[nodiscard]] SavedValue read_saved_value(ByteReader& in);

}  // namespace velmoraine
