// The model file's bytes: header and envelope, written and read back.
#include "model/saved_model.h"

#include <algorithm>

#include "model/model_codec.h"

namespace velmoraine {

Result<std::vector<std::uint8_t>> SavedModel::to_bytes() const {
    VLM_TRY(validate());
    ByteWriter out(model_file_header);
    write_envelope(out, model_writer_version, *this);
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
