// A fitted model as one value (the encoder, one forest, the Python layer's metadata and, for
// classification, the class labels) and its model file: bytes, validation, saving, loading.
//
// A file is the eight header bytes 56 4C 4D 00 01 00 00 00 ("VLM", a zero byte, format
// number 1 as u32) and one envelope: the writer's version string and the model. The layout
// of every record is in model/model_codec.h.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "classification/classifier_forest.h"
#include "common/error.h"
#include "common/saved_value.h"
#include "forest/forest.h"
#include "preprocessing/encoder.h"

namespace velmoraine {

// What the Python layer keeps with a model; only the markers are checked.
struct ModelMetadata {
    std::vector<SavedValue> markers;  // one per encoder input name
    std::vector<std::pair<std::string, std::vector<std::uint64_t>>> one_hot_groups;
    std::vector<std::pair<std::uint64_t, std::string>> date_columns;
    std::vector<std::pair<std::string, SavedValue>> named_values;

    friend bool operator==(const ModelMetadata&, const ModelMetadata&) = default;
};

namespace saved {
struct Regression {
    Encoder encoder;
    Forest forest;
    ModelMetadata metadata;
};
struct Classification {
    Encoder encoder;
    ClassifierForest forest;
    ModelMetadata metadata;
    std::vector<SavedValue> classes;
};
}  // namespace saved

// A model's parts borrowed from wherever they live (a loaded SavedModel, or the objects of a
// fitted Python model), so that saving, file prediction and compiling never copy a forest.
// The parts must outlive the view and stay unchanged while it is used.
namespace view {
struct Regression {
    const Encoder& encoder;
    const Forest& forest;
    const ModelMetadata& metadata;
};
struct Classification {
    const Encoder& encoder;
    const ClassifierForest& forest;
    const ModelMetadata& metadata;
    std::span<const SavedValue> classes;
};
}  // namespace view

struct SavedModel;

struct ModelView {
    // The variant index is the saved index (0 regression, 1 classification).
    std::variant<view::Regression, view::Classification> model;

    ModelView(view::Regression regression) : model(regression) {}
    ModelView(view::Classification classification) : model(classification) {}
    // A view of all of `saved`.
    ModelView(const SavedModel& saved);

    // The first failure of the checks that make the model safe to predict with.
    [[nodiscard]] Status validate() const;

    // The complete file contents, after validate.
    [[nodiscard]] Result<std::vector<std::uint8_t>> to_bytes() const;

    // Writes the file contents atomically to `path`, after validate: they are encoded
    // straight into a temporary file in the same directory (a buffer of 1 MiB at a
    // time), which is flushed to stable storage and renamed onto the path. A failed save
    // leaves `path` unchanged and no temporary file.
    [[nodiscard]] Status save(std::string_view path) const;
};

struct SavedModel {
    // The variant index is the saved index (0 regression, 1 classification).
    std::variant<saved::Regression, saved::Classification> model;

    // ModelView's functions on a view of the whole model.
    [[nodiscard]] Status validate() const { return ModelView(*this).validate(); }
    [[nodiscard]] Result<std::vector<std::uint8_t>> to_bytes() const {
        return ModelView(*this).to_bytes();
    }
    [[nodiscard]] Status save(std::string_view path) const { return ModelView(*this).save(path); }

    // The model in complete file contents: header, envelope, nothing after it, validated.
    [[nodiscard]] static Result<SavedModel> from_bytes(std::span<const std::uint8_t> bytes);

    // The model in the file at `path`.
    [[nodiscard]] static Result<SavedModel> load(std::string_view path);
};

// The decoded file form: the writer's version and the model.
struct Envelope {
    std::string version;
    SavedModel model;
};

inline constexpr std::array<std::uint8_t, 8> model_file_header = {0x56, 0x4C, 0x4D, 0x00,
                                                                  0x01, 0x00, 0x00, 0x00};

}  // namespace velmoraine
