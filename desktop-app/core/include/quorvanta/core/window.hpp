#pragma once

// The main window's title rule.

#include <string>
#include <string_view>

namespace quorvanta::core {

// The window title for a page title: the product name alone for an empty title, the product
// name itself, an address-like title ("://" anywhere) or an "about:" page; otherwise
// "Quorvanta - " and the first 200 characters of the trimmed title.
std::string window_title(std::string_view page_title);

}  // namespace quorvanta::core
