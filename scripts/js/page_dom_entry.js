// The page's document for web views: the DOM library, bundled into one script that JavaScriptCore
// evaluates once per realm. The engine reaches it as the global `__domino`, with the library's HTML
// parser, which the engine drives itself to run each script where the parser reaches it.
const domino = require('domino');
domino.HTMLParser = require('domino/lib/HTMLParser');
globalThis.__domino = domino;
