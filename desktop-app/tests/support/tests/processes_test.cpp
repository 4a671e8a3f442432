#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <quorvanta/test_support/processes.hpp>

namespace quorvanta::test_support {
namespace {

// A read that fails part-way (a directory; a /proc file of a process that ended, ESRCH)
// gives what was read, never an exception that ends the test binary.
TEST(TestSupportFiles, AReadThatFailsGivesWhatWasReadAndDoesNotThrow) {
    const auto folder = std::filesystem::temp_directory_path();
    EXPECT_EQ(read_text_file(folder), "");
    EXPECT_EQ(read_text_file(folder / "quorvanta-no-such-file"), "");
}

TEST(TestSupportProcesses, AProcessThatEndedHasNoInformation) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(process_alive(child));
    EXPECT_FALSE(process_info(child).has_value());
    const auto self = process_info(::getpid());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->parent, ::getppid());
}

}  // namespace
}  // namespace quorvanta::test_support
