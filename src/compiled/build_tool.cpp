#include "compiled/build_tool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "common/parallel.h"
#include "common/quote.h"

extern char** environ;

namespace velmoraine {
namespace {

std::string error_text(int error) {
    return std::generic_category().message(error);
}

// Waits for `child`, through interruptions by signals.
Result<int> wait_for(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return fail(error_text(errno));
        }
    }
    return status;
}

// Owns spawn file actions for the length of one spawn.
struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { ::posix_spawn_file_actions_init(&actions); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    ~FileActions() { ::posix_spawn_file_actions_destroy(&actions); }
};

}  // namespace

std::string build_tool_program() {
    const char* value = std::getenv(build_tool_variable);
    return value != nullptr && *value != '\0' ? std::string(value) : std::string("cmake");
}

std::vector<std::vector<std::string>> build_commands(std::string_view program,
                                                     std::string_view build_dir,
                                                     const LibraryDependency& dependency,
                                                     std::string_view install_prefix) {
    const std::string source(build_dir);
    const std::string binary = source + "/" + std::string(project_binary_dir);
    std::vector<std::string> configure = {
        std::string(program), "-S", source, "-B", binary, "-DCMAKE_BUILD_TYPE=Release",
        "--log-level=WARNING"};
    if (const auto* package = std::get_if<LibraryPackage>(&dependency);
        package != nullptr && !package->config_dir.empty()) {
        configure.push_back("-Dvelmoraine_DIR=" + package->config_dir);
    }
    std::vector<std::string> build = {
        std::string(program),          "--build", binary, "--config", "Release", "--parallel",
        std::to_string(worker_count())};
    std::vector<std::vector<std::string>> commands = {std::move(configure), std::move(build)};
    if (!install_prefix.empty()) {
        commands.push_back({std::string(program), "--install", binary, "--config", "Release",
                            "--prefix", std::string(install_prefix)});
    }
    return commands;
}

Status run_build_command(const std::vector<std::string>& command, std::string_view directory,
                         std::string_view log) {
    std::vector<char*> argv;
    for (const std::string& argument : command) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    FileActions actions;
    const std::string cwd(directory);
    if (const int error = ::posix_spawn_file_actions_addchdir_np(&actions.actions, cwd.c_str());
        error != 0) {
        return fail("build tool " + quoted_name(command[0]) +
                    " failed to run: " + error_text(error));
    }
    const std::string log_path(log);
    if (!log_path.empty()) {
        // The child opens the log itself, so a failure to open it is a failure to run.
        if (const int error = ::posix_spawn_file_actions_addopen(
                &actions.actions, STDOUT_FILENO, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                0600);
            error != 0) {
            return fail("build tool " + quoted_name(command[0]) +
                        " failed to run: " + error_text(error));
        }
        if (const int error =
                ::posix_spawn_file_actions_adddup2(&actions.actions, STDOUT_FILENO, STDERR_FILENO);
            error != 0) {
            return fail("build tool " + quoted_name(command[0]) +
                        " failed to run: " + error_text(error));
        }
    }
    pid_t child = 0;
    if (const int error =
            ::posix_spawnp(&child, argv[0], &actions.actions, nullptr, argv.data(), environ);
        error != 0) {
        return fail("build tool " + quoted_name(command[0]) +
                    " failed to run: " + error_text(error));
    }
    const Result<int> status = wait_for(child);
    if (!status) {
        return fail("build tool " + quoted_name(command[0]) +
                    " failed to run: " + status.error().message);
    }
    if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) {
        return {};
    }
    const std::string how = WIFEXITED(*status)
                                ? "exit status " + std::to_string(WEXITSTATUS(*status))
                                : "signal " + std::to_string(WTERMSIG(*status));
    return fail("build tool failed to build the standalone predictor (" + how + ")");
}

}  // namespace velmoraine
