// The "Hotkeys and alerts" form. It edits the settings the host sends and sends
// them back on Save; the host checks every combination again when saving.
"use strict";

(() => {
  // The most status hotkeys the page lets the user add for one community.
  const MAX_STATUS = 12;
  const NAMED_KEYS = new Set(["Insert", "Delete", "Home", "End", "PageUp", "PageDown", "Pause"]);
  const SAVED = "Saved. Your hotkeys are active.";
  const SAVE_FAILED = "The settings could not be saved.";

  const $ = (selector) => document.querySelector(selector);
  const context = $("[data-context]");
  const panicBox = $('[data-combo="panic"]');
  const focusBox = $('[data-combo="focus"]');
  const doubleBox = $("[data-double]");
  const statusFor = $("[data-status-for]");
  const statusNote = $("[data-status-note]");
  const statusList = $("[data-status-list]");
  const addStatus = $("[data-add-status]");
  const alertBoxes = Array.from(document.querySelectorAll("[data-alert]"));
  const alertKinds = $("[data-alert-kinds]");
  const testButton = $("[data-test]");
  const result = $("[data-result]");
  const saveButton = $("[data-save]");

  // The settings being edited, taken whole from the view and changed in place.
  let settings = null;
  // The view's community slug, or null.
  let community = null;
  // The offered statuses: [{ id, text }].
  let statuses = [];

  function invoke(command, args) {
    return Promise.resolve().then(() => {
      const ipc = window.quorvantaIpc;
      if (!ipc || typeof ipc.invoke !== "function") {
        throw new Error("no host channel");
      }
      return ipc.invoke(command, args || {});
    });
  }

  function own(object, key) {
    return Object.prototype.hasOwnProperty.call(object, key);
  }

  function isObject(value) {
    return value !== null && typeof value === "object" && !Array.isArray(value);
  }

  // Key capture

  // The key part of a combination from the key's physical code, whatever the layout.
  function keyName(code) {
    if (typeof code !== "string") {
      return null;
    }
    let match = /^Key([A-Z])$/.exec(code);
    if (match) {
      return match[1];
    }
    match = /^Digit([0-9])$/.exec(code);
    if (match) {
      return match[1];
    }
    match = /^Numpad([0-9])$/.exec(code);
    if (match) {
      return "Num" + match[1];
    }
    if (/^F([1-9]|1[0-9]|2[0-4])$/.test(code) || NAMED_KEYS.has(code)) {
      return code;
    }
    return null;
  }

  // Modifiers in the fixed order Ctrl, Alt, Shift, then the key. The Windows key is not read.
  function comboFrom(event) {
    const key = keyName(event.code);
    if (key === null) {
      return null;
    }
    const parts = [];
    if (event.ctrlKey) {
      parts.push("Ctrl");
    }
    if (event.altKey) {
      parts.push("Alt");
    }
    if (event.shiftKey) {
      parts.push("Shift");
    }
    parts.push(key);
    return parts.join("+");
  }

  // Binds a read-only box to a value: `set` receives each captured combination,
  // or `cleared` on Backspace.
  function bindCombo(box, value, set, cleared) {
    box.value = value || "";
    box.addEventListener("keydown", (event) => {
      if (event.key === "Tab") {
        return;
      }
      event.preventDefault();
      if (event.key === "Escape") {
        box.blur();
        return;
      }
      if (event.key === "Backspace") {
        set(cleared);
        box.value = "";
        return;
      }
      const combo = comboFrom(event);
      if (combo !== null) {
        set(combo);
        box.value = combo;
      }
    });
  }

  // While a combo box has the focus of the focused window, the host releases the global
  // hotkeys, so that a combination already registered reaches the box instead of acting.
  let capturing = false;

  function isComboBox(node) {
    return node instanceof HTMLInputElement && node.classList.contains("combo");
  }

  function setCapturing(active) {
    if (active === capturing) {
      return;
    }
    capturing = active;
    invoke("capture_hotkeys", { active }).catch(() => {});
  }

  function followCapture() {
    document.addEventListener("focusin", (event) => {
      setCapturing(document.hasFocus() && isComboBox(event.target));
    });
    document.addEventListener("focusout", (event) => {
      setCapturing(isComboBox(event.relatedTarget));
    });
    window.addEventListener("blur", () => setCapturing(false));
    window.addEventListener("focus", () => setCapturing(isComboBox(document.activeElement)));
    setCapturing(document.hasFocus() && isComboBox(document.activeElement));
  }

  // Status hotkeys

  function statusKeys() {
    if (community === null) {
      return [];
    }
    if (!Array.isArray(settings.statuses[community])) {
      // A slug is data, never a property of the object's prototype.
      Object.defineProperty(settings.statuses, community, {
        value: [],
        writable: true,
        enumerable: true,
        configurable: true,
      });
    }
    return settings.statuses[community];
  }

  function statusRow(entry, keys) {
    const row = document.createElement("div");
    row.className = "status-row";

    const select = document.createElement("select");
    select.className = "select";
    select.setAttribute("aria-label", "Status code");
    if (!statuses.some((choice) => choice.id === entry.status_id)) {
      select.append(new Option("Status no longer available", entry.status_id));
    }
    for (const choice of statuses) {
      select.append(new Option(choice.text, choice.id));
    }
    select.value = entry.status_id;
    select.addEventListener("change", () => {
      entry.status_id = select.value;
    });

    const box = document.createElement("input");
    box.className = "combo";
    box.type = "text";
    box.readOnly = true;
    box.placeholder = "Press keys";
    box.autocomplete = "off";
    box.spellcheck = false;
    box.setAttribute("aria-label", "Hotkey");
    box.setAttribute("aria-describedby", "hotkeys-hint");
    bindCombo(box, entry.combo, (combo) => {
      entry.combo = combo;
    }, "");

    const remove = document.createElement("button");
    remove.type = "button";
    remove.className = "small-button";
    remove.textContent = "Remove";
    remove.addEventListener("click", () => {
      const index = keys.indexOf(entry);
      if (index < 0) {
        return;
      }
      keys.splice(index, 1);
      renderStatuses();
      // Keep keyboard users in the list: the row that moved up, else the one before.
      const boxes = statusList.querySelectorAll(".combo");
      const next = boxes[Math.min(index, boxes.length - 1)];
      if (next) {
        next.focus();
      } else if (!addStatus.hidden) {
        addStatus.focus();
      }
    });

    row.append(select, box, remove);
    return row;
  }

  function renderStatuses() {
    const keys = statusKeys();
    statusList.replaceChildren(...keys.map((entry) => statusRow(entry, keys)));
    addStatus.hidden = community === null || statuses.length === 0 || keys.length >= MAX_STATUS;
  }

  function addStatusKey() {
    const keys = statusKeys();
    if (community === null || statuses.length === 0 || keys.length >= MAX_STATUS) {
      return;
    }
    const used = new Set(keys.map((entry) => entry.status_id));
    const choice = statuses.find((option) => !used.has(option.id)) || statuses[0];
    keys.push({ status_id: choice.id, combo: "" });
    renderStatuses();
    const boxes = statusList.querySelectorAll(".combo");
    boxes[boxes.length - 1].focus();
  }

  // Alerts

  function renderAlerts() {
    for (const box of alertBoxes) {
      box.checked = settings.alerts[box.dataset.alert] === true;
    }
    alertKinds.classList.toggle("dimmed", settings.alerts.enabled !== true);
  }

  // The view

  function contextLine(view) {
    if (view.signed_in !== true) {
      return "Sign in to Quorvanta to use unit hotkeys and alerts.";
    }
    if (community === null) {
      return "Open a community in Quorvanta to set unit hotkeys.";
    }
    if (view.reachable !== true) {
      return "Quorvanta could not be reached, so status codes are not shown. Panic and other settings can still be changed.";
    }
    const name = typeof view.community_name === "string" ? view.community_name : "Your community";
    const unit = typeof view.unit === "string" ? view.unit : null;
    return unit !== null ? name + ": on duty as " + unit + "." : name + ": not on duty right now.";
  }

  function render(view) {
    settings = view.settings;
    if (!isObject(settings.statuses)) {
      settings.statuses = {};
    }
    if (!isObject(settings.alerts)) {
      settings.alerts = { enabled: true, panic: true, signal100: true, tone: true, call: true };
    }
    community = typeof view.community === "string" ? view.community : null;
    statuses = Array.isArray(view.statuses)
      ? view.statuses.filter((choice) => isObject(choice) && typeof choice.id === "string")
      : [];

    context.textContent = contextLine(view);

    bindCombo(panicBox, settings.panic, (combo) => {
      settings.panic = combo;
    }, null);
    bindCombo(focusBox, settings.focus, (combo) => {
      settings.focus = combo;
    }, null);
    doubleBox.checked = settings.panic_double_press === true;

    const name = typeof view.community_name === "string" ? view.community_name : null;
    statusFor.textContent = name !== null ? "for " + name : "";

    let note = null;
    if (community === null) {
      note = "Status hotkeys are set per community. Open one first.";
    } else if (view.reachable === true && statuses.length === 0) {
      note = "Your community has no status codes for your units yet.";
    }
    statusNote.textContent = note || "";
    statusNote.hidden = note === null;

    renderStatuses();
    renderAlerts();
    attachEditing();
  }

  function attachEditing() {
    for (const button of document.querySelectorAll("[data-clear]")) {
      button.addEventListener("click", () => {
        const key = button.dataset.clear;
        settings[key] = null;
        $('[data-combo="' + key + '"]').value = "";
      });
    }
    doubleBox.addEventListener("change", () => {
      settings.panic_double_press = doubleBox.checked;
    });
    for (const box of alertBoxes) {
      box.addEventListener("change", () => {
        settings.alerts[box.dataset.alert] = box.checked;
        renderAlerts();
      });
    }
    addStatus.addEventListener("click", addStatusKey);
    saveButton.addEventListener("click", save);
    saveButton.disabled = false;
    followCapture();
  }

  // Saving

  function showResult(lines, kind) {
    result.replaceChildren(...lines.map((text) => {
      const line = document.createElement("span");
      line.className = "result-line";
      line.textContent = String(text);
      return line;
    }));
    result.classList.toggle("success", kind === "success");
    result.classList.toggle("error", kind === "error");
    result.hidden = false;
  }

  async function save() {
    if (saveButton.disabled) {
      return;
    }
    saveButton.disabled = true;
    try {
      const reply = await invoke("save_settings", { settings });
      const errors = isObject(reply) && Array.isArray(reply.errors) ? reply.errors : [];
      if (isObject(reply) && reply.ok === true) {
        showResult([SAVED], "success");
      } else {
        showResult(errors.length > 0 ? errors : [SAVE_FAILED], "error");
      }
    } catch (_) {
      showResult([SAVE_FAILED], "error");
    } finally {
      saveButton.disabled = false;
    }
  }

  testButton.addEventListener("click", () => {
    invoke("test_alert").catch(() => {});
  });

  async function start() {
    let view;
    try {
      view = await invoke("get_settings");
      if (!isObject(view) || !isObject(view.settings)) {
        throw new Error("not a settings view");
      }
    } catch (_) {
      // Nothing loaded, so nothing can be saved: Save stays disabled.
      context.textContent = "The settings could not be loaded.";
      return;
    }
    render(view);
  }

  start();
})();
