#pragma once
// The script put into the top frame of every page of the application's own origin before any page script
// runs: the command bridge the front end calls, and the shell's page behaviour for alert, confirm and link
// clicks. The shell puts this run's bridge secret in place of __WAVELARK_BRIDGE_TOKEN__ (bridge.hpp); it
// stays inside this closure, out of reach of other frames.
#include <string_view>

namespace wavelark::shell {

// The name of the script message handler the bridge posts to.
inline constexpr std::string_view kMessageHandler = "wavelark";

inline constexpr std::string_view kPageScript = R"JS((function () {
  "use strict";
  if (window.__WAVELARK__) return;
  var port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.wavelark;
  var token = "__WAVELARK_BRIDGE_TOKEN__";
  var callbacks = new Map();
  var nextCallback = 1;

  function invoke(cmd, args) {
    var request;
    try {
      request = JSON.stringify({ cmd: String(cmd), args: args === undefined || args === null ? {} : args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    if (!port) return Promise.reject("the shell's command bridge is not available");
    return port.postMessage(token + request).then(
      function (text) {
        var answer = JSON.parse(text);
        if (Object.prototype.hasOwnProperty.call(answer, "err")) throw answer.err;
        return answer.ok === undefined ? null : answer.ok;
      },
      function (e) {
        throw e && e.message !== undefined ? String(e.message) : String(e);
      }
    );
  }

  function transformCallback(fn, once) {
    var id = nextCallback++;
    callbacks.set(id, { fn: fn, once: !!once });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  // Called by the shell: targets is a list of [callback id, listener id]; the payload comes as JSON text.
  function deliver(targets, event, payloadText) {
    var payload;
    try {
      payload = JSON.parse(payloadText);
    } catch (e) {
      console.error(e);
      return;
    }
    for (var i = 0; i < targets.length; i++) {
      var entry = callbacks.get(targets[i][0]);
      if (!entry) continue;
      if (entry.once) callbacks.delete(targets[i][0]);
      try {
        entry.fn({ event: event, id: targets[i][1], payload: payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  Object.defineProperty(window, "__WAVELARK__", {
    value: Object.freeze({
      invoke: invoke,
      transformCallback: transformCallback,
      unregisterCallback: unregisterCallback,
      _deliver: deliver,
    }),
    writable: false,
    configurable: false,
  });

  // Notices go to the native message box.
  window.alert = function (message) {
    invoke("plugin:dialog|message", { message: message === undefined ? "" : String(message) }).catch(function () {});
  };
  // The dialogs area has no "confirm" operation: the request is refused like any other outside the set.
  window.confirm = function (message) {
    return invoke("plugin:dialog|confirm", { message: message === undefined ? "" : String(message) });
  };

  // Links meant for a new window (target "_blank", or Ctrl/Shift held) open in the default handler.
  window.addEventListener("click", function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var a = e.target instanceof Element ? e.target.closest("a") : null;
    if (!a || typeof a.href !== "string" || !a.hasAttribute("href")) return;
    if (!(a.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    var url;
    try {
      url = new URL(a.href);
    } catch (err) {
      return;
    }
    if (["http:", "https:", "mailto:", "tel:"].indexOf(url.protocol) < 0) return;
    e.preventDefault();
    invoke("plugin:opener|open_url", { url: a.href }).catch(function (err) {
      console.error(err);
    });
  });
})();
)JS";

}  // namespace wavelark::shell
