#pragma once

// The messages between a web view (in the program) and its page in the web process, where
// the guard module tells the page's own loads from those of the frames inside it.
//
// The web process asks the view about every load before it starts, without saying which
// frame is to load; a load the view cannot judge without knowing that is let through once
// the page has been told what to do with it (k_expect). The module then sees the load's
// request, whose destination says whether the page itself or a frame asks for it (for an
// address that is not secure, whether the page already names it as the one it loads).

namespace quorvanta::platform::gtk::web_guard {

// The module's file, the only one in its folder.
inline constexpr const char* k_module_file = "libquorvanta-web-guard.so";

// Page to view, no parameters: the page's guard is in place in this web process.
inline constexpr const char* k_ready = "quorvanta.guard.ready";
// View to page, "(sbb)": the address of a load about to be let through, whether the page's
// own load of it is to be refused, and whether a frame's is.
inline constexpr const char* k_expect = "quorvanta.guard.expect";
// Page to view, "(sb)": the page itself is loading the address (the load's own request, or
// a redirect's), and whether its request was refused.
inline constexpr const char* k_page_load = "quorvanta.guard.page-load";

// A refused request is sent here instead: no scheme of that name is served, so the load
// fails before anything leaves the process and the page that was shown stays.
inline constexpr const char* k_refused_address = "quorvanta-refused:";

// Expected loads kept per page; an older one whose request never came is dropped.
inline constexpr unsigned k_max_expected = 64;

}  // namespace quorvanta::platform::gtk::web_guard
