#pragma once

// Opens an address with the system's default handler (browser, mail or phone program).

#include <string>
#include <string_view>

#include <quorvanta/base/result.hpp>

namespace quorvanta::platform {

struct OpenerError {
    std::string message;

    friend bool operator==(const OpenerError&, const OpenerError&) = default;
};

// The schemes the opener hands to the system: http, https, mailto and tel. Anything else
// (file:, custom schemes, text without a scheme) is refused before the system sees it, so
// no page-supplied address can start a local program.
bool is_openable_url(std::string_view url);

class Opener {
  public:
    Opener() = default;
    Opener(const Opener&) = delete;
    Opener& operator=(const Opener&) = delete;
    virtual ~Opener() = default;

    // Returns once the launch has been handed to the system; the handler starts
    // asynchronously. Callable from any thread.
    base::Result<void, OpenerError> open_url_in_browser(std::string_view url);

  protected:
    virtual base::Result<void, OpenerError> open_url_impl(const std::string& url) = 0;
};

}  // namespace quorvanta::platform
