/*
 * Holds the script text that lets the page call host commands and receive host events;
 * bridge_script fills in its marks before the text is installed. A call posts the key, the command
 * name and its arguments as JSON text, and the host's answer comes back as a rejected post whose
 * message is an envelope such as {"ok":true,"value":5}, which resolves the caller's promise with
 * 5. Events go the other way: the host runs __deliver, which hands the parsed payload to the
 * listeners kept under that event name. The listener ids are shared with the host, which forgets
 * them when a new document is committed.
 */
#pragma once
// The page's one way to the host, injected at document start into the main
// frame of our origin. @HANDLER@ and @KEY@ are replaced with the message
// handler's name and this run's key (our own hex text, never outside input),
// @PAGE_SCHEME@, @PAGE_HOST@ and @ASSET_SCHEME@ with the configuration's.

namespace halvexa::platform {

// A listener enters the map before the host is told, because the host may deliver held events
// before its answer to the listen call arrives; a refused call takes it out again. Unlisten
// deletes locally first, so a second call resolves without reaching the host. Delivery walks a
// copy of the map and checks each id again, so a handler may remove others midway, and one that
// throws does not stop the rest. Binary arguments post only raw set to true with empty text, not
// their bytes. convertFileSrc encodes the whole path as one segment: "/a b.png" becomes
// "%2Fa%20b.png".
inline constexpr const char* kBridgeScript = R"JS((function () {
  "use strict";
  if (window.top !== window) return;
  if (location.protocol !== "@PAGE_SCHEME@:" || location.host !== "@PAGE_HOST@") return;
  if (Object.prototype.hasOwnProperty.call(window, "__HALVEXA_IPC__")) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers["@HANDLER@"];
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const key = "@KEY@";
  const listeners = new Map();
  let nextListener = 1;

  function errorText(e) {
    if (typeof e === "string") return e;
    if (e && typeof e.message === "string") return e.message;
    return String(e);
  }

  function envelopeOf(e) {
    if (!e || typeof e.message !== "string") return null;
    let answer;
    try {
      answer = JSON.parse(e.message);
    } catch (x) {
      return null;
    }
    return answer && typeof answer === "object" && typeof answer.ok === "boolean" ? answer : null;
  }

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      let raw = false;
      let text = "{}";
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
        raw = true;
      } else if (args !== undefined && args !== null) {
        try {
          text = JSON.stringify(args);
        } catch (e) {
          reject(errorText(e));
          return;
        }
        if (typeof text !== "string") text = "{}";
      }
      function settle(answer) {
        if (answer.ok) resolve(answer.value);
        else reject(answer.error);
      }
      // The host's answer is the text of the reply's error; anything else
      // that ends the message is WebKit's own failure.
      post({ key: key, cmd: String(cmd), args: raw ? "" : text, raw: raw }).then(
        function () {
          reject("The host sent an answer that could not be read.");
        },
        function (e) {
          const answer = envelopeOf(e);
          if (answer) settle(answer);
          else reject(errorText(e));
        },
      );
    });
  }

  function unlisten(event, id) {
    if (!listeners.delete(id)) return Promise.resolve();
    return invoke("plugin:event|unlisten", { event: event, eventId: id }).catch(function () {});
  }

  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject("The listener must be a function.");
    const name = String(event);
    const id = nextListener++;
    listeners.set(id, { event: name, handler: handler });
    return invoke("plugin:event|listen", { event: name, handler: id }).then(
      function () {
        return function () {
          return unlisten(name, id);
        };
      },
      function (e) {
        listeners.delete(id);
        throw e;
      },
    );
  }

  function convertFileSrc(path, protocol) {
    const scheme = protocol === undefined ? "@ASSET_SCHEME@" : String(protocol);
    return scheme + "://@PAGE_HOST@/" + encodeURIComponent(String(path));
  }

  // Called by the host with the event's payload as JSON text.
  function deliver(k, event, payloadText) {
    if (k !== key) return false;
    let payload;
    try {
      payload = JSON.parse(payloadText);
    } catch (e) {
      return false;
    }
    for (const [id, l] of Array.from(listeners)) {
      if (l.event !== event || !listeners.has(id)) continue;
      try {
        l.handler({ event: event, id: id, payload: payload });
      } catch (e) {
        console.error(e);
      }
    }
    return true;
  }

  Object.defineProperty(window, "__HALVEXA_IPC__", {
    value: Object.freeze({ invoke: invoke, listen: listen, convertFileSrc: convertFileSrc,
                           __deliver: deliver }),
    writable: false,
    enumerable: false,
    configurable: false,
  });
})();
)JS";

}  // namespace halvexa::platform
