#include "common/stop.h"

namespace velmoraine {
namespace {

// Per thread, because one pool thread serves the tasks of many calls, each with its own
// token; StopScope keeps it right for the task at hand.
thread_local const StopToken* current_token = nullptr;

}  // namespace

const StopToken* current_stop_token() {
    return current_token;
}

StopScope::StopScope(const StopToken* token) : previous_(current_token) {
    current_token = token;
}

StopScope::~StopScope() {
    current_token = previous_;
}

}  // namespace velmoraine
