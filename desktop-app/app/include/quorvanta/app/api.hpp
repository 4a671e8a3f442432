#pragma once

// Calls to the service's JSON API: the one shared HTTP client, the addresses of API
// paths on the service origin, and sending a request with its failure kinds.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <quorvanta/base/result.hpp>
#include <quorvanta/base/url.hpp>
#include <quorvanta/core/auth.hpp>
#include <quorvanta/platform/http.hpp>
#include <quorvanta/platform/task.hpp>

namespace quorvanta::app {

using core::ApiError;

// The process's client for API calls: user agent, 10 s connect and 30 s total timeouts.
// Built on the first call (concurrent first callers wait for the one build); a failed
// build throws, which ends the asking task.
const platform::HttpClient& http_client();

// `origin` without its trailing "/" characters, then `path`.
std::string api_endpoint(std::string_view origin, std::string_view path);

using ApiQuery = std::vector<std::pair<std::string_view, std::string>>;

// The endpoint parsed as a URL with the pairs appended as a form-urlencoded query, in
// order; ApiError::Http when the address does not parse.
base::Result<base::Url, ApiError> api_url(std::string_view origin, std::string_view path,
                                          const ApiQuery& pairs);

// Adds "Accept: application/json" and sends. A status of 200 to 299 gives the response
// with its body unread; another status is classified from its body; no answer at all
// (transport failure, timeout, a request that cannot be built) is ApiError::Network.
platform::Task<base::Result<platform::HttpResponse, ApiError>> send_api_request(
    platform::HttpRequest request);

// GET `path` of the service API with the query pairs and the device key as bearer: the
// body of a 2xx answer, or the call's ApiError (a body that breaks off is ApiError::Http).
platform::Task<base::Result<std::string, ApiError>> get_api_body(std::string key,
                                                                 std::string_view path,
                                                                 ApiQuery query);

}  // namespace quorvanta::app
