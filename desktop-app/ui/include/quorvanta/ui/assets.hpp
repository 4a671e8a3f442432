#pragma once

// The built-in pages, scripts, styles and fonts, Brotli-compressed into the
// program at build time and decompressed per request.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <quorvanta/base/result.hpp>
#include <quorvanta/platform/page_source.hpp>
#include <quorvanta/ui/script_hash.hpp>

namespace quorvanta::ui {

// The configured content security policy of the program's windows. The two
// connect-src sources are the shell's page-to-host channel.
inline constexpr std::string_view k_default_csp =
    "default-src 'self'; script-src 'self'; style-src 'self'; font-src 'self'; "
    "img-src 'self' data:; connect-src ipc: http://ipc.localhost; object-src 'none'; "
    "base-uri 'none'; form-action 'none'";

// One stored file: its key below the front-end folder ("/index.html") and its
// bytes in Brotli form (RFC 7932).
struct Asset {
    std::string_view key;
    std::span<const std::uint8_t> compressed;
    std::size_t size = 0;  // decompressed
};

// A page key and the CSP hash-sources of its inline scripts and styles.
struct PageHashes {
    std::string key;
    std::vector<std::string> hashes;
};

class AssetTable {
  public:
    AssetTable(std::vector<Asset> files, std::vector<std::string> script_hashes,
               std::vector<PageHashes> page_hashes);

    // The files in table order.
    std::span<const Asset> files() const { return m_files; }
    // Exact key lookup ("/app.css").
    const Asset* find(std::string_view key) const;

    // For script-src, in order: settings.js, then app.js.
    std::span<const std::string> script_hashes() const { return m_script_hashes; }
    // Per page ("/index.html"); empty for a key with no list.
    std::span<const std::string> page_hashes(std::string_view key) const;

    // The file that answers a request path ("" or "/..."): the path itself, then
    // with ".html", then with "/index.html", then "/index.html".
    const Asset* resolve(std::string_view path) const;

    // The policy served with a page: the configured one with the page's hashes
    // and the script hashes appended to script-src, after its own sources.
    std::string page_csp(std::string_view page_key, std::string_view configured_csp) const;

  private:
    std::vector<Asset> m_files;
    std::vector<std::string> m_script_hashes;
    std::vector<PageHashes> m_page_hashes;
};

// The table compiled into the program.
AssetTable built_in_assets();

// Decompresses one stored file.
base::Result<std::string, std::string> decompress(const Asset& asset);

// "text/html", "text/javascript", "text/css", "font/woff2", "text/plain"; for an
// unknown extension "application/octet-stream".
std::string_view content_type_for(std::string_view key);

// Appends sources to the policy's script-src directive. A policy without one
// gets a script-src that copies default-src, so adding hashes never narrows it.
std::string append_script_sources(std::string_view policy, std::span<const std::string> sources);

// Serves the program's own page origin from the table: HTML pages carry a
// Content-Security-Policy header built with page_csp.
platform::PageSource make_page_source(AssetTable table, std::string configured_csp);

}  // namespace quorvanta::ui
