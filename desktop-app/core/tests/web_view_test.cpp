/*
 * Tests three web view helpers. download_file_name reduces a suggested name to one plain file
 * name; download_save_name adds the rule about which download address and starting page may save
 * at all; after_page_process_ended chooses what to do when a page's process ends, remembering
 * earlier endings in PageProcessEndings. Each is driven by a table of inputs and expected results.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <quorvanta/core/web_view.hpp>

namespace quorvanta::core {
namespace {

using namespace std::chrono_literals;

TEST(DownloadFileName, KeepsOnlyTheLastPartOfTheSuggestedName) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"report.pdf", "report.pdf"},
        {"../../.bashrc", "bashrc"},
        {".bashrc", "bashrc"},
        {"/etc/passwd", "passwd"},
        {"..\\..\\Windows\\evil.exe", "evil.exe"},
        {"folder/", "download"},
        {"..", "download"},
        {"", "download"},
        {"  spaced name.txt  ", "spaced name.txt"},
        {"tab\tand\nnewline.txt", "tabandnewline.txt"},
        {"r\xc3\xa9sum\xc3\xa9.pdf", "r\xc3\xa9sum\xc3\xa9.pdf"},
        {"a.b.c", "a.b.c"},
    };
    for (const auto& [suggested, name] : cases) {
        SCOPED_TRACE(suggested);
        EXPECT_EQ(download_file_name(suggested), name);
    }
}

// A name is given only when both the download address and the page it began on use https on the
// service host or its parent domain with no other port; sub-domains, blob and data addresses, the
// built-in page, about:blank, other sites and an empty page give nullopt.
TEST(DownloadSaveName, OnlyTheServicesOwnPagesMaySaveADownload) {
    struct Case {
        const char* name;
        const char* url;
        const char* page;
        bool saved;
    };
    const Case cases[] = {
        {"the service's file from its page", "https://cad.quorvanta.app/export/report.pdf",
         "https://cad.quorvanta.app/c/lspd/dispatch", true},
        {"from the service domain's page", "https://quorvanta.app/files/a.csv",
         "https://cad.quorvanta.app/dispatch", true},
        {"a frame of another origin", "https://evil.test/report.pdf",
         "https://cad.quorvanta.app/dispatch", false},
        {"plain http on the service host", "http://cad.quorvanta.app/report.pdf",
         "https://cad.quorvanta.app/dispatch", false},
        {"another port", "https://cad.quorvanta.app:8443/report.pdf",
         "https://cad.quorvanta.app/dispatch", false},
        {"a sub-domain", "https://x.cad.quorvanta.app/report.pdf",
         "https://cad.quorvanta.app/dispatch", false},
        {"a blob", "blob:https://cad.quorvanta.app/6f1d", "https://cad.quorvanta.app/dispatch",
         false},
        {"a data address", "data:text/plain,x", "https://cad.quorvanta.app/dispatch", false},
        {"begun on the built-in page", "https://cad.quorvanta.app/report.pdf",
         "quorvanta-app://localhost/index.html", false},
        {"begun on about:blank", "https://cad.quorvanta.app/report.pdf", "about:blank", false},
        {"begun on another site's page", "https://cad.quorvanta.app/report.pdf",
         "https://evil.test/", false},
        {"no page yet", "https://cad.quorvanta.app/report.pdf", "", false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Every row passes the same path-like suggested name, so each saved row also shows it
        // reduced to report.pdf.
        const auto name = download_save_name(row.url, row.page, "../report.pdf");
        EXPECT_EQ(name.has_value(), row.saved);
        if (name) {
            EXPECT_EQ(*name, "report.pdf");
        }
    }
}

// An ending within 60 s of the previous one shows the error screen (59 s does, 60 s does not), and
// the minute counts from the latest ending even when that one showed the error: 0 reloads, 50 and
// 100 show the error, 160 reloads again.
TEST(AfterPageProcessEnded, ASecondEndingWithinAMinuteShowsTheErrorScreen) {
    using Step = EndedPageStep;
    const auto t0 = std::chrono::steady_clock::time_point{} + 1000s;
    struct Ending {
        std::chrono::steady_clock::duration at;
        bool app_page;
        Step step;
    };
    // app_page marks an ending of the built-in page: alone it starts over instead of reloading;
    // within a minute of a ShowError or Leave it gives Leave, but within a minute of a StartOver
    // it gives ShowError.
    const std::vector<std::pair<const char*, std::vector<Ending>>> roads = {
        {"the first ending loads what was shown", {{0s, false, Step::Reload}}},
        {"the built-in page starts over", {{0s, true, Step::StartOver}}},
        {"again within a minute", {{0s, false, Step::Reload}, {59s, false, Step::ShowError}}},
        {"again a minute later", {{0s, false, Step::Reload}, {60s, false, Step::Reload}}},
        {"the minute counts from the last ending",
         {{0s, false, Step::Reload},
          {50s, false, Step::ShowError},
          {100s, false, Step::ShowError},
          {160s, false, Step::Reload}}},
        {"the error screen's own page ends too",
         {{0s, false, Step::Reload},
          {10s, false, Step::ShowError},
          {11s, true, Step::Leave},
          {12s, true, Step::Leave},
          {80s, true, Step::StartOver}}},
        {"after Retry the service page ends soon again",
         {{0s, true, Step::StartOver},
          {10s, true, Step::ShowError},
          {30s, false, Step::ShowError}}},
    };
    for (const auto& [name, endings] : roads) {
        SCOPED_TRACE(name);
        PageProcessEndings seen;
        for (const Ending& ending : endings) {
            EXPECT_EQ(after_page_process_ended(seen, t0 + ending.at, ending.app_page), ending.step)
                << "at " << std::chrono::duration_cast<std::chrono::seconds>(ending.at).count();
        }
    }
}

}  // namespace
}  // namespace quorvanta::core
