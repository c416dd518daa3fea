// SPDX-License-Identifier: MIT
// node-audio.js -- a silent stand-in for the browser's audio context, for
// WebAssembly programs run under Node.js (linked with --pre-js).
//
// Node.js has no Web Audio, and without threads SDL's silent "dummy" driver
// cannot start (it mixes on a thread of its own). SDL's browser driver looks
// for AudioContext and takes the context it finds in Module.SDL2.audioContext,
// so this one lets the mixer open at 44100 Hz exactly as on the page, where
// the page makes a real context at that rate. Nothing is ever played: the
// processor's callback is never called.
//
// Declared at the top of the module, beside the code of SDL that reads it;
// in a browser the real AudioContext is kept.
var AudioContext = (function () {
  var isNode = typeof process === 'object' && process.versions && process.versions.node;
  if (!isNode) return typeof globalThis.AudioContext !== 'undefined' ? globalThis.AudioContext : undefined;
  var node = function () {
    return { connect: function () {}, disconnect: function () {}, onaudioprocess: null };
  };
  function SilentContext() {
    var context = this;
    this.sampleRate = 44100;
    this.state = 'running';
    this.currentTime = 0;
    this.destination = node();
    this.createScriptProcessor = node;
    this.createGain = function () { var n = node(); n.gain = { value: 1 }; return n; };
    this.resume = function () { context.state = 'running'; return Promise.resolve(); };
    this.suspend = function () { context.state = 'suspended'; return Promise.resolve(); };
    this.close = function () { context.state = 'closed'; return Promise.resolve(); };
  }
  Module['SDL2'] = Module['SDL2'] || {};
  Module['SDL2'].audioContext = new SilentContext();
  return SilentContext;
})();

// SDL asks the browser for microphones when it starts its audio; Node.js 20
// has no navigator at all, so an empty one answers "none".
var navigator = typeof globalThis.navigator !== 'undefined' ? globalThis.navigator : {};
