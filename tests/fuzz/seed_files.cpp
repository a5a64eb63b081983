// Writes real model files into the directory given as the only argument, as the seed corpus
// of the loader fuzz target: regression and classification models fitted on a mixed batch,
// and the small hand-made ones of the unit tests.
#include <cstdio>
#include <string>

#include "../cpp/model/model_fixture.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s directory\n", argv[0]);
        return 2;
    }
    namespace vt = velmoraine::testing;
    const struct {
        const char* name;
        velmoraine::SavedModel model;
    } seeds[] = {
        {"regression.vlm", vt::regression_model(2)},
        {"classification.vlm", vt::classification_model(2)},
        {"small_regression.vlm", vt::small_regression()},
        {"small_classification.vlm", vt::small_classification()},
    };
    for (const auto& seed : seeds) {
        const std::string path = std::string(argv[1]) + "/" + seed.name;
        if (const auto saved = seed.model.save(path); !saved) {
            std::fprintf(stderr, "%s\n", saved.error().message.c_str());
            return 1;
        }
    }
    return 0;
}
