#include "classification/grow_class_tree.h"

#include <algorithm>
#include <utility>

#include "class_split/class_scratch.h"
#include "class_split/class_split.h"
#include "class_split/class_tables.h"
#include "forest/sampling.h"
#include "split/ranked_lists.h"
#include "split/rows.h"
#include "tree/grow.h"
#include "tree/grow_loop.h"
#include "tree/sample_copy.h"

namespace velmoraine {

namespace {

// Classification growth: the purity stop, leaves holding the class fractions of their rows and
// the class split search; a split node keeps nothing besides its split.
class ClassPolicy {
public:
    ClassPolicy(const ClassData& data, const Config& config,
                const std::vector<FeatureGroup>* groups, ClassSplitScratch& scratch,
                TrainingClassTree& tree)
        : data_(data),
          config_(config),
          groups_(groups),
          labels_(data.labels.data()),
          scratch_(scratch),
          tree_(tree) {}

    [[nodiscard]] RankedLists& lists() { return scratch_.lists; }

    // True when the first `window` rows of the run all have the class of the first.
    [[nodiscard]] bool settled(const std::uint32_t* rows, std::size_t start,
                               std::size_t window) const {
        const std::uint32_t first = labels_[rows[start]];
        for (std::size_t i = start + 1; i < start + window; ++i) {
            if (labels_[rows[i]] != first) {
                return false;
            }
        }
        return true;
    }

    // Appends the block of the class fractions of rows[start, start + count). Leaves are nodes,
    // so fewer than 2^32 nodes keep every block index within 32 bits.
    void leaf(TreeNode& node, const std::uint32_t* rows, std::size_t start, std::size_t count) {
        const std::size_t n_classes = static_cast<std::size_t>(tree_.n_classes);
        const std::size_t offset = tree_.leaf_values.size();
        node.set_leaf_block(static_cast<std::uint32_t>(offset / n_classes));
        tree_.leaf_values.resize(offset + n_classes, 0.0f);
        float* block = tree_.leaf_values.data() + offset;
        for (std::size_t i = start; i < start + count; ++i) {
            block[labels_[rows[i]]] += 1.0f;
        }
        const auto rows_in_leaf = static_cast<float>(count);
        for (std::size_t j = 0; j < n_classes; ++j) {
            block[j] /= rows_in_leaf;
        }
    }

    [[nodiscard]] std::optional<Split> search(std::span<std::uint32_t> rows, std::size_t start,
                                              std::size_t count, Rng& rng) {
        return find_class_split(data_, config_, groups_, rows, start, count, rng, scratch_);
    }

    void unsplit_leaf(TreeNode& node, const std::uint32_t* rows, std::size_t start,
                      std::size_t count) {
        leaf(node, rows, start, count);
    }

    static void split_node(TreeNode&) {}

private:
    const ClassData& data_;
    const Config& config_;
    const std::vector<FeatureGroup>* groups_;
    const std::uint32_t* labels_;
    ClassSplitScratch& scratch_;
    TrainingClassTree& tree_;
};

}  // namespace

Result<ClassGrowthResult> grow_class_rows(std::span<std::uint32_t> rows, Rng& rng,
                                          const ClassData& data, const Config& config,
                                          const std::vector<FeatureGroup>* groups) {
    const std::size_t n_features = data.codes.cols;
    VLM_TRY(check_feature_count(n_features));
    ClassSplitScratch scratch;
    std::vector<std::uint64_t> class_counts(data.n_classes, 0);
    for (const std::uint32_t row : rows) {
        ++class_counts[data.labels[row]];
    }
    build_class_tables(class_counts, rows.size(), config.class_weight_power,
                       config.max_node_samples, scratch.tables);

    ClassGrowthResult result;
    result.importances.assign(n_features, 0.0f);
    result.tree.n_classes = data.n_classes;
    ClassPolicy policy(data, config, groups, scratch, result.tree);
    VLM_TRY(grow_nodes(policy, data.encoded(), config, rows, rng, result.tree.nodes,
                       result.importances));
    return result;
}

Result<ClassGrowthResult> grow_class_tree(std::uint64_t seed, const ClassData& data,
                                          const Config& config,
                                          const std::vector<FeatureGroup>* groups,
                                          const RowWeights* weights) {
    VLM_TRY(check_feature_count(data.codes.cols));
    return grow_seeded(seed, data.codes.rows, config, weights,
                       [&](std::span<std::uint32_t> rows, Rng& rng) -> Result<ClassGrowthResult> {
                           if (!sample_copy_pays(data.codes.rows, rows.size(), data.codes.cols)) {
                               return grow_class_rows(rows, rng, data, config, groups);
                           }
                           const SampleCodes codes = copy_sample_codes(data.codes, rows);
                           const std::vector<std::uint32_t> labels =
                               copy_sample_values(data.labels, rows);
                           ClassData sample = data;
                           sample.codes = codes.view;
                           sample.labels = labels;
                           number_sample_rows(rows);
                           return grow_class_rows(rows, rng, sample, config, groups);
                       });
}

}  // namespace velmoraine
