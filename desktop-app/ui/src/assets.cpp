/*
 * Holds the table of packed UI files and serves them by request path. built_in_assets copies the
 * packer's embedded records into an AssetTable. make_page_source wraps that table and a configured
 * policy in a callback. The callback resolves a path, Brotli-decompresses the stored bytes, picks
 * a content type from the key's extension, and gives HTML keys a Content-Security-Policy header.
 * For that header, page_csp gathers the page's own hashes, then the shared script hashes, and
 * append_script_sources writes them into the policy's script-src.
 */
#include <brotli/decode.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <quorvanta/base/text.hpp>
#include <quorvanta/ui/assets.hpp>

#include "embedded.hpp"

namespace quorvanta::ui {

namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
    // The size check comes first because substr throws when its start lies past the end, which a
    // suffix longer than the text would cause.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool is_policy_space(char c) {
    // CSP Level 3, section 2.2: ASCII whitespace separates directive names and values.
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_policy_space(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_policy_space(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The name is everything before the first whitespace, so "script-src 'self'" gives "script-src",
// and a directive with no value is its own name.
std::string_view directive_name(std::string_view directive) {
    const auto end = std::find_if(directive.begin(), directive.end(), is_policy_space);
    return directive.substr(0, static_cast<std::size_t>(end - directive.begin()));
}

}  // namespace

AssetTable::AssetTable(std::vector<Asset> files, std::vector<std::string> script_hashes,
                       std::vector<PageHashes> page_hashes)
    : m_files(std::move(files)),
      m_script_hashes(std::move(script_hashes)),
      m_page_hashes(std::move(page_hashes)) {}

// Linear search by exact, case-sensitive key; the pointer is into m_files and stays valid while
// the table is unchanged.
const Asset* AssetTable::find(std::string_view key) const {
    const auto it = std::find_if(m_files.begin(), m_files.end(),
                                 [key](const Asset& asset) { return asset.key == key; });
    return it == m_files.end() ? nullptr : &*it;
}

std::span<const std::string> AssetTable::page_hashes(std::string_view key) const {
    for (const auto& page : m_page_hashes) {
        if (page.key == key) {
            return page.hashes;
        }
    }
    return {};
}

// An empty path means the main page. One leading slash is removed, then the name is tried as
// given, with ".html" and as a folder index. For "settings" and "/settings" the base is
// "/settings", and the ".html" candidate matches. "//settings" loses only one slash, so it matches
// nothing. Unmatched paths fall back to "/index.html", so nullptr comes back only if that key is
// missing too.
const Asset* AssetTable::resolve(std::string_view path) const {
    std::string_view name = path.empty() ? std::string_view("index.html") : path;
    if (!path.empty() && name.front() == '/') {
        name.remove_prefix(1);
    }
    const std::string base = "/" + std::string(name);
    for (const std::string& candidate : {base, base + ".html", base + "/index.html"}) {
        if (const Asset* asset = find(candidate)) {
            return asset;
        }
    }
    return find("/index.html");
}

// Page hashes come before the shared script hashes, so the built-in pages get settings.js and then
// app.js, in the embedded order.
std::string AssetTable::page_csp(std::string_view page_key, std::string_view configured_csp) const {
    std::vector<std::string> sources;
    const auto page = page_hashes(page_key);
    sources.insert(sources.end(), page.begin(), page.end());
    sources.insert(sources.end(), m_script_hashes.begin(), m_script_hashes.end());
    return append_script_sources(configured_csp, sources);
}

AssetTable built_in_assets() {
    std::vector<Asset> files;
    files.reserve(embedded::k_files.size());
    for (const auto& file : embedded::k_files) {
        files.push_back({file.key, {file.data, file.compressed_size}, file.size});
    }
    std::vector<std::string> hashes(embedded::k_script_hashes.begin(),
                                    embedded::k_script_hashes.end());
    // Neither page has an inline script or style element.
    std::vector<PageHashes> pages{{"/settings.html", {}}, {"/index.html", {}}};
    return AssetTable(std::move(files), std::move(hashes), std::move(pages));
}

// Decompresses in one call into a buffer of exactly the recorded size. A corrupt or truncated
// stream fails, and so does one that decodes to a different length, so a caller never gets a
// partial file.
base::Result<std::string, std::string> decompress(const Asset& asset) {
    std::string out(asset.size, '\0');
    std::size_t size = out.size();
    const auto result = BrotliDecoderDecompress(asset.compressed.size(), asset.compressed.data(),
                                                &size, reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.size) {
        return base::Unexpected(std::string("stored file does not decompress: ") +
                                std::string(asset.key));
    }
    return out;
}

// The first extension that ends the key wins; keys such as "/html" or "x.woff" match none and are
// served as generic binary.
std::string_view content_type_for(std::string_view key) {
    struct Kind {
        std::string_view extension;
        std::string_view type;
    };
    static constexpr Kind k_kinds[] = {
        {".html", "text/html"},   {".js", "text/javascript"}, {".css", "text/css"},
        {".woff2", "font/woff2"}, {".txt", "text/plain"},
    };
    for (const auto& kind : k_kinds) {
        if (ends_with(key, kind.extension)) {
            return kind.type;
        }
    }
    return "application/octet-stream";
}

// Splits on ';', trims each directive, drops empty ones and rejoins with "; ". Sources go only
// into the first script-src, matched case-insensitively. If there is none, a script-src repeating
// the first default-src value is appended, because a script-src replaces default-src for scripts
// and would otherwise drop what it allowed. Example: "default-src 'self'" with 'sha256-A=' gives
// "default-src 'self'; script-src 'self' 'sha256-A='".
std::string append_script_sources(std::string_view policy, std::span<const std::string> sources) {
    std::vector<std::string> directives;
    std::string default_src;
    bool found = false;
    std::size_t start = 0;
    // "<=" lets the piece after the last ';' be read; an empty policy runs once on an empty piece
    // and yields "".
    while (start <= policy.size()) {
        auto end = policy.find(';', start);
        if (end == std::string_view::npos) {
            end = policy.size();
        }
        const std::string_view directive = trim(policy.substr(start, end - start));
        start = end + 1;
        if (directive.empty()) {
            continue;
        }
        std::string text(directive);
        const std::string_view name = directive_name(directive);
        // Only the first script-src counts (CSP Level 3, section 2.2.1).
        if (!found && base::ascii_equals_ignore_case(name, "script-src")) {
            found = true;
            for (const auto& source : sources) {
                text += " " + source;
            }
        } else if (default_src.empty() && base::ascii_equals_ignore_case(name, "default-src")) {
            default_src = std::string(trim(directive.substr(name.size())));
        }
        directives.push_back(std::move(text));
    }
    // With no sources nothing is added, and the policy is only normalised.
    if (!found && !sources.empty()) {
        std::string text = "script-src";
        if (!default_src.empty()) {
            text += " " + default_src;
        }
        for (const auto& source : sources) {
            text += " " + source;
        }
        directives.push_back(std::move(text));
    }
    std::string out;
    for (const auto& directive : directives) {
        if (!out.empty()) {
            out += "; ";
        }
        out += directive;
    }
    return out;
}

// The table and policy sit in one shared, immutable pair held by the callback, so copies of the
// page source share them without copying the files.
platform::PageSource make_page_source(AssetTable table, std::string configured_csp) {
    auto state = std::make_shared<const std::pair<AssetTable, std::string>>(
        std::move(table), std::move(configured_csp));
    return [state](std::string_view path) {
        const auto& [assets, csp] = *state;
        platform::PageResponse response;
        const Asset* asset = assets.resolve(path);
        // Reached only when the table lacks "/index.html", since resolve falls back to it.
        if (asset == nullptr) {
            response.status = 404;
            return response;
        }
        auto body = decompress(*asset);
        if (!body) {
            response.status = 500;
            return response;
        }
        response.content_type = std::string(content_type_for(asset->key));
        // Only HTML responses carry the policy; scripts, styles and fonts get no extra header.
        if (ends_with(asset->key, ".html")) {
            response.headers.emplace_back("Content-Security-Policy",
                                          assets.page_csp(asset->key, csp));
        }
        response.body = std::move(*body);
        return response;
    };
}

}  // namespace quorvanta::ui
