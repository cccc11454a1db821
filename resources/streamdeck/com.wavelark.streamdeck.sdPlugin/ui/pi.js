// The key settings panel that the Stream Deck software shows beside a selected key. It speaks the Stream
// Deck property-inspector protocol directly: settings are stored with the key, and the choices of a pick
// list come from the plugin, which asks Wavelark for them.
(function () {
  "use strict";
  let socket = null;
  let context = "";
  let action = "";
  let settings = {};

  function send(event, payload) {
    if (socket && socket.readyState === WebSocket.OPEN) {
      socket.send(JSON.stringify({ event, context, action, payload }));
    }
  }

  function save(patch) {
    settings = Object.assign({}, settings, patch);
    send("setSettings", settings);
  }

  function showStatus(text) {
    const status = document.getElementById("status");
    if (status) status.textContent = text || "";
  }

  function fillPicker(items) {
    const select = document.getElementById("item");
    if (!select) return;
    select.textContent = "";
    const none = document.createElement("option");
    none.value = "";
    none.textContent = items.length ? "Choose…" : "Nothing to choose yet";
    select.appendChild(none);
    for (const item of items) {
      const option = document.createElement("option");
      option.value = String(item.value);
      option.textContent = String(item.label);
      select.appendChild(option);
    }
    select.value = settings.id || "";
    if (settings.id && select.value !== settings.id) showStatus("The chosen item no longer exists in Wavelark.");
  }

  function wire() {
    const select = document.getElementById("item");
    if (select) {
      select.addEventListener("change", () => {
        const label = select.selectedOptions[0] ? select.selectedOptions[0].textContent : "";
        save({ id: select.value, label: select.value ? label : "" });
        showStatus("");
      });
      const refresh = document.getElementById("refresh");
      if (refresh) refresh.addEventListener("click", () => send("sendToPlugin", { event: "list" }));
    }
    const message = document.getElementById("message");
    if (message) {
      message.value = settings.message || "";
      message.addEventListener("input", () => save({ message: message.value }));
    }
  }

  // Called by the Stream Deck software when the panel opens.
  window.connectElgatoStreamDeckSocket = function (port, uuid, registerEvent, info, actionInfo) {
    context = uuid;
    try {
      const parsed = JSON.parse(actionInfo);
      action = parsed.action || "";
      settings = (parsed.payload && parsed.payload.settings) || {};
    } catch (e) {
      settings = {};
    }
    wire();
    socket = new WebSocket("ws://127.0.0.1:" + port);
    socket.onopen = () => {
      socket.send(JSON.stringify({ event: registerEvent, uuid }));
      if (document.getElementById("item")) send("sendToPlugin", { event: "list" });
    };
    socket.onmessage = (ev) => {
      let msg;
      try {
        msg = JSON.parse(ev.data);
      } catch (e) {
        return;
      }
      if (msg.event === "sendToPropertyInspector" && msg.payload && msg.payload.event === "list") {
        if (msg.payload.error) {
          fillPicker([]);
          showStatus(msg.payload.error);
        } else {
          fillPicker(Array.isArray(msg.payload.items) ? msg.payload.items : []);
        }
      } else if (msg.event === "didReceiveSettings" && msg.payload) {
        settings = msg.payload.settings || {};
      }
    };
  };
})();
