// The main window's local screens. Every change comes from the host: as the
// reply of a command or as the `screen` event.
"use strict";

(() => {
  const APP_FAILURE = "Something went wrong in the app.";
  const DEFAULT_ERROR = "Something went wrong.";
  const COMMANDS = { start: "start_sign_in", cancel: "cancel_sign_in", retry: "retry" };

  const sections = Array.from(document.querySelectorAll("[data-screen]"));
  const signInMessage = document.querySelector("[data-signin-message]");
  const errorMessage = document.querySelector("[data-error-message]");
  const copyStatus = document.querySelector("[data-copy-status]");
  const linkField = document.querySelector("[data-link-field]");

  // The browser sign-in page of the current `waiting` screen.
  let authorizeUrl = "";

  function host() {
    const ipc = window.quorvantaIpc;
    if (!ipc || typeof ipc.invoke !== "function" || typeof ipc.listen !== "function") {
      throw new Error("no host channel");
    }
    return ipc;
  }

  // Resolves to the reply; rejects on any failure, also one thrown synchronously.
  function invoke(command) {
    return Promise.resolve().then(() => host().invoke(command, {}));
  }

  function listen(event, handler) {
    return Promise.resolve().then(() => host().listen(event, handler));
  }

  function isText(value) {
    return typeof value === "string" && value !== "";
  }

  function render(state) {
    if (state === null || typeof state !== "object") {
      return;
    }
    const focused = document.activeElement;
    let shown = null;
    for (const section of sections) {
      const match = section.dataset.screen === state.screen;
      section.hidden = !match;
      if (match) {
        shown = section;
      }
    }

    if (state.screen === "waiting") {
      authorizeUrl = typeof state.url === "string" ? state.url : "";
      copyStatus.hidden = true;
      copyStatus.textContent = "";
      linkField.hidden = true;
      linkField.value = "";
    } else if (state.screen === "sign_in") {
      signInMessage.textContent = isText(state.message) ? state.message : "";
      signInMessage.hidden = !isText(state.message);
    } else if (state.screen === "error") {
      errorMessage.textContent = isText(state.message) ? state.message : DEFAULT_ERROR;
    }

    for (const button of document.querySelectorAll("button")) {
      button.disabled = false;
    }

    // Keyboard users keep their place: when the focused control was hidden,
    // focus moves to the first control of the new screen.
    if (shown && focused && focused !== document.body && focused.closest("[hidden]")) {
      const next = shown.querySelector("button");
      if (next) {
        next.focus();
      }
    }
  }

  function renderFailure() {
    render({ screen: "error", message: APP_FAILURE });
  }

  async function run(button, command) {
    button.disabled = true;
    try {
      render(await invoke(command));
    } catch (_) {
      renderFailure();
    } finally {
      button.disabled = false;
    }
  }

  async function copyLink() {
    try {
      if (!navigator.clipboard || typeof navigator.clipboard.writeText !== "function") {
        throw new Error("no clipboard");
      }
      await navigator.clipboard.writeText(authorizeUrl);
      copyStatus.textContent = "Link copied. Paste it into your browser.";
    } catch (_) {
      linkField.value = authorizeUrl;
      linkField.hidden = false;
      linkField.focus();
      linkField.select();
      copyStatus.textContent = "Copy this link into your browser.";
    }
    copyStatus.hidden = false;
  }

  document.addEventListener("click", (event) => {
    const target = event.target instanceof Element ? event.target.closest("[data-action]") : null;
    if (!target || target.disabled) {
      return;
    }
    const action = target.dataset.action;
    if (action === "copy") {
      copyLink();
    } else if (Object.prototype.hasOwnProperty.call(COMMANDS, action)) {
      run(target, COMMANDS[action]);
    }
  });

  // Removes the page's listener for `screen`, once registered.
  let unlisten = null;

  async function start() {
    try {
      if (typeof unlisten === "function") {
        unlisten();
      }
      unlisten = null;
      // Listen first, so that a screen the host sets meanwhile is not missed.
      unlisten = await listen("screen", render);
      render(await invoke("get_screen"));
    } catch (_) {
      renderFailure();
    }
  }

  // A page that history brings back from the engine's page cache runs no script again,
  // and the host has forgotten its listener: it starts as a loaded page does.
  window.addEventListener("pageshow", (event) => {
    if (event.persisted) {
      start();
    }
  });

  start();
})();
