// The linter of the dashboard's modules and their unit tests (npx eslint).
import js from "@eslint/js";
import globals from "globals";

export default [
  js.configs.recommended,
  {
    files: ["src/**/*.js"],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: "module",
      globals: { ...globals.browser, $: "readonly", jQuery: "readonly", Tarnwick: "readonly" }
    },
    rules: {
      "no-unused-vars": ["error", { args: "none", caughtErrors: "none" }],
      // A local named like a module-wide name (the page's `state` above
      // all) would silently stand in for it.
      "no-shadow": "error",
      // The page's state is made once at start-up and handed to the modules
      // (state_holders.js); none reaches it through an import.
      "no-restricted-imports": ["error", {
        paths: [{
          name: "./state.js",
          allowImportNames: ["createState"],
          message: "take the page's state through the module's init (state_holders.js)"
        }]
      }]
    }
  },
  {
    files: ["src/highlight_worker.js"],
    languageOptions: { globals: { ...globals.worker } }
  },
  {
    files: ["src/**/*.test.js", "build.mjs", "eslint.config.mjs"],
    languageOptions: { sourceType: "module", globals: { ...globals.node } }
  }
];
