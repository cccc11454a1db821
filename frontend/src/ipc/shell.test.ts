import { describe, expect, it } from "vitest";
import {
  dialogPresets,
  disableLaunchAtLogin,
  enableLaunchAtLogin,
  isLaunchAtLoginEnabled,
  openExternal,
  openFileDialog,
  saveFileDialog,
  showMessage,
} from "./shell";
import { installFakeBridge } from "../test/fakeBridge";

const fake = installFakeBridge();

describe("dialogs", () => {
  it("open sends the caller's options untouched under `options` and returns the chosen path", async () => {
    fake().respond("plugin:dialog|open", "/home/u/clip.png");
    const snapshot = JSON.stringify(dialogPresets.mediaOpen);
    await expect(openFileDialog(dialogPresets.mediaOpen)).resolves.toBe("/home/u/clip.png");
    expect(fake().sent).toEqual([{ cmd: "plugin:dialog|open", args: { options: dialogPresets.mediaOpen } }]);
    expect(JSON.stringify(dialogPresets.mediaOpen)).toBe(snapshot);
  });

  it("open without options sends an empty options object", async () => {
    await openFileDialog();
    expect(fake().sent).toEqual([{ cmd: "plugin:dialog|open", args: { options: {} } }]);
  });

  it.each([
    ["open", () => openFileDialog(dialogPresets.backupOpen), "plugin:dialog|open"],
    ["save", () => saveFileDialog(dialogPresets.backupSave), "plugin:dialog|save"],
  ])("a cancelled %s dialog answers null, not a failure", async (_kind, call, cmd) => {
    fake().respond(cmd, null);
    await expect(call()).resolves.toBeNull();
  });

  it("save sends its options under `options`", async () => {
    fake().respond("plugin:dialog|save", "/home/u/backup.wavelark");
    await expect(saveFileDialog(dialogPresets.backupSave)).resolves.toBe("/home/u/backup.wavelark");
    expect(fake().sent).toEqual([{ cmd: "plugin:dialog|save", args: { options: dialogPresets.backupSave } }]);
  });

  it("presets: one file for media and exports; backup save proposes backup.wavelark only; restore also takes zip", () => {
    expect(dialogPresets.mediaOpen).toEqual({
      multiple: false,
      filters: [
        {
          name: "Media",
          extensions: ["mp3", "wav", "ogg", "m4a", "gif", "png", "jpg", "jpeg", "webp", "mp4", "webm", "mov"],
        },
      ],
    });
    expect(dialogPresets.streamElementsOpen).toEqual({
      multiple: false,
      filters: [{ name: "StreamElements export", extensions: ["zip"] }],
    });
    expect(dialogPresets.backupOpen).toEqual({ filters: [{ name: "Wavelark backup", extensions: ["wavelark", "zip"] }] });
    expect(dialogPresets.backupSave).toEqual({
      filters: [{ name: "Wavelark backup", extensions: ["wavelark"] }],
      defaultPath: "backup.wavelark",
    });
  });

  it("presets cannot be altered by a caller", () => {
    expect(() => {
      (dialogPresets.backupSave.filters![0].extensions as string[]).push("zip");
    }).toThrow(TypeError);
    expect(() => {
      (dialogPresets.mediaOpen as { multiple?: boolean }).multiple = true;
    }).toThrow(TypeError);
  });
});

describe("showMessage", () => {
  it("a plain notice sends only the text and the options given", async () => {
    await showMessage("Automation not found");
    await showMessage("Oops", { title: "Wavelark", kind: "error" });
    expect(fake().sent).toEqual([
      { cmd: "plugin:dialog|message", args: { message: "Automation not found" } },
      { cmd: "plugin:dialog|message", args: { message: "Oops", title: "Wavelark", kind: "error" } },
    ]);
  });

  it.each([
    [true, true],
    [false, false],
    [null, false],
  ])("a question asks for OK/Cancel; shell answer %s -> %s", async (answer, ok) => {
    fake().respond("plugin:dialog|message", answer);
    await expect(showMessage("Restore?", { question: true })).resolves.toBe(ok);
    expect(fake().sent[0].args).toEqual({ message: "Restore?", buttons: "OkCancel" });
  });

  it("a plain notice never reads as OK", async () => {
    fake().respond("plugin:dialog|message", true);
    await expect(showMessage("note")).resolves.toBe(false);
  });
});

describe("opener and launch at login", () => {
  it("openExternal sends only the url", async () => {
    await openExternal("https://dev.twitch.tv/console");
    expect(fake().sent).toEqual([{ cmd: "plugin:opener|open_url", args: { url: "https://dev.twitch.tv/console" } }]);
  });

  it("openExternal fails with the shell's refusal text", async () => {
    fake().fail("plugin:opener|open_url", "Not allowed to open url file:///etc/passwd");
    await expect(openExternal("file:///etc/passwd")).rejects.toBe("Not allowed to open url file:///etc/passwd");
  });

  it("launch-at-login query, enable and disable send their keys with no arguments", async () => {
    fake().respond("plugin:autostart|is_enabled", true);
    await expect(isLaunchAtLoginEnabled()).resolves.toBe(true);
    await enableLaunchAtLogin();
    await disableLaunchAtLogin();
    expect(fake().sent).toEqual([
      { cmd: "plugin:autostart|is_enabled", args: {} },
      { cmd: "plugin:autostart|enable", args: {} },
      { cmd: "plugin:autostart|disable", args: {} },
    ]);
  });
});
