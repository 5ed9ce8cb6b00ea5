// The one fork and exec of the hosts and the tests' rigs.
#include "ChildSpawn.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace yorl {

namespace {

std::string readAll(int fd) {
    std::string text;
    char buffer[256];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

int exitStatusOf(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(ChildSpawn, GivesTheChildItsInputOutputErrorsAndEnvironment) {
    SpawnRequest request;
    request.argv = {"/bin/sh", "-c", "read line; echo \"$line $YORL_SPAWN_WORD\"; echo said >&2"};
    request.extraEnvironment = {"YORL_SPAWN_WORD=there"};
    const SpawnedChild child = spawnChild(request);
    const std::string line = "hello\n";
    ASSERT_EQ(::write(child.input, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(child.input);

    EXPECT_EQ(readAll(child.output), "hello there\n");
    EXPECT_EQ(readAll(child.errors), "said\n");
    EXPECT_EQ(exitStatusOf(child.pid), 0);
    ::close(child.output);
    ::close(child.errors);
}

TEST(ChildSpawn, AProgramThatCannotRunIsAnExecErrorWithTheSystemsReason) {
    SpawnRequest request;
    request.argv = {"/nonexistent/yorl-no-such-program"};
    try {
        (void)spawnChild(request);
        FAIL() << "a missing program started";
    } catch (const SpawnError& error) {
        EXPECT_EQ(error.stage(), SpawnError::Stage::Exec);
        EXPECT_EQ(error.code().value(), ENOENT);
    }
    // The failed child was reaped: nothing is left to wait for.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(ChildSpawn, AChildInItsOwnProcessGroupLeadsIt) {
    SpawnRequest request;
    request.argv = {"/bin/sh", "-c", "exit 3"};
    request.ownProcessGroup = true;
    const SpawnedChild child = spawnChild(request);
    // The group is made before the exec, which spawnChild waits for; until the child is reaped
    // its group bears its own id, not the test's.
    const pid_t group = ::getpgid(child.pid);
    EXPECT_EQ(exitStatusOf(child.pid), 3);
    EXPECT_EQ(group, child.pid);
    EXPECT_NE(group, ::getpgid(0));
    for (const int fd : {child.input, child.output, child.errors}) ::close(fd);
}

}  // namespace

}  // namespace yorl
