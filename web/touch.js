// SPDX-License-Identifier: MIT
// touch.js -- turns touches on a phone or tablet into the game's five keys.
//
// The game samples its keys once a pass as a 5-bit value, the same bits as
// the keyboard's: up 1, down 2, right 4, left 8, decide 16. read() gives that
// value; the game's browser side calls it once a pass and ORs it into the
// keyboard's keys.
//
// Where a finger lands decides the key, by the page's (the screen's) halves:
//   during play ('play'):  lower left half holds left, lower right half
//                          holds right (steering); the upper half is decide,
//                          which pauses.
//   in a menu ('menu'):    the left half is down (the cursor moves, wrapping
//                          round), the right half is decide (chooses).
// A key is held for as long as its finger stays down, so a held finger
// repeats in a menu as a held key does. The game tells which of the two it
// shows with setMode(); a finger keeps the key it started with.
//
// Two things keep a tap from being lost between passes: a key pressed since
// the last read is reported at least once even if its finger has already
// gone, and a key released and pressed again since the last read is reported
// released once (and pressed on the read after), so the game sees two
// presses, as it needs a pass without the key between two presses.
(function (root) {
  'use strict';

  var UP = 1, DOWN = 2, RIGHT = 4, LEFT = 8, DECIDE = 16;

  // The key a finger at (x, y) gives, in a viewport of width w and height h.
  function keyAt(mode, x, y, w, h) {
    var left = x < w / 2;
    if (mode === 'play') {
      if (y >= h / 2) return left ? LEFT : RIGHT;
      return DECIDE;
    }
    return left ? DOWN : DECIDE;
  }

  function TouchKeys() {
    this.mode = 'menu';
    this.fingers = new Map();  // touch identifier -> key bit
    this.pressed = 0;          // bits pressed since the last read
    this.released = 0;         // bits released since the last read
    this.carried = 0;          // presses held back to the next read
    this.last = 0;             // what the last read returned
  }

  TouchKeys.prototype.setMode = function (mode) {
    this.mode = mode === 'play' ? 'play' : 'menu';
  };

  TouchKeys.prototype.held = function () {
    var bits = 0;
    this.fingers.forEach(function (bit) { bits |= bit; });
    return bits;
  };

  TouchKeys.prototype.down = function (id, x, y, w, h) {
    if (this.fingers.has(id)) return;
    var bit = keyAt(this.mode, x, y, w, h);
    this.fingers.set(id, bit);
    this.pressed |= bit;
  };

  TouchKeys.prototype.up = function (id) {
    if (!this.fingers.has(id)) return;
    var bit = this.fingers.get(id);
    this.fingers.delete(id);
    if (!(this.held() & bit)) this.released |= bit;
  };

  TouchKeys.prototype.cancelAll = function () {
    var self = this;
    this.fingers.forEach(function (bit) { self.released |= bit; });
    this.fingers.clear();
  };

  TouchKeys.prototype.read = function () {
    var again = this.last & this.released & this.pressed;
    var bits = (this.held() | this.pressed | this.carried) & ~again;
    this.carried = again;
    this.pressed = 0;
    this.released = 0;
    this.last = bits;
    return bits;
  };

  // Listens to touches on an element; the halves are those of the viewport.
  TouchKeys.prototype.attach = function (element, win) {
    var self = this;
    win = win || window;
    function each(event, fn) {
      for (var i = 0; i < event.changedTouches.length; ++i) fn(event.changedTouches[i]);
    }
    element.addEventListener('touchstart', function (event) {
      each(event, function (t) { self.down(t.identifier, t.clientX, t.clientY, win.innerWidth, win.innerHeight); });
      event.preventDefault();
    }, { passive: false });
    var end = function (event) {
      each(event, function (t) { self.up(t.identifier); });
      event.preventDefault();
    };
    element.addEventListener('touchend', end, { passive: false });
    element.addEventListener('touchcancel', end, { passive: false });
    // A hidden page gets no touchend for the fingers it had.
    win.document.addEventListener('visibilitychange', function () {
      if (win.document.hidden) self.cancelAll();
    });
  };

  var api = { TouchKeys: TouchKeys, keyAt: keyAt, UP: UP, DOWN: DOWN, RIGHT: RIGHT, LEFT: LEFT, DECIDE: DECIDE };
  if (typeof module === 'object' && module.exports) module.exports = api;
  else root.PluviotaTouch = api;
})(typeof self !== 'undefined' ? self : this);
