// The page's document for web views: the DOM library, bundled into one script that JavaScriptCore
// evaluates once per process. The engine reaches it as the global `__domino`.
globalThis.__domino = require('domino');
