/*
 * Holds two web view decisions: a file name for a download that both the download URL and the page
 * URL allow, and what to do after the page process ends. The second keeps its memory in the
 * caller's PageProcessEndings, so the same object must be passed for every ending of one view.
 */
#include <quorvanta/core/navigation.hpp>
#include <quorvanta/core/web_view.hpp>

namespace quorvanta::core {

namespace {

// Two endings closer than this count as a repeat.
constexpr auto k_ending_window = std::chrono::seconds(60);

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

// Trace for "dir/ .hid\x01den ": the part after the last slash or backslash is " .hid\x01den ",
// dropping the control byte gives " .hidden ", stripping leading dots and blanks gives "hidden ",
// and trimming the trailing blank gives "hidden".
std::string download_file_name(std::string_view suggested) {
    const std::size_t folder = suggested.find_last_of("/\\");
    if (folder != std::string_view::npos) {
        suggested.remove_prefix(folder + 1);
    }
    std::string name;
    for (const char c : suggested) {
        const auto byte = static_cast<unsigned char>(c);
        // Only ASCII control bytes and DEL are dropped; bytes of 0x80 and above are kept, so UTF-8
        // names stay intact.
        if (byte >= 0x20 && byte != 0x7f) {
            name.push_back(c);
        }
    }
    const std::size_t first = name.find_first_not_of(". \t\n\r\f\v");
    name = first == std::string::npos ? std::string() : name.substr(first);
    while (!name.empty() && is_blank(name.back())) {
        name.pop_back();
    }
    // Nothing left, for example "..." or "a/", falls back to "download".
    return name.empty() ? std::string("download") : name;
}

std::optional<std::string> download_save_name(std::string_view url, std::string_view page_url,
                                              std::string_view suggested_name) {
    // is_service_url must accept both the file's URL and the page that started it; otherwise no
    // save name is given.
    if (!is_service_url(url) || !is_service_url(page_url)) {
        return std::nullopt;
    }
    return download_file_name(suggested_name);
}

EndedPageStep after_page_process_ended(PageProcessEndings& endings,
                                       std::chrono::steady_clock::time_point now,
                                       bool showing_app_page) {
    // now >= last keeps a stored time later than now from counting as soon.
    const bool soon = endings.last && now >= *endings.last && now - *endings.last < k_ending_window;
    EndedPageStep step = EndedPageStep::Reload;
    if (!soon) {
        // A first or late ending on the app page starts over, anywhere else it reloads. Trace on
        // the app page: an ending at 0 s gives StartOver, one at 10 s gives ShowError, one at 20 s
        // gives Leave.
        step = showing_app_page ? EndedPageStep::StartOver : EndedPageStep::Reload;
    } else if (endings.last_showed_error && showing_app_page) {
        step = EndedPageStep::Leave;
    } else {
        step = EndedPageStep::ShowError;
    }
    endings.last = now;
    // Leave counts as having shown the error, so a further quick ending on the app page gives
    // Leave again.
    endings.last_showed_error = step == EndedPageStep::ShowError || step == EndedPageStep::Leave;
    return step;
}

}  // namespace quorvanta::core
