// Evaluated in each page realm right after the DOM library: takes the library out of the global
// object and answers the function that makes the realm's global object a page's window (and, as
// its `warm`, one that warms the library's code in a realm made ahead). The window is made with the
// realm, ahead of its page; the function answers the one that binds it to its page's text and URL.
// What the engine needs stays in closures here, which the page's scripts cannot name.
(function () {
  'use strict';
  var domino = globalThis.__domino;
  delete globalThis.__domino;
  var g = globalThis;
  var impl = domino.impl;
  function parts(href) {
    var m = /^([a-zA-Z][a-zA-Z0-9+.-]*:)(?:\/\/([^\/?#]*))?([^?#]*)(\?[^#]*)?(#.*)?$/.exec(href) || [];
    var host = m[2] || '';
    var at = host.lastIndexOf('@');
    if (at >= 0) host = host.slice(at + 1);
    var port = /:(\d*)$/.exec(host);
    return { protocol: m[1] || '', host: host, hostname: port ? host.slice(0, port.index) : host,
             port: port ? port[1] : '', pathname: m[3] || '', search: m[4] || '', hash: m[5] || '' };
  }
  // The DOM's constructors, as a browser's window has them.
  Object.keys(impl).forEach(function (name) {
    if (!(name in g)) Object.defineProperty(g, name, { value: impl[name], writable: true, configurable: true });
  });
  // Whether a script element is one that runs: of a script type, and naming a script when it has a
  // src (an empty src names none: nothing runs, not even the element's text).
  function runs(script) {
    var type = (script.getAttribute('type') || '').toLowerCase();
    if (script.getAttribute('src') === '') return false;
    return type === '' || type === 'text/javascript' || type === 'application/javascript';
  }
  // An HTML parser that pauses after each script that runs, naming it to `reached`. A template's
  // scripts belong to its contents' own document, which runs none.
  function pausingParser(reached) {
    var parser = new domino.HTMLParser(undefined, undefined, {
      scriptEnd: function (script) {
        if (!runs(script) || script.ownerDocument !== parser.document()) return false;
        reached(script);
        return true;
      }
    });
    return parser;
  }
  // One walk of a document answers what it asks of its frame: the content of its first meta
  // refresh (null without one) and each frame element's [src, name], in document order.
  function scan(document) {
    var refresh = null, frames = [];
    for (var e = document.documentElement; e; e = e.nextElement(document)) {
      var name = e.localName;
      if (name === 'meta') {
        if (refresh === null && (e.getAttribute('http-equiv') || '').toLowerCase() === 'refresh')
          refresh = e.getAttribute('content') || '';
      } else if (/^i?frame$/i.test(name) && e.hasAttribute('src')) {
        frames.push([e.getAttribute('src'), e.getAttribute('name') || '']);
      }
    }
    return [refresh, frames];
  }
  function setup(native) {
    var html = null, url = '', firstUnit = 0;
    var pending = null, started = false, parsed = false;
    var parser = pausingParser(function (script) { pending = script; });
    function setLocation(v) { native.navigate(String(v), false); }
    var location = {
      assign: setLocation,
      replace: function (v) { native.navigate(String(v), true); },
      reload: function () { native.navigate(url, true); },
      toString: function () { return url; }
    };
    Object.defineProperty(location, 'href', { get: function () { return url; }, set: setLocation, enumerable: true });
    Object.defineProperty(location, 'origin', { get: function () { var p = parts(url); return p.protocol + '//' + p.host; } });
    ['protocol', 'host', 'hostname', 'port', 'pathname', 'search'].forEach(function (k) {
      Object.defineProperty(location, k, { get: function () { return parts(url)[k]; }, enumerable: true });
    });
    Object.defineProperty(location, 'hash', {
      get: function () { return parts(url).hash; },
      set: function (v) { v = String(v); setLocation(url.replace(/#.*$/, '') + (v.charAt(0) === '#' ? v : '#' + v)); },
      enumerable: true
    });
    // The document gets its location, its window and the click listener that follows links and
    // submits forms; `bind` then gives it its address.
    var document = parser.document();
    Object.defineProperty(document, 'location', { get: function () { return location; }, set: setLocation, configurable: true });
    document.defaultView = g;
    document.addEventListener('click', followClick);

    // The load's events are made only when something listens (usually nothing does); each answers
    // whether one was sent, that is whether any of the page's code ran.
    var listeners = {};
    function fire(type) {
      var handlers = (listeners[type] || []).slice();
      if (typeof g['on' + type] === 'function') handlers.push(g['on' + type]);
      if (!handlers.length) return false;
      var event = document.createEvent('Event');
      event.initEvent(type, false, false);
      handlers.forEach(function (h) { try { h.call(g, event); } catch (e) {} });
      return true;
    }
    // The document is its events' only target: it has no parent.
    function fireOnDocument(type, bubbles) {
      try {
        var handlers = document._handlers, list = document._listeners && document._listeners[type];
        if (!(handlers && handlers[type]) && !(list && list.length)) return false;
        var event = document.createEvent('Event');
        event.initEvent(type, bubbles, false);
        document.dispatchEvent(event);
      } catch (e) {}
      return true;
    }
    function setReadyState(state) {
      document.readyState = state;
      return fireOnDocument('readystatechange', false);
    }
    function timer(repeat) {
      return function (fn, ms) {
        var args = Array.prototype.slice.call(arguments, 2);
        var run = typeof fn === 'function' ? function () { fn.apply(g, args); } : function () { (0, g.eval)(String(fn)); };
        return native.setTimeout(run, Number(ms) || 0, repeat);
      };
    }
    var own = {
      window: g, self: g, top: g, parent: g, frames: g, document: document,
      navigator: { userAgent: 'Mozilla/5.0 (Macintosh) AppleWebKit (KHTML, like Gecko)', language: 'en' },
      setTimeout: timer(false), setInterval: timer(true),
      clearTimeout: function (id) { native.clearTimeout(Number(id) || 0); },
      clearInterval: function (id) { native.clearTimeout(Number(id) || 0); },
      open: function (u, name) { native.open(u === undefined ? '' : String(u), name === undefined ? '' : String(name)); return null; },
      alert: function () {}, confirm: function () { return false; }, prompt: function () { return null; },
      getComputedStyle: function (e) { return e.style; },
      addEventListener: function (type, fn) { (listeners[type] = listeners[type] || []).push(fn); },
      removeEventListener: function (type, fn) {
        var list = listeners[type] || [];
        var i = list.indexOf(fn);
        if (i >= 0) list.splice(i, 1);
      },
      console: g.console || { log: function () {}, info: function () {}, warn: function () {}, error: function () {}, debug: function () {} }
    };
    Object.keys(own).forEach(function (k) { Object.defineProperty(g, k, { value: own[k], writable: true, configurable: true }); });
    Object.defineProperty(g, 'location', { get: function () { return location; }, set: setLocation, configurable: true });
    // A GET form is sent as its action's query, a POST form as a body of the same encoding.
    function submitForm(form) {
      var method = (form.getAttribute('method') || 'get').toLowerCase();
      if (method !== 'get' && method !== 'post') return;
      function encode(v) { return encodeURIComponent(v).replace(/%20/g, '+'); }
      var pairs = [];
      Array.prototype.forEach.call(form.querySelectorAll('input, select, textarea'), function (e) {
        var name = e.getAttribute('name'), type = (e.getAttribute('type') || '').toLowerCase();
        if (!name || e.hasAttribute('disabled') || /^(submit|button|reset|file|image)$/.test(type)) return;
        if ((type === 'checkbox' || type === 'radio') && !e.hasAttribute('checked') && !e.checked) return;
        var value = type === 'checkbox' || type === 'radio' ? (e.hasAttribute('value') ? e.getAttribute('value') : 'on')
                                                            : e.value;
        if (value === undefined || value === null) value = e.getAttribute('value') || '';
        pairs.push(encode(name) + '=' + encode(value));
      });
      var action = form.getAttribute('action') || url, target = form.getAttribute('target') || '';
      if (method === 'post') native.submit(action.replace(/#.*$/, ''), target, pairs.join('&'));
      else native.submit(action.replace(/[?#].*$/, '') + '?' + pairs.join('&'), target);
    }
    Object.defineProperty(impl.HTMLFormElement.prototype, 'submit', {
      value: function () { submitForm(this); }, writable: true, configurable: true
    });
    function followClick(e) {
      if (e.defaultPrevented) return;
      for (var n = e.target; n; n = n.parentNode) {
        if (n.nodeType === 1 && /^(INPUT|BUTTON)$/.test(n.tagName) &&
            (n.getAttribute('type') || (n.tagName === 'BUTTON' ? 'submit' : '')).toLowerCase() === 'submit') {
          for (var f = n.parentNode; f; f = f.parentNode)
            if (f.nodeType === 1 && f.tagName === 'FORM') return submitForm(f);
          return;
        }
        if (n.nodeType === 1 && n.tagName === 'A' && n.hasAttribute('href')) {
          native.link(n.getAttribute('href'), n.getAttribute('target') || '');
          return;
        }
      }
    }
    var handle = {
      title: function () { return document.title; },
      scan: function () { return scan(document); },
      // Parses on to the next script that runs, where the parser waits, and answers it as
      // [text, src or null, "" | "defer" | "async"]; null once the document is parsed (its
      // readyState is then "interactive", as deferred scripts see it).
      parse: function () {
        if (parsed) return null;
        if (started) {
          pending = null;
          parser.resume();
        } else {
          started = true;
          parser.parse(html, 'marked');
          html = null;
        }
        if (!pending) {
          parsed = true;
          setReadyState('interactive');
          return null;
        }
        var s = pending;
        if (!s.hasAttribute('src')) return [s.textContent, null, ''];
        return [s.textContent, s.getAttribute('src'), s.hasAttribute('async') ? 'async' : s.hasAttribute('defer') ? 'defer' : ''];
      },
      contentLoaded: function () {
        return fireOnDocument('DOMContentLoaded', true);
      },
      load: function () {
        var changed = setReadyState('complete');
        return fire('load') || changed;
      }
    };
    // The text given is the engine's buffer, which goes once this answers: the realm's own string is
    // made of it here, with the parser's end-of-input marker (U+FFFF) at its end so that the parser
    // need not append it. That makes a rope, which the first read of a character copies whole; the
    // read's value is kept so that no optimiser drops it. `stops`, when given, are where the
    // parser's runs of text end in that string (see textStops).
    return function (text, address, stops) {
      html = text + '\uFFFF';
      if (stops) parser.setTextStops(stops);
      firstUnit = html.charCodeAt(0);
      url = address;
      document._address = address;
      return handle;
    };
  }
  // The built-in page of a pass, made for it (a page's realm keeps none of them).
  function warmPage(pass) {
    function page(body) {
      return '<!DOCTYPE html><html><head><title>Warm</title></head><body>' + body +
             '<script>var x = 1;</script><p>after</p></body></html>';
    }
    if (pass % 2 === 0) {
      var row = '<div id="a" class="b c"><p>Lorem ipsum &amp; dolor <a href="/x?y=1">sit</a> amet.</p>' +
                '<ul><li><span>one</span></li><li><img src="i.png" alt="two"></li></ul></div>\n';
      return { html: page(new Array(150).join(row)), id: 'a', className: '.b' };
    }
    var text = new Array(40).join('Lorem ipsum dolor sit amet. '), paragraphs = '';
    for (var i = 0; i < 20; ++i) paragraphs += '<div id="p' + i + '" class="d"><p>' + text + '</p></div>\n';
    return { html: page(paragraphs), id: 'p3', className: '.d' };
  }
  // Where the parser's runs of text end in `text` and the end marker after it: each "&", "<", CR,
  // NUL and U+FFFF, as the engine finds them in a page's text.
  function textStops(text) {
    var stops = [];
    for (var i = 0; i < text.length; i++) {
      var c = text.charCodeAt(i);
      if (c === 0x26 || c === 0x3C || c === 0x0D || c === 0 || c === 0xFFFF) stops.push(i);
    }
    stops.push(text.length);
    return new Uint32Array(stops);
  }
  function ignore() {}
  var warmNative = { navigate: ignore, open: ignore, link: ignore, submit: ignore, clearTimeout: ignore,
                     setTimeout: function () { return 0; } };
  var warmPass = 0;
  // A realm's first page runs the library's code cold, several times slower than warm code. A
  // realm made ahead of its page is warmed, a pass at a time, by loading a built-in page through
  // its own window as the engine loads a page: parsed to its script; there, while the parser
  // waits (a document still being parsed takes other paths than a finished one), the DOM calls a
  // page's script usually makes; the rest parsed; then what the engine asks of every page. The
  // passes take turns between a page of many small elements of the usual kinds and one of
  // paragraphs of text. A pass ends by binding the window anew to the realm's own page (the
  // native object given), and answers that binding.
  setup.warm = function (native) {
    var page = warmPage(warmPass++);
    try {
      var handle = setup(warmNative)(page.html, 'about:blank', textStops(page.html));
      handle.parse();
      var document = g.document;
      document.getElementById(page.id).textContent = document.title;
      document.title = 'Warm ' + document.querySelectorAll(page.className).length;
      while (handle.parse()) {}
      handle.title();
      handle.scan();
      handle.contentLoaded();
      handle.load();
    } catch (e) {
      // A pass that fails only warms less; the window is bound to the realm's page all the same.
    }
    return setup(native);
  };
  return setup;
})()
