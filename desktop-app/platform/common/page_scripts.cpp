// Scripts the shell's services put into every page.

#include <quorvanta/platform/page_scripts.hpp>

namespace quorvanta::platform {

std::string_view link_click_script() noexcept {
    // Capture phase, so a page's own handler that stops propagation cannot route such a
    // click into the web view.
    return R"js((() => {
  const openable = new Set(['http:', 'https:', 'mailto:', 'tel:']);
  window.addEventListener('click', (event) => {
    const origin = event.target instanceof Element ? event.target : null;
    const link = origin ? origin.closest('a[href], area[href]') : null;
    if (!link) return;
    const blank = (link.getAttribute('target') || '').toLowerCase() === '_blank';
    if (!blank && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try { url = new URL(link.href, document.baseURI); } catch (_) { return; }
    if (!openable.has(url.protocol)) return;
    event.preventDefault();
    const ipc = window.quorvantaIpc;
    if (ipc) ipc.invoke('opener:open_url', { url: url.href }).catch(() => {});
  }, true);
})();)js";
}

}  // namespace quorvanta::platform
