/*
 * Builds and sends the service's JSON API requests over one shared HTTP client. http_client
 * creates the client on first use and hands that same client to every later caller. api_endpoint
 * and api_url join an origin with a path and query pairs. send_api_request adds the Accept header
 * and turns a missing response or a non-2xx status into an ApiError. get_api_body chains these for
 * an authorized GET and returns the body text.
 */
#include <chrono>
#include <stdexcept>

#include <quorvanta/app/api.hpp>
#include <quorvanta/base/text.hpp>
#include <quorvanta/core/service_config.hpp>
#include <quorvanta/platform/runtime.hpp>

namespace quorvanta::app {

// The client is built once, with a 10 s connect limit and a 30 s total limit; a build failure
// throws to the caller.
const platform::HttpClient& http_client() {
    static platform::RunOnce<platform::HttpClient> shared;
    return shared.run_once([] {
        platform::HttpClientBuilder builder = platform::http_client_builder();
        builder.set_user_agent(std::string(core::k_user_agent))
            .set_connect_timeout(std::chrono::seconds(10))
            .set_total_timeout(std::chrono::seconds(30));
        auto client = platform::build_http_client(std::move(builder));
        if (!client) {
            // Cannot happen with these settings; when it does, the asking task ends.
            throw std::runtime_error("HTTP client: " +
                                     platform::describe_http_error(client.error()));
        }
        return std::move(client).value();
    });
}

std::string api_endpoint(std::string_view origin, std::string_view path) {
    while (!origin.empty() && origin.back() == '/') {
        origin.remove_suffix(1);
    }
    std::string address(origin);
    address.append(path);
    return address;
}

base::Result<base::Url, ApiError> api_url(std::string_view origin, std::string_view path,
                                          const ApiQuery& pairs) {
    // An address that does not parse is reported as ApiError::Http.
    auto url = base::parse_url(api_endpoint(origin, path));
    if (!url) {
        return base::Unexpected(ApiError::Http);
    }
    base::QueryPairs query;
    query.reserve(pairs.size());
    // Pairs are appended in the order given.
    for (const auto& [key, value] : pairs) {
        query.emplace_back(std::string(key), value);
    }
    base::append_query_pairs(*url, query);
    return std::move(*url);
}

platform::Task<base::Result<platform::HttpResponse, ApiError>> send_api_request(
    platform::HttpRequest request) {
    request.set_request_header("Accept", "application/json");
    auto response = co_await platform::await_response(platform::send_request(std::move(request)));
    // Getting no response at all, with no status, becomes ApiError::Network.
    if (!response) {
        co_return base::Unexpected(ApiError::Network);
    }
    const std::uint16_t status = response->status();
    // A 2xx response is returned with its body unread, for the caller to read.
    if (status >= 200 && status <= 299) {
        co_return std::move(*response);
    }
    // A body that breaks off while it is read counts as empty: the answer still came.
    auto body = co_await platform::read_response_bytes(*response);
    // Bytes are repaired to UTF-8 before classify_api_error sees them together with the status.
    const std::string text = body ? base::to_valid_utf8(*body) : std::string();
    co_return base::Unexpected(core::classify_api_error(status, text));
}

platform::Task<base::Result<std::string, ApiError>> get_api_body(std::string key,
                                                                 std::string_view path,
                                                                 ApiQuery query) {
    // The request always goes to core::k_service_origin.
    auto url = api_url(core::k_service_origin, path, query);
    if (!url) {
        co_return base::Unexpected(ApiError::Http);
    }
    platform::HttpRequest request =
        http_client().http_request(platform::HttpMethod::Get, std::string(url->href()));
    request.add_bearer_header(key);
    auto response = co_await send_api_request(std::move(request));
    if (!response) {
        co_return base::Unexpected(response.error());
    }
    // A 2xx body that cannot be read is Http. A non-2xx answer is handled differently: in
    // send_api_request an unreadable body there counts as empty.
    auto body = co_await platform::read_response_bytes(*response);
    if (!body) {
        co_return base::Unexpected(ApiError::Http);
    }
    co_return std::move(*body);
}

}  // namespace quorvanta::app
