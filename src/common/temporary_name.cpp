#include "common/temporary_name.h"

#include "common/rng.h"

namespace velmoraine {

std::string temporary_name() {
    static constexpr char letters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    Rng rng = Rng::from_seed(fresh_seed());
    std::string name = ".tmp";
    for (int i = 0; i < 6; ++i) {
        name.push_back(letters[rng.below(sizeof(letters) - 1)]);
    }
    return name;
}

}  // namespace velmoraine
