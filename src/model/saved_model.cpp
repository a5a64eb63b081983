// The model file's bytes: header and envelope, written and read back.
#include "model/saved_model.h"

#include <algorithm>

#include "common/version.h"
#include "model/model_codec.h"

namespace velmoraine {

namespace {

struct ViewOf {
    ModelView operator()(const saved::Regression& m) const {
        return view::Regression{m.encoder, m.forest, m.metadata};
    }
    ModelView operator()(const saved::Classification& m) const {
        return view::Classification{m.encoder, m.forest, m.metadata, m.classes};
    }
};

}  // namespace

ModelView::ModelView(const SavedModel& saved) : ModelView(std::visit(ViewOf{}, saved.model)) {}

void write_model_file(ByteWriter& out, const ModelView& model) {
    write_envelope(out, library_version(), model);
}

Result<std::vector<std::uint8_t>> ModelView::to_bytes() const {
    VLM_TRY(validate());
    ByteWriter out(model_file_header);
    write_model_file(out, *this);
    if (!out.fault().empty()) {
        return fail("could not encode model: " + out.fault());
    }
    return std::move(out).take();
}

Result<SavedModel> SavedModel::from_bytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < model_file_header.size() ||
        !std::ranges::equal(bytes.first(model_file_header.size()), model_file_header)) {
        return fail("unsupported or malformed Velmoraine model");
    }
    ByteReader in(bytes.subspan(model_file_header.size()), model_file_header.size());
    Envelope envelope = read_envelope(in);
    if (!in.ok()) {
        return fail("could not decode model: " + in.fault());
    }
    if (in.remaining() != 0) {
        return fail("saved model contains trailing data");
    }
    VLM_TRY(envelope.model.validate());
    return std::move(envelope.model);
}

}  // namespace velmoraine
