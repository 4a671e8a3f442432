// Test probe, injected into every page of the test host: acts on the page when the
// host sends the event `probe`, then reports what the page shows.
"use strict";

(() => {
  function read(selector) {
    const all = document.querySelectorAll(selector);
    const el = all[0];
    if (!el) {
      return { count: 0 };
    }
    return {
      count: all.length,
      hidden: el.hidden || el.closest("[hidden]") !== null,
      text: el.textContent.trim(),
      value: typeof el.value === "string" ? el.value : null,
      disabled: el.disabled === true,
      checked: el.checked === true,
      classes: el.className,
      options: el.options ? Array.from(el.options, (option) => option.text) : null,
      focused: document.activeElement === el,
    };
  }

  function act(step, prevented) {
    const el = step.index === undefined
      ? document.querySelector(step.selector)
      : document.querySelectorAll(step.selector)[step.index];
    if (!el) {
      return "no element " + step.selector;
    }
    if (step.action === "click") {
      el.click();
    } else if (step.action === "focus") {
      el.focus();
    } else if (step.action === "key") {
      el.focus();
      prevented.push(!el.dispatchEvent(new KeyboardEvent("keydown", {
        code: step.code, key: step.key, ctrlKey: !!step.ctrl, altKey: !!step.alt,
        shiftKey: !!step.shift, metaKey: !!step.meta, bubbles: true, cancelable: true,
      })));
    } else if (step.action === "select") {
      el.value = step.value;
      el.dispatchEvent(new Event("change", { bubbles: true }));
    } else if (step.action === "inline_script") {
      // Runs only if the page's policy allowed inline scripts.
      const script = document.createElement("script");
      script.textContent = "document.documentElement.dataset.inline = 'ran';";
      document.body.append(script);
    } else if (step.action === "reject_clipboard") {
      navigator.clipboard.writeText = () => Promise.reject(new Error("refused"));
    }
    return null;
  }

  function visibleScreens() {
    return Array.from(document.querySelectorAll("[data-screen]"))
      .filter((section) => !section.hidden)
      .map((section) => section.dataset.screen);
  }

  function onProbe(payload) {
    // For each key step: whether the page suppressed the key's default action.
    const prevented = [];
    const problems = (payload.steps || [])
      .map((step) => act(step, prevented))
      .filter((problem) => problem !== null);
    setTimeout(() => {
      const reads = {};
      for (const selector of payload.read || []) {
        reads[selector] = read(selector);
      }
      window.quorvantaIpc.invoke("probe_report", {
        tag: payload.tag, problems, prevented, screens: visibleScreens(), reads,
        inline: document.documentElement.dataset.inline || null,
        fonts: Array.from(document.fonts)
          .filter((face) => face.status === "loaded")
          .map((face) => face.family.replace(/"/g, "") + " " + face.weight),
      });
    }, payload.wait || 80);
  }

  document.addEventListener("DOMContentLoaded", () => {
    window.quorvantaIpc.listen("probe", onProbe).then(() => {
      window.quorvantaIpc.invoke("probe_report", { tag: "ready" });
    });
  });
})();
