/*
 * Wraps each kind of libcurl handle (easy, multi, header list, URL) in a unique_ptr whose deleter
 * calls the matching cleanup function, so a handle is released once when its owner goes.
 */
#pragma once

// Owners of libcurl handles.

#include <curl/curl.h>

#include <memory>

namespace quorvanta::platform::detail {

struct CurlEasyRelease {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using CurlEasyPtr = std::unique_ptr<CURL, CurlEasyRelease>;

struct CurlMultiRelease {
    void operator()(CURLM* handle) const noexcept { curl_multi_cleanup(handle); }
};
using CurlMultiPtr = std::unique_ptr<CURLM, CurlMultiRelease>;

struct CurlSlistRelease {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using CurlSlistPtr = std::unique_ptr<curl_slist, CurlSlistRelease>;

struct CurlUrlRelease {
    void operator()(CURLU* url) const noexcept { curl_url_cleanup(url); }
};
using CurlUrlPtr = std::unique_ptr<CURLU, CurlUrlRelease>;

// Appends to a list; on failure the list is kept and false returned.
inline bool append_slist(CurlSlistPtr& list, const char* item) {
    curl_slist* grown = curl_slist_append(list.get(), item);
    if (!grown) {
        return false;
    }
    (void)list.release();
    // For a non-empty list, grown is the same head, and reset on a pointer that still owns it
    // would free it; releasing first only hands over ownership.
    list.reset(grown);
    return true;
}

}  // namespace quorvanta::platform::detail
