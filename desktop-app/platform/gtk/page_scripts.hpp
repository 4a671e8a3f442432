#pragma once

// The page side of the page-to-host call on WebKitGTK.
//
// The page world gets `window.quorvantaIpc` ({invoke, listen}); it has no message
// handler of its own. The bridge runs in an isolated script world that holds the
// script message handler; the two talk through DOM events whose payloads are strings,
// and the bridge adds its own frame's origin to every call, which page code cannot
// forge.

#include <string_view>

namespace quorvanta::platform::gtk {

inline constexpr const char* k_bridge_world = "quorvanta-bridge";
inline constexpr const char* k_message_handler = "quorvanta";

inline constexpr std::string_view k_page_ipc_script = R"js((() => {
  if (window.quorvantaIpc) return;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  document.addEventListener('quorvanta-ipc-reply', (event) => {
    if (typeof event.detail !== 'string') return;
    let message;
    try { message = JSON.parse(event.detail); } catch (_) { return; }
    const call = pending.get(message.id);
    if (!call) return;
    pending.delete(message.id);
    if (message.ok) call.resolve(message.value); else call.reject(String(message.error));
  });
  document.addEventListener('quorvanta-ipc-event', (event) => {
    if (typeof event.detail !== 'string') return;
    let message;
    try { message = JSON.parse(event.detail); } catch (_) { return; }
    for (const handler of (listeners.get(message.event) || []).slice()) {
      try { handler(message.payload); } catch (error) { console.error(error); }
    }
  });
  const invoke = (command, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    let detail;
    try {
      detail = JSON.stringify({ id, command: String(command), args: args === undefined ? {} : args });
    } catch (error) { reject(String(error)); return; }
    pending.set(id, { resolve, reject });
    document.dispatchEvent(new CustomEvent('quorvanta-ipc-request', { detail }));
  });
  const listen = (event, handler) => invoke('event:listen', { event: String(event) }).then(() => {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, []);
    listeners.get(name).push(handler);
    return () => {
      const list = listeners.get(name) || [];
      const at = list.indexOf(handler);
      if (at >= 0) list.splice(at, 1);
    };
  });
  Object.defineProperty(window, 'quorvantaIpc', {
    value: Object.freeze({ invoke, listen }), writable: false, configurable: false,
  });
})();)js";

inline constexpr std::string_view k_bridge_script = R"js((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const host = handlers && handlers.quorvanta;
  const reply = (message) => document.dispatchEvent(
    new CustomEvent('quorvanta-ipc-reply', { detail: JSON.stringify(message) }));
  document.addEventListener('quorvanta-ipc-request', (event) => {
    if (typeof event.detail !== 'string') return;
    let call;
    try { call = JSON.parse(event.detail); } catch (_) { return; }
    if (!call || typeof call.id !== 'number') return;
    if (!host) { reply({ id: call.id, ok: false, error: 'the host cannot be reached' }); return; }
    host.postMessage(JSON.stringify({ command: call.command, args: call.args, origin: location.origin }))
      .then((text) => reply({ id: call.id, ok: true, value: JSON.parse(text) }),
            (error) => reply({ id: call.id, ok: false, error: (error && error.message) || String(error) }));
  });
  window.__quorvantaDeliver = (text) => document.dispatchEvent(
    new CustomEvent('quorvanta-ipc-event', { detail: text }));
})();)js";

}  // namespace quorvanta::platform::gtk
