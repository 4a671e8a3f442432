#pragma once

// What the main window's web view does with a download that a page starts, and with a
// page whose process ended.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvanta::core {

// The last part of a suggested file name, fit to offer as the name of a new file: folder
// parts ("/", "\\"), control characters, surrounding white space and leading dots go;
// what is left empty becomes "download".
std::string download_file_name(std::string_view suggested);

// The name under which the person may save a download, or none when it is refused. Only
// a download of the service's own pages may be saved: one from an address of the service
// that began while the window showed a page of the service (the page itself or a frame
// of its origin). Downloads from other origins, and any that began on the program's own
// pages, are refused.
std::optional<std::string> download_save_name(std::string_view url, std::string_view page_url,
                                              std::string_view suggested_name);

// What the window does once the process of its page has ended.
enum class EndedPageStep : std::uint8_t {
    Reload,     // load the service's page it showed again
    StartOver,  // load the built-in page again, which starts over
    ShowError,  // the built-in page with the error screen: the process ended again soon
    Leave,      // nothing more: the built-in page showing that error screen ended too
};

// The endings seen so far.
struct PageProcessEndings {
    std::optional<std::chrono::steady_clock::time_point> last;
    bool last_showed_error = false;
};

// An ending that comes less than 60 seconds after the one before it shows the error
// screen instead of loading the page again, so that a page whose process keeps ending
// does not reload for ever; once that screen's own page ended too, nothing is loaded.
EndedPageStep after_page_process_ended(PageProcessEndings& endings,
                                       std::chrono::steady_clock::time_point now,
                                       bool showing_app_page);

}  // namespace quorvanta::core
