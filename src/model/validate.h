// The checks of a model read from a file or handed over for saving, each returning the
// first failure. ModelView::validate (model/saved_model.h) runs them all.
#pragma once

#include <span>

#include "common/error.h"
#include "common/saved_value.h"
#include "preprocessing/encoder.h"

namespace velmoraine {

// The encoder's tables agree with each other and with its columns: every index it holds
// points inside the list it indexes.
[[nodiscard]] Status validate_loaded_encoder(const Encoder& encoder);

// The text is a valid scalar of the value's kind (0 to 5).
[[nodiscard]] Status validate_saved_value(const SavedValue& value);

// validate_saved_value of each value in order.
[[nodiscard]] Status validate_saved_values(std::span<const SavedValue> values);

}  // namespace velmoraine
