(function () {
  "use strict";
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.kr;
  if (!handler || window.__KR_BRIDGE__) return;
  var post = handler.postMessage.bind(handler);
  var token = "@TOKEN@";
  var page = Math.random().toString(36).slice(2) + Date.now().toString(36);
  var next = 0;
  var pending = new Map();
  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      var id = page + ":" + (++next);
      pending.set(id, { resolve: resolve, reject: reject });
      try {
        post({ token: token, id: id, cmd: String(cmd), args: args === undefined || args === null ? {} : args });
      } catch (e) {
        pending.delete(id);
        reject(String(e && e.message ? e.message : e));
      }
    });
  }
  function reply(id, ok, payload) {
    var p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (!ok) { p.reject(payload); return; }
    var value;
    try { value = JSON.parse(payload); } catch (e) { p.reject(String(e.message)); return; }
    p.resolve(value);
  }
  var listeners = new Map();
  function listen(event, handler) {
    var name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    var entry = function (payload) { handler(payload); };
    listeners.get(name).add(entry);
    return function () {
      var set = listeners.get(name);
      if (set) set.delete(entry);
    };
  }
  function emit(event, payload) {
    var set = listeners.get(event);
    if (!set) return;
    var value;
    try { value = JSON.parse(payload); } catch (e) { return; }
    Array.from(set).forEach(function (h) {
      try { h(value); } catch (e) { setTimeout(function () { throw e; }); }
    });
  }
  var bridge = Object.freeze({
    invoke: invoke,
    assetUrl: function (path) { return "asset://localhost/" + encodeURIComponent(String(path)); },
    openDialog: function (options) { return invoke("plugin:dialog|open", options || {}); },
    saveDialog: function (options) { return invoke("plugin:dialog|save", options || {}); },
    listen: listen,
    // fire and forget: the page goes away with its window
    closeWindow: function () { invoke("plugin:window|close", {}).catch(function () {}); }
  });
  Object.defineProperty(window, "__KR_BRIDGE__", { value: bridge });
  Object.defineProperty(window, "__KR_BRIDGE_REPLY__", { value: reply });
  Object.defineProperty(window, "__KR_BRIDGE_EMIT__", { value: emit });
})();
