// Bundles the plugin and the Stream Deck SDK into one file inside the plugin folder, so the installed
// folder needs no node_modules.
import commonjs from "@rollup/plugin-commonjs";
import nodeResolve from "@rollup/plugin-node-resolve";

export default {
  input: "src/plugin.js",
  output: {
    file: "com.wavelark.streamdeck.sdPlugin/bin/plugin.js",
    format: "esm",
    sourcemap: false,
  },
  plugins: [
    nodeResolve({ browser: false, exportConditions: ["node"], preferBuiltins: true }),
    commonjs(),
  ],
  onwarn(warning, warn) {
    // The SDK and its WebSocket library use `this` at module level and circular imports on purpose.
    if (warning.code === "THIS_IS_UNDEFINED" || warning.code === "CIRCULAR_DEPENDENCY") return;
    warn(warning);
  },
};
