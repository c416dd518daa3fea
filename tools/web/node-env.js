// SPDX-License-Identifier: MIT
// node-env.js -- the process's environment for WebAssembly programs run under
// Node.js (linked with --pre-js). Left alone, such a program sees a fixed
// stand-in environment; the replay driver reads SOURCE_DATE_EPOCH (the date
// of its records), PLUVIOTA_DATA and PLUVIOTA_ASSETS as the Linux and Windows
// builds do, so that the same command gives the same files on every build.
// Set before main runs, before the environment is first read.
Module['preRun'] = [].concat(Module['preRun'] || [], function () {
  if (typeof process === 'object' && process.env) Object.assign(ENV, process.env);
});
