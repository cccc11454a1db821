// The manifest and the code agree on the keys, and every file the manifest names is in the folder.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { ACTIONS, PLUGIN_UUID, uuidOf } from "../src/actions.js";
import { PLUGIN_DIR } from "./support.mjs";

const manifest = JSON.parse(readFileSync(join(PLUGIN_DIR, "manifest.json"), "utf8"));
const image = (p) => ["", ".svg", ".png"].some((ext) => existsSync(join(PLUGIN_DIR, p + ext)));

test("one manifest action per key type, with the plugin's prefix", () => {
  assert.equal(manifest.UUID, PLUGIN_UUID);
  assert.deepEqual(manifest.Actions.map((a) => a.UUID), ACTIONS.map(uuidOf));
  for (const a of manifest.Actions) assert.ok(a.UUID.startsWith(`${PLUGIN_UUID}.`), a.UUID);
});

test("keys that need a choice have a settings panel", () => {
  for (const def of ACTIONS) {
    const entry = manifest.Actions.find((a) => a.UUID === uuidOf(def));
    assert.equal(Boolean(entry.PropertyInspectorPath), Boolean(def.pick || def.message), def.key);
  }
});

test("every file the manifest names exists", () => {
  assert.ok(existsSync(join(PLUGIN_DIR, manifest.CodePath)), "run the build first");
  for (const p of [manifest.Icon, manifest.CategoryIcon]) assert.ok(image(p), p);
  for (const a of manifest.Actions) {
    assert.ok(image(a.Icon), a.Icon);
    for (const s of a.States) assert.ok(image(s.Image), s.Image);
    if (a.PropertyInspectorPath) assert.ok(existsSync(join(PLUGIN_DIR, a.PropertyInspectorPath)), a.PropertyInspectorPath);
  }
});

test("the plugin names Linux too, so OpenDeck runs it with Node rather than refusing it", () => {
  assert.deepEqual(manifest.OS.map((o) => o.Platform), ["mac", "windows", "linux"]);
  assert.match(manifest.CodePath, /\.js$/);
});

test("the Node.js debugger stays off, so no other program can attach to the plugin", () => {
  assert.equal(manifest.Nodejs?.Debug, undefined);
});
