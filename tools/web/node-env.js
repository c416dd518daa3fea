// SPDX-License-Identifier: MIT
// node-env.js -- SOURCE_DATE_EPOCH handed from Node.js's own environment to
// the replay driver (linked with --pre-js). A WebAssembly program otherwise
// sees a fixed environment of its own, and the records it keeps would carry
// today's date where the Linux build's carry the date it names.
var Module = typeof Module !== 'undefined' ? Module : {};
Module.preRun = [].concat(Module.preRun || [], function () {
  if (typeof process !== 'object' || !process.env) return;
  if (process.env.SOURCE_DATE_EPOCH !== undefined) ENV.SOURCE_DATE_EPOCH = process.env.SOURCE_DATE_EPOCH;
});
