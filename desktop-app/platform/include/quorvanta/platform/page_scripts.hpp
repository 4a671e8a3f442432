#pragma once

// Scripts the shell's services put into every page.

#include <string_view>

namespace quorvanta::platform {

// The system opener's link-click script: a click on a link with target "_blank", or with
// Ctrl or Shift held, to an http, https, mailto or tel address is cancelled and sent as
// the command "opener:open_url" with {url}. Add it with AppBuilder::add_page_script (or a
// plugin's page_scripts) when the opener is in use.
[[nodiscard]] std::string_view link_click_script() noexcept;

}  // namespace quorvanta::platform
