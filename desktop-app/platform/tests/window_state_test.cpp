// The window-state file and bringing saved windows back on screen.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>

#include <quorvanta/platform/window_state.hpp>

namespace quorvanta::platform {

// Declared in WindowGeometry's namespace so GoogleTest finds it by argument-dependent lookup and
// prints a failed comparison as, for example, "1000x700 at 10,20, maximized" instead of raw bytes.
void PrintTo(const WindowGeometry& geometry, std::ostream* out) {
    *out << geometry.width << "x" << geometry.height << " at " << geometry.x << "," << geometry.y
         << (geometry.maximized ? ", maximized" : "");
}

namespace {

class WindowStateFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // The random seed and the test's name keep each test's folder separate; removing it first
        // clears anything a previous run left behind.
        m_folder = std::filesystem::temp_directory_path() /
                   ("quorvanta-window-state-" +
                    std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_folder);
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    // The file sits in a subfolder that SetUp removed, so the first save has to create the missing
    // folders itself.
    std::filesystem::path file() const { return m_folder / "sub" / ".window-state.json"; }
    void write(const std::string& text) const {
        std::filesystem::create_directories(file().parent_path());
        std::ofstream(file()) << text;
    }

    std::filesystem::path m_folder;
};

TEST_F(WindowStateFile, SavedStateComesBackInANewStore) {
    WindowStateStore first(file(), k_state_size | k_state_position | k_state_maximized);
    first.load();  // no file yet: nothing saved
    EXPECT_FALSE(first.saved("main"));
    first.update("main", WindowGeometry{10, 20, 1000, 700, true});
    first.update("settings", WindowGeometry{-5, 0, 620, 780, false});
    ASSERT_TRUE(first.save());

    WindowStateStore second(file(), 7);
    second.load();
    EXPECT_EQ(second.saved("main"), (WindowGeometry{10, 20, 1000, 700, true}));
    EXPECT_EQ(second.saved("settings"), (WindowGeometry{-5, 0, 620, 780, false}));
    EXPECT_FALSE(second.saved("other"));
    // A successful save leaves no ".tmp" file next to the state file.
    EXPECT_FALSE(std::filesystem::exists(file().string() + ".tmp"));
}

TEST_F(WindowStateFile, DamagedEntriesCountAsNotSaved) {
    // Only "main" is well formed and, lacking "maximized", reads as not maximized. The others have
    // a zero width, a string coordinate, a number for the flag, a coordinate of 1e12 and an array
    // in place of an object; each is dropped without discarding "main".
    write(R"({"main": {"x": 1, "y": 2, "width": 300, "height": 200},
              "zero": {"x": 1, "y": 2, "width": 0, "height": 200},
              "text": {"x": "1", "y": 2, "width": 300, "height": 200},
              "flag": {"x": 1, "y": 2, "width": 300, "height": 200, "maximized": 1},
              "huge": {"x": 1e12, "y": 2, "width": 300, "height": 200},
              "list": [1, 2]})");
    WindowStateStore store(file(), 7);
    store.load();
    EXPECT_EQ(store.saved("main"), (WindowGeometry{1, 2, 300, 200, false}));
    for (const char* label : {"zero", "text", "flag", "huge", "list"}) {
        SCOPED_TRACE(label);
        EXPECT_FALSE(store.saved(label));
    }
}

TEST_F(WindowStateFile, UnreadableFileIsNoState) {
    // A file cut off mid-object cannot be parsed, and no entry of it is kept.
    write("{\"main\": {\"x\": 1,");
    WindowStateStore store(file(), 7);
    store.load();
    EXPECT_FALSE(store.saved("main"));
}

TEST_F(WindowStateFile, ANamedPipeInItsPlaceIsNoStateAndBlocksNothing) {
    std::filesystem::create_directories(file().parent_path());
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0) << std::strerror(errno);
    WindowStateStore store(file(), 7);
    // Opening a FIFO for reading blocks until a writer appears, so load runs on another thread and
    // the test waits for it with a limit instead of hanging.
    auto load = std::async(std::launch::async, [&] { store.load(); });
    if (load.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the load blocked on the pipe";
        // A writer that comes and goes lets a blocked read end.
        while (load.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            // The write end opens only while a reader waits; closing it gives that reader end of
            // file, so the load returns and the future's destructor, which waits for the task,
            // cannot hang.
            const int fd = ::open(file().c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    EXPECT_FALSE(store.saved("main"));
}

// Monitors are 1280x800 at 0,0 and 1920x1080 at 1280,0. A lost 800x600 window lands at
// (1280-800)/2 = 240, (800-600)/2 = 100. At x -790 only 10 pixels show and it is moved; at -700,
// 100 show and it stays. At 1250,700 most of it lies on the second monitor. A 3000x2000 window
// shrinks to 1280x800 at 0,0.
TEST(BringOnScreen, KeepsReachableWindowsAndRecentresLostOnes) {
    const ScreenRect monitors[] = {{0, 0, 1280, 800}, {1280, 0, 1920, 1080}};
    struct Case {
        const char* name;
        WindowGeometry saved;
        WindowGeometry expected;
    };
    const Case cases[] = {
        {"inside", {100, 100, 800, 600, false}, {100, 100, 800, 600, false}},
        {"on the second monitor", {2000, 50, 800, 600, true}, {2000, 50, 800, 600, true}},
        {"partly off the left edge", {-700, 10, 800, 600, false}, {-700, 10, 800, 600, false}},
        {"far right of both", {5000, 100, 800, 600, false}, {240, 100, 800, 600, false}},
        {"above the top", {100, -600, 800, 600, false}, {240, 100, 800, 600, false}},
        {"only a sliver visible", {1250, 700, 800, 600, false}, {1250, 700, 800, 600, false}},
        {"strip just off", {-790, 10, 800, 600, false}, {240, 100, 800, 600, false}},
        {"larger than the monitor", {9000, 9000, 3000, 2000, false}, {0, 0, 1280, 800, false}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(bring_on_screen(row.saved, monitors), row.expected);
    }
    // With no monitors there is nothing to check against, and the geometry comes back unchanged.
    EXPECT_EQ(bring_on_screen(WindowGeometry{9000, 9000, 10, 10, false}, {}),
              (WindowGeometry{9000, 9000, 10, 10, false}));
}

TEST(InitialPlacement, TheSavedStateReplacesTheEntrysPartsThatTheFlagsRestore) {
    const ScreenRect monitors[] = {{0, 0, 1280, 800}};
    WindowConfig entry;
    entry.width = 800;
    entry.height = 600;
    entry.center = true;
    WindowConfig placed_entry = entry;
    placed_entry.x = 30;
    placed_entry.y = 40;
    placed_entry.maximized = true;
    WindowConfig half_placed = entry;
    half_placed.x = 30;
    const WindowGeometry saved{200, 100, 1000, 700, true};
    const WindowGeometry lost{9000, 9000, 1000, 700, false};
    struct Case {
        const char* name;
        const WindowConfig* config;
        std::optional<WindowGeometry> saved;
        std::uint32_t flags;
        WindowPlacement expected;
    };
    // Each expected value is the geometry, then place and center. Without k_state_position the
    // entry's own place and centring stay; with it the saved position is placed and centring is
    // off. Size and maximized come from the saved state only under their own flags, so "maximized
    // only" keeps 800x600 and a saved false clears the entry's maximized.
    const Case cases[] = {
        {"nothing saved",
         &entry,
         std::nullopt,
         k_state_all,
         {{0, 0, 800, 600, false}, false, true}},
        {"nothing saved, a fixed place",
         &placed_entry,
         std::nullopt,
         k_state_all,
         {{30, 40, 800, 600, true}, true, true}},
        {"an x without a y places nothing",
         &half_placed,
         std::nullopt,
         k_state_all,
         {{0, 0, 800, 600, false}, false, true}},
        {"all of it", &entry, saved, k_state_all, {{200, 100, 1000, 700, true}, true, false}},
        {"no flags", &placed_entry, saved, 0, {{30, 40, 800, 600, true}, true, true}},
        {"size only", &entry, saved, k_state_size, {{0, 0, 1000, 700, false}, false, true}},
        {"position only, with the entry's size",
         &entry,
         saved,
         k_state_position,
         {{200, 100, 800, 600, false}, true, false}},
        {"maximized only", &entry, saved, k_state_maximized, {{0, 0, 800, 600, true}, false, true}},
        {"not maximized when saved so",
         &placed_entry,
         lost,
         k_state_maximized,
         {{30, 40, 800, 600, false}, true, true}},
        {"a lost position comes back on screen",
         &entry,
         lost,
         k_state_size | k_state_position,
         {{140, 50, 1000, 700, false}, true, false}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // The lost row keeps its saved size and is centred: (1280-1000)/2 = 140 and (800-700)/2 =
        // 50.
        const WindowPlacement placement =
            initial_placement(*row.config, row.saved, row.flags, monitors);
        EXPECT_EQ(placement.geometry, row.expected.geometry);
        EXPECT_EQ(placement.place, row.expected.place);
        EXPECT_EQ(placement.center, row.expected.center);
    }
}

}  // namespace
}  // namespace quorvanta::platform
