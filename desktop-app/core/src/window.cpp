/*
 * Builds the window title as the product name, followed by " - " and the trimmed page title when
 * that title is not blank, the product name itself, URL-like or an about: page.
 */
#include <quorvanta/base/text.hpp>
#include <quorvanta/core/service_config.hpp>
#include <quorvanta/core/window.hpp>

namespace quorvanta::core {

namespace {

constexpr std::size_t k_max_title_chars = 200;

}  // namespace

std::string window_title(std::string_view page_title) {
    const std::string_view title = base::trim_text(page_title);
    if (title.empty() || title == k_product_name || title.find("://") != std::string_view::npos ||
        title.starts_with("about:")) {
        return std::string(k_product_name);
    }
    std::string out(k_product_name);
    out += " - ";
    // Long titles are cut to 200 by base::truncate_chars.
    out += base::truncate_chars(title, k_max_title_chars);
    return out;
}

}  // namespace quorvanta::core
