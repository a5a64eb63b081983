#include "common/arrow_runtime.h"

#include <string>

#include <arrow/config.h>

namespace velmoraine {

Status check_arrow_runtime() {
    const arrow::BuildInfo& info = arrow::GetBuildInfo();
    if (info.version_major != ARROW_VERSION_MAJOR) {
        return fail("velmoraine was built for Arrow " + std::to_string(ARROW_VERSION_MAJOR) +
                    " but Arrow " + info.version_string + " is loaded; reinstall velmoraine");
    }
    return {};
}

}  // namespace velmoraine
