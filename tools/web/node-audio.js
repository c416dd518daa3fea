// node-audio.js -- a silent stand-in for the browser's audio context, for
// WebAssembly programs run under Node.js (linked with --pre-js).
//
// Node.js has no Web Audio, and without threads SDL's silent "dummy" driver
// cannot start (it mixes on a thread of its own). SDL's browser driver takes
// the context it finds in Module.SDL2.audioContext, so this one lets the
// mixer open at 44100 Hz exactly as on the page, where the page makes a real
// context at that rate. Nothing is ever played: the processor's callback is
// never called.
(function () {
  if (typeof process !== 'object' || !process.versions || !process.versions.node) return;
  var node = function () {
    return { connect: function () {}, disconnect: function () {}, onaudioprocess: null };
  };
  var context = {
    sampleRate: 44100,
    state: 'running',
    currentTime: 0,
    destination: node(),
    createScriptProcessor: node,
    createGain: function () { var n = node(); n.gain = { value: 1 }; return n; },
    resume: function () { return Promise.resolve(); },
    suspend: function () { return Promise.resolve(); },
    close: function () { context.state = 'closed'; return Promise.resolve(); },
  };
  Module['SDL2'] = Module['SDL2'] || {};
  Module['SDL2'].audioContext = context;
})();
