// Runs every test of a binary under the locale that QUORVANTA_TEST_LOCALE names, as the
// program runs under the user's once the toolkit has called setlocale(LC_ALL, ""). A
// locale the machine lacks is built with localedef into QUORVANTA_TEST_LOCALE_DIR (or a
// temporary folder) and found there through LOCPATH. When it cannot be had, the binary
// says why and ends with 77, which CTest reports as a skipped test.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace {

// Runs localedef for `name` ("tr_TR.UTF-8": the source tr_TR, the character map UTF-8)
// into `folder`; the reason when it fails.
std::string build_locale(const std::string& name, const std::filesystem::path& folder) {
    const auto dot = name.find('.');
    if (dot == std::string::npos) {
        return "the locale " + name + " names no character map";
    }
    const std::string output = (folder / name).string();
    std::vector<std::string> args{"localedef",          "-i",  name.substr(0, dot), "-f",
                                  name.substr(dot + 1), output};
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    if (const int error =
            ::posix_spawnp(&child, "localedef", nullptr, nullptr, argv.data(), environ);
        error != 0) {
        return std::string("cannot run localedef: ") + std::strerror(error);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // localedef exits with 1 after warnings, the locale written all the same.
    if (!std::filesystem::exists(folder / name / "LC_CTYPE")) {
        return "localedef " + name + " failed (status " + std::to_string(status) + ")";
    }
    return {};
}

// Makes `name` the locale of this process; the reason when it cannot.
std::string use_locale(const std::string& name) {
    if (std::setlocale(LC_ALL, name.c_str()) != nullptr) {
        return {};
    }
    std::filesystem::path folder;
    if (const char* dir = std::getenv("QUORVANTA_TEST_LOCALE_DIR"); dir != nullptr && *dir) {
        folder = dir;
    } else {
        folder = std::filesystem::temp_directory_path() /
                 ("quorvanta-test-locales-" + std::to_string(::getpid()));
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (!std::filesystem::exists(folder / name / "LC_CTYPE")) {
        // Built beside, then renamed into place: binaries that run at the same time each
        // find either no locale or a whole one.
        std::string pattern = (folder / ".building-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            return "cannot make a folder in " + folder.string() + ": " + std::strerror(errno);
        }
        const std::filesystem::path building = pattern;
        const std::string why = build_locale(name, building);
        if (why.empty()) {
            std::filesystem::rename(building / name, folder / name, error);
        }
        std::filesystem::remove_all(building, error);
        if (!why.empty()) {
            return why;
        }
    }
    ::setenv("LOCPATH", folder.c_str(), 1);
    if (std::setlocale(LC_ALL, name.c_str()) == nullptr) {
        return "setlocale(" + name + ") fails even with LOCPATH=" + folder.string();
    }
    return {};
}

class LocaleEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        const char* name = std::getenv("QUORVANTA_TEST_LOCALE");
        if (name == nullptr || *name == '\0') {
            return;
        }
        if (const std::string why = use_locale(name); !why.empty()) {
            std::printf("skipped: the locale %s is not available: %s\n", name, why.c_str());
            std::fflush(stdout);
            std::exit(77);
        }
        // What the locale changes for the <cctype> case functions.
        std::printf("running under %s: tolower('I') is '%c', toupper('i') is '%c'\n",
                    std::setlocale(LC_ALL, nullptr), std::tolower('I'), std::toupper('i'));
    }
};

[[maybe_unused]] ::testing::Environment* const k_locale_environment =
    ::testing::AddGlobalTestEnvironment(new LocaleEnvironment);

}  // namespace
